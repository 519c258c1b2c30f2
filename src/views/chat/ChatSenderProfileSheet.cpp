/*
 * Shows a contact card and, once the state names a direct chat, a chat page in its place, both as
 * pages of one stack. The chat buttons call into the state, its changed signal runs refresh(), and
 * refresh() copies the state into the labels and adds or removes the chat page. The profile is
 * requested when the sheet is first shown, so the card starts with what the state already knows.
 */
#include "views/chat/ChatSenderProfileSheet.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/components/CachedAvatarViews.h"
#include "views/components/Controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

// --- Sheet ----------------------------------------------------------------------------------------

ChatSenderProfileSheet::ChatSenderProfileSheet(ChatSenderProfileState& state, RoomBuilder roomBuilder, QWidget* parent)
    : QDialog(parent)
    , m_state(state)
    , m_roomBuilder(std::move(roomBuilder))
{
    setWindowTitle(QStringLiteral("Kontakt"));
    setMinimumSize(380, 420);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    auto* card = new QWidget(m_stack);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(28, 12, 28, 28);
    layout->setSpacing(18);
    auto* header = new QHBoxLayout;
    header->addStretch();
    header->addWidget(makeLabel(QStringLiteral("Kontakt"), Typography::font(TextStyle::Headline)));
    header->addStretch();
    auto* done = new QPushButton(QStringLiteral("Fertig"), card);
    done->setFlat(true);
    done->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; font-weight: 600; padding: 4px 8px; }")
                            .arg(AppTheme::accent().name()));
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(done);
    layout->addLayout(header);
    layout->addSpacing(20);

    m_avatar = new CachedAvatarView(m_state.userId(), m_state.avatarAddress(), m_state.displayName(), 96, card);
    layout->addWidget(m_avatar, 0, Qt::AlignHCenter);
    m_name = makeLabel(QString(), Typography::font(TextStyle::Title2, QFont::DemiBold), TextRole::Primary, card);
    m_name->setAlignment(Qt::AlignCenter);
    m_name->setWordWrap(true);
    layout->addWidget(m_name);
    m_handle = makeLabel(QString(), Typography::font(TextStyle::Body), TextRole::Secondary, card);
    m_handle->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_handle);
    m_button = new AppButton(QString(), true, card);
    // The member is declared as a plain QPushButton, so reaching setSymbol() takes a cast; it
    // holds because the line above creates an AppButton.
    static_cast<AppButton*>(m_button)->setSymbol(QStringLiteral("bubble.left.and.bubble.right.fill"));
    connect(m_button, &QPushButton::clicked, this, [this] { m_state.openChat(); });
    layout->addWidget(m_button);
    m_error = makeLabel(QString(), Typography::font(TextStyle::Footnote), TextRole::Primary, card);
    m_error->setWordWrap(true);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::system(SystemColor::Red).name()));
    layout->addWidget(m_error);
    layout->addStretch();
    // The card has to stay the first page: refresh() goes back to it by index 0.
    m_stack->addWidget(card);

    // The labels above were made empty; the first refresh() fills them and so comes after the last
    // of them exists. A state that already has a chat id opens on the chat page right away.
    connect(&m_state, &ChatSenderProfileState::changed, this, &ChatSenderProfileSheet::refresh);
    refresh();
}

void ChatSenderProfileSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog gets a show event each time it is shown again; the flag keeps the profile to one
    // request per sheet.
    if (!m_loaded) {
        m_loaded = true;
        m_state.loadProfile();
    }
}

void ChatSenderProfileSheet::refresh()
{
    m_name->setText(m_state.displayName());
    const auto handle = m_state.publicHandle();
    m_handle->setVisible(handle.has_value());
    m_handle->setText(handle ? QStringLiteral("@") + *handle : QString());
    m_avatar->setAvatarUrl(m_state.avatarAddress());
    m_button->setText(m_state.buttonTitle());
    m_button->setEnabled(!m_state.isButtonDisabled());
    m_error->setVisible(m_state.errorText().has_value());
    m_error->setText(m_state.errorText().value_or(QString()));

    // m_room marks whether the page exists, so repeated changed signals leave the widgets of an
    // open chat alone.
    if (m_state.chatId() && !m_room) {
        QWidget* page = new QWidget(m_stack);
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* back = new QPushButton(Icons::icon(QStringLiteral("chevron.left"), AppTheme::accent()),
                                     QStringLiteral("Kontakt"), page);
        back->setFlat(true);
        back->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 8px; text-align: left; }")
                                .arg(AppTheme::accent().name()));
        connect(back, &QPushButton::clicked, this, [this] { m_state.closeChat(); });
        layout->addWidget(back, 0, Qt::AlignLeft);
        // The builder is optional and may return nothing; the name then fills the page. Passing
        // the page as parent lets the room go with it.
        QWidget* room = m_roomBuilder ? m_roomBuilder(*m_state.chatId(), m_state.displayName(), page) : nullptr;
        if (!room)
            room = makeLabel(m_state.displayName(), Typography::font(TextStyle::Headline), TextRole::Primary, page);
        layout->addWidget(room, 1);
        m_room = page;
        m_stack->addWidget(page);
        m_stack->setCurrentWidget(page);
    } else if (!m_state.chatId() && m_room) {
        m_stack->setCurrentIndex(0);
        // The back button lives on this page and its click may still be running through
        // closeChat() into here, so the page is deleted later, from the event loop. Clearing
        // m_room lets the next chat id build a new page.
        m_room->deleteLater();
        m_room = nullptr;
    }
}
