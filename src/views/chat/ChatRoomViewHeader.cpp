/*
 * Builds the bar at the top of the room and keeps it in step with the state. The bar has two faces
 * in one row: avatar, title and members button in normal use, or a toolbar with cancel, count and
 * select-all while messages are being selected. buildHeader creates both once, and refreshHeader
 * then shows the right one and fills it, so it must not run earlier. Clicks go to ChatRoomState,
 * and nothing here changes the header directly in response.
 */
#include "views/chat/ChatRoomView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/chat/ChatRoomViewParts.h"
#include "views/components/CachedAvatarViews.h"
#include "views/components/Controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using ChatRoomViewParts::Fill;

namespace {

// Makes a flat button that looks like plain text; the parent owns it.
QPushButton* textButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Typography::font(TextStyle::Body));
    return button;
}

} // namespace

// --- Header ---------------------------------------------------------------------------------

void ChatRoomView::buildHeader(QWidget* host)
{
    // The colour is given as a function instead of a value, leaving it to Fill when to ask for it.
    m_headerRow = new Fill([] { return AppTheme::surface(); }, host);
    auto* row = new QHBoxLayout(m_headerRow);
    row->setContentsMargins(24, 12, 24, 12);
    row->setSpacing(16);

    m_headerButton = new QPushButton(m_headerRow);
    m_headerButton->setFlat(true);
    m_headerButton->setCursor(Qt::PointingHandCursor);
    m_headerButton->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; text-align: left; }"));
    // The button serves as a container: avatar, texts and chevron lie in a layout inside it, so
    // the whole group is one click target.
    auto* inner = new QHBoxLayout(m_headerButton);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(12);
    m_headerAvatarSlot = new QWidget(m_headerButton);
    m_headerAvatarSlot->setFixedSize(40, 40);
    // Constructing the layout with the slot as parent installs it there. It stays empty until
    // refreshHeader puts in an avatar, and the fixed size keeps the title from moving when that is
    // replaced.
    new QHBoxLayout(m_headerAvatarSlot);
    m_headerAvatarSlot->layout()->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(m_headerAvatarSlot, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    m_headerTitle = makeLabel(m_state->groupName(), Typography::font(TextStyle::Headline), TextRole::Primary,
                              m_headerButton);
    m_headerSubtitle = makeLabel(QString(), Typography::font(TextStyle::Caption), TextRole::Secondary, m_headerButton);
    // The labels let the mouse through, so hovering and clicking on the text reach the button
    // beneath.
    m_headerTitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_headerSubtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(m_headerTitle);
    texts->addWidget(m_headerSubtitle);
    inner->addLayout(texts);
    auto* chevron = new QLabel(m_headerButton);
    chevron->setPixmap(Icons::pixmap(QStringLiteral("chevron.right"), AppTheme::textSecondary(), 12, devicePixelRatioF()));
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    inner->addWidget(chevron, 0, Qt::AlignVCenter);
    m_headerButton->setMinimumHeight(44);
    row->addWidget(m_headerButton);
    row->addStretch(1);
    connect(m_headerButton, &QPushButton::clicked, this, [this] { m_state->openSheet(ChatRoomSheet::details); });

    m_membersButton = textButton(QStringLiteral("Mitglieder"), m_headerRow);
    m_membersButton->setFont(Typography::font(TextStyle::Body, QFont::DemiBold));
    row->addWidget(m_membersButton);
    connect(m_membersButton, &QPushButton::clicked, this, [this] { m_state->openSheet(ChatRoomSheet::addMembers); });

    m_selectionToolbar = new QWidget(m_headerRow);
    auto* selection = new QHBoxLayout(m_selectionToolbar);
    selection->setContentsMargins(0, 0, 0, 0);
    auto* cancel = textButton(QStringLiteral("Abbrechen"), m_selectionToolbar);
    m_selectionTitle = makeLabel(QString(), Typography::font(TextStyle::Headline), TextRole::Primary, m_selectionToolbar);
    m_selectionTitle->setAlignment(Qt::AlignCenter);
    auto* all = textButton(QStringLiteral("Alle"), m_selectionToolbar);
    // The limit of 100 is only wording here; selectAll does the selecting.
    all->setAccessibleDescription(QStringLiteral("Bis zu 100 Nachrichten auswählen"));
    all->setAccessibleName(QStringLiteral("Bis zu 100 Nachrichten auswählen"));
    selection->addWidget(cancel);
    selection->addWidget(m_selectionTitle, 1);
    selection->addWidget(all);
    // Inserting at the front shifts the other items: toolbar 0, header button 1, spacer 2, members
    // button 3. refreshHeader addresses the spacer by index 2, so a change to this order has to be
    // made there as well.
    row->insertWidget(0, m_selectionToolbar, 1);
    connect(cancel, &QPushButton::clicked, m_state, &ChatRoomState::cancelSelection);
    connect(all, &QPushButton::clicked, m_state, &ChatRoomState::selectAll);
}

void ChatRoomView::refreshHeader()
{
    const bool selecting = m_state->isSelectingMessages();
    m_headerButton->setVisible(!selecting);
    m_selectionToolbar->setVisible(selecting);
    // The spacer after the header button gives way to the selection toolbar.
    static_cast<QHBoxLayout*>(m_headerRow->layout())->setStretch(2, selecting ? 0 : 1);
    // Selection mode hides this button even in rooms that would otherwise show it.
    m_membersButton->setVisible(!selecting && m_state->showsMembersButton());
    m_headerButton->setEnabled(m_state->headerEnabled());
    m_headerButton->setAccessibleName(m_state->headerAccessibleName());
    m_headerTitle->setText(m_state->groupName());
    m_headerSubtitle->setText(m_state->headerSubtitle());
    // A button does not size itself by the layout it holds.
    m_headerButton->setMinimumSize(m_headerButton->layout()->sizeHint());

    const std::optional<QString> member = m_state->headerAvatarUserId();
    // The key names what the avatar shows, and the prefix keeps people and groups apart: member
    // "a1" gives "p:a1", a group with the symbol "x" gives "g:x". As a key is never empty, the
    // first refresh always builds an avatar.
    const QString key = member ? QStringLiteral("p:") + *member : QStringLiteral("g:") + m_state->headerPlaceholderSymbol();
    if (key != m_headerAvatarKey) {
        m_headerAvatarKey = key;
        // Deleting the old avatar also removes it from the slot's layout, and on the first run the
        // pointer is null, which delete accepts. Rebuilding only for a new key spares a reload on
        // each refresh.
        delete m_headerAvatar;
        if (member)
            m_headerAvatar = new CachedProfileAvatar(*member, QStringLiteral("person.fill"), 40, m_headerAvatarSlot);
        else
            m_headerAvatar = new CachedGroupAvatar(m_state->groupId(), m_state->headerPlaceholderSymbol(), 40,
                                                   m_headerAvatarSlot);
        m_headerAvatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Adding it to the layout also makes it visible when the header is already on screen,
        // where a newly created child would otherwise stay hidden.
        m_headerAvatarSlot->layout()->addWidget(m_headerAvatar);
    }
}
