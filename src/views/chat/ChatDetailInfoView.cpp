/*
 * Shows a chat's details on one scrolling page: picture, name, description, write restriction,
 * shared content in tabs, members, and leaving or deleting. The constructor builds all widgets
 * once, and from then on refresh() fills, shows and hides them from ChatDetailInfoState. User
 * actions go to that state, and its changed and membersChanged signals bring the result back, so
 * the widgets hold no truth of their own. The member list is painted by a delegate that also
 * handles its clicks. Viewers, file dialogs and confirmations open without blocking and free
 * themselves when closed.
 */
#include "views/chat/ChatDetailInfoView.h"

#include "core/theme/AppTheme.h"
#include "platform/os/PictureDecoder.h"
#include "core/theme/DesktopLayout.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "core/utilities/LinkOpener.h"
#include "views/chat/AttachmentOpener.h"
#include "views/chat/ChatDetailRows.h"
#include "views/chat/ChatMediaGrid.h"
#include "views/chat/ChatMembersPainter.h"
#include "views/components/CachedAsyncImage.h"
#include "views/components/ChatMediaSaveSetting.h"
#include "views/components/Controls.h"
#include "views/feed/InlineVideoViews.h"
#include "views/feed/OfflineFeedImageView.h"
#include "views/feed/PdfPreviewCard.h"

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// Used both for the delegate's row size and for the list's fixed height in refreshMembers(). The
// two must agree, or rows are cut off or a gap appears under the list.
constexpr int memberRowHeight = 64;

QString css(const QColor& c)
{
    // HexArgb writes the alpha first, as in #AARRGGBB, so translucent colours keep their opacity
    // in a style sheet; the default format would drop it.
    return c.name(QColor::HexArgb);
}

QPushButton* symbolButton(const QString& symbol, const QColor& color, QWidget* parent)
{
    // The button has no text, so callers give it an accessible name where a screen reader should
    // announce it.
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setIcon(Icons::icon(symbol, color));
    button->setIconSize(QSize(18, 18));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 4px; }"));
    return button;
}

QPushButton* textButton(const QString& text, const QColor& color, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; font-weight: 600; }")
                              .arg(css(color)));
    return button;
}

AppCard* card(QWidget* parent)
{
    auto* c = new AppCard(parent);
    c->setCornerRadius(12);
    // The fill is a function, so the colour is looked up when the card asks for it rather than
    // fixed at construction.
    c->setFill([] { return AppTheme::system(SystemColor::SecondaryGroupedBackground); });
    return c;
}

QPushButton* wideButton(const QString& symbol, const QString& text, const QColor& foreground, const QColor& background,
                        QWidget* parent)
{
    auto* button = new QPushButton(Icons::icon(symbol, foreground), text, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Typography::font(TextStyle::Body, QFont::Bold));
    button->setMinimumHeight(48);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 12px; }"
                                         "QPushButton:pressed { background: %3; }")
                              .arg(css(foreground), css(background), css(AppTheme::withOpacity(background, 0.3))));
    return button;
}

// An on/off switch: a rounded track, accent-tinted when on, with a white
// knob on the side of its state.
class SwitchButton : public QPushButton {
public:
    explicit SwitchButton(QWidget* parent)
        : QPushButton(parent)
    {
        // Being checkable, the button flips its state on a click and reports the new state with
        // clicked(bool).
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(51, 31);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset turns the 51 by 31 button into a 50 by 30 track whose antialiased
        // edge is not clipped by the widget.
        const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(isChecked() ? AppTheme::accent()
                               : AppTheme::withOpacity(AppTheme::system(SystemColor::Gray), AppTheme::isDark() ? 0.45 : 0.3));
        p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        // The track's height of 30 gives a knob of 26. Its left edge is at 2.5 when off and at
        // 50.5 - 2 - 26 = 22.5 when on, so it keeps a gap of 2 to either end.
        const qreal knob = track.height() - 4;
        const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
        // The translucent disc sits 0.6 lower and is painted first; the white knob then covers all
        // but its lower rim, which reads as a shadow.
        p.setBrush(QColor(0, 0, 0, 40));
        p.drawEllipse(QRectF(x, track.top() + 2.6, knob, knob));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
        // This paintEvent replaces the style's drawing completely, so keyboard focus would be
        // invisible without its own ring.
        if (hasFocus()) {
            p.setPen(QPen(AppTheme::withOpacity(AppTheme::accent(), 0.6), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        }
    }
};

// Member rows: avatar, name, badges, the quick admin switch and the menu
// symbol, painted; clicks on the switch and the menu are hit-tested here.
class MemberRowDelegate : public QStyledItemDelegate {
public:
    // The list must be the parent: it frees the delegate, and editorEvent() casts parent() back to
    // a widget to place the menu.
    MemberRowDelegate(ChatMembersListModel& model, ChatDetailInfoView& view, QWidget* list)
        : QStyledItemDelegate(list)
        , m_model(model)
        , m_view(view)
        , m_avatars(new MemberAvatarPainter(list))
    {
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return {option.rect.width(), memberRowHeight};
    }

    // The places of a row's parts in the coordinates of the row rectangle passed in. paint() and
    // editorEvent() both get them from layout(), so a click hits what is drawn. A null menu or
    // quick rectangle means that the row has no such control.
    struct Layout {
        QRect card, menu, quick;
        QList<QPair<QRect, int>> badges; // 0 admin, 1 writer
        // The x position at which the name has to end; it is whatever the parts on the right leave
        // free.
        int nameRight = 0;
    };
    // Places the parts from right to left, moving `right` along after each one. On screen this
    // gives name, Admin badge, quick switch, Writer badge and menu. A part the row does not have
    // takes no space.
    Layout layout(const QRect& r, const MemberRowInfo& row) const
    {
        Layout l;
        // Three pixels off the top and bottom leave a card 58 high in a row of 64 and a gap of 6
        // between neighbouring cards.
        l.card = r.adjusted(0, 3, 0, -3);
        // QRect::right() is left + width - 1. A row 400 wide from x 0 therefore starts at 399 - 12
        // = 387, the menu begins at 365 and the next part has to end by 355.
        int right = l.card.right() - 12;
        if (row.showsMenu) {
            l.menu = QRect(right - 22, l.card.center().y() - 11, 22, 22);
            right = l.menu.left() - 10;
        }
        // Must be the same font that paint() uses for badges and switch, since the widths measured
        // here are the boxes the texts are drawn into.
        const QFont small = Typography::font(TextStyle::Caption, QFont::Bold);
        const QFontMetrics fm(small);
        if (row.isWriter) {
            const int w = fm.horizontalAdvance(QStringLiteral("Writer")) + 12;
            // Prepending keeps the badges in screen order, as the Admin badge is worked out later
            // but stands further left.
            l.badges.prepend({QRect(right - w, l.card.center().y() - 10, w, 20), 1});
            right -= w + 8;
        }
        // If both flags were set, revoking would win. paint() and editorEvent() test
        // showsRevokeAdmin first as well, so width, text and action stay in step.
        if (row.showsRevokeAdmin || row.showsGrantAdmin) {
            const QString text = row.showsRevokeAdmin ? QStringLiteral("Admin entfernen") : QStringLiteral("+ Admin");
            const int w = fm.horizontalAdvance(text) + 16;
            l.quick = QRect(right - w, l.card.center().y() - 12, w, 24);
            right -= w + 8;
        }
        if (row.isAdmin) {
            const int w = fm.horizontalAdvance(QStringLiteral("Admin")) + 12;
            l.badges.prepend({QRect(right - w, l.card.center().y() - 10, w, 20), 0});
            right -= w + 8;
        }
        l.nameRight = right;
        return l;
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // A reference is enough here because painting does not change the model; editorEvent() has
        // to take a copy.
        const MemberRowInfo& row = m_model.row(index.row());
        const Layout l = layout(option.rect, row);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        QPainterPath cardPath;
        cardPath.addRoundedRect(QRectF(l.card), 10, 10);
        p->fillPath(cardPath, AppTheme::isDark() ? AppTheme::system(SystemColor::SecondaryGroupedBackground)
                                                 : AppTheme::system(SystemColor::Gray6));
        const QRectF disc(l.card.left() + 12, l.card.center().y() - 20, 40, 40);
        const ChatDetailInfoState& state = m_view.state();
        // A missing or empty avatar address becomes no value, and a member without a known name is
        // passed on as "U".
        m_avatars->paint(*p, disc, row.id, state.memberAvatarMap().value(row.id).isEmpty()
                                               ? std::nullopt
                                               : std::optional(state.memberAvatarMap().value(row.id)),
                         state.memberNameMap().value(row.id, QStringLiteral("U")));
        const int x = int(disc.right()) + 12;
        p->setFont(Typography::font(TextStyle::Body));
        p->setPen(AppTheme::textDark());
        const QFontMetrics nm(p->font());
        // The name is elided to the same width it is drawn into, so it ends before the first badge
        // or control.
        p->drawText(QRect(x, l.card.top(), l.nameRight - x, l.card.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    nm.elidedText(row.name, Qt::ElideRight, l.nameRight - x));
        const QFont small = Typography::font(TextStyle::Caption, QFont::Bold);
        p->setFont(small);
        for (const auto& [rect, kind] : l.badges) {
            const QColor color = kind == 0 ? AppTheme::accent() : AppTheme::system(SystemColor::Blue);
            QPainterPath badge;
            badge.addRoundedRect(QRectF(rect), 4, 4);
            p->fillPath(badge, AppTheme::withOpacity(color, 0.15));
            p->setPen(color);
            p->drawText(rect, Qt::AlignCenter, kind == 0 ? QStringLiteral("Admin") : QStringLiteral("Writer"));
        }
        if (!l.quick.isNull()) {
            const bool revoke = row.showsRevokeAdmin;
            const QColor red = AppTheme::system(SystemColor::Red);
            QPainterPath pill;
            pill.addRoundedRect(QRectF(l.quick), 6, 6);
            p->fillPath(pill, revoke ? AppTheme::withOpacity(red, 0.12) : AppTheme::system(SystemColor::Gray5));
            p->setPen(revoke ? red : AppTheme::textSecondary());
            p->drawText(l.quick, Qt::AlignCenter, revoke ? QStringLiteral("Admin entfernen") : QStringLiteral("+ Admin"));
        }
        if (!l.menu.isNull()) {
            // The symbol is rendered for the pixel ratio of the device being painted on, which
            // keeps it sharp on high-density screens.
            p->drawPixmap(l.menu, Icons::pixmap(QStringLiteral("ellipsis.circle"), AppTheme::textSecondary(), 22,
                                                p->device()->devicePixelRatioF()));
        }
        p->restore();
    }

    // The view offers mouse events on a row to its delegate here. Acting on the release alone
    // makes one click count once. Returning true marks the event as handled; clicks elsewhere in
    // the row return false and do nothing.
    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        if (event->type() != QEvent::MouseButtonRelease)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Taken as a copy on purpose: granting or revoking admin can lead to a reload of the
        // model, which replaces its rows while row.id is still in use.
        const MemberRowInfo row = m_model.row(index.row());
        const Layout l = layout(option.rect, row);
        const QPoint at = mouse->position().toPoint();
        if (!l.quick.isNull() && l.quick.contains(at)) {
            if (row.showsRevokeAdmin)
                m_view.state().revokeAdmin(row.id);
            else
                m_view.state().grantAdmin(row.id);
            return true;
        }
        // The target is 6 pixels larger on each side, so the symbol of 22 reacts within 34 by 34.
        // The gap of 10 to the next part keeps the two from overlapping.
        if (!l.menu.isNull() && l.menu.adjusted(-6, -6, 6, 6).contains(at)) {
            auto* list = qobject_cast<QWidget*>(parent());
            m_view.showMemberMenu(row.id, list->mapToGlobal(l.menu.bottomLeft()));
            return true;
        }
        return false;
    }

private:
    ChatMembersListModel& m_model;
    ChatDetailInfoView& m_view;
    MemberAvatarPainter* m_avatars;
};

} // namespace

// --- Members model -------------------------------------------------------------------------------

ChatMembersListModel::ChatMembersListModel(ChatDetailInfoState& state, QObject* parent)
    : QAbstractListModel(parent)
    , m_state(state)
{
    // Fills the rows at once, so the model is usable before the first membersChanged signal.
    reload();
}

// Replaces the copied rows as a whole between the two reset calls, which makes attached views drop
// indexes that pointed to the old rows. Until the next reload the model keeps its copy, even if
// the state has moved on.
void ChatMembersListModel::reload()
{
    beginResetModel();
    m_rows = m_state.memberRows();
    endResetModel();
}

int ChatMembersListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ChatMembersListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    // The delegate paints the name itself, so this role mainly serves the view's keyboard search
    // and assistive tools.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return m_rows[index.row()].name;
    if (role == Qt::UserRole)
        return m_rows[index.row()].id;
    return {};
}

// --- Screen --------------------------------------------------------------------------------------

ChatDetailInfoView::ChatDetailInfoView(ChatDetailInfoState& state, AddMembersOpener addMembers, TodoOpener todo,
                                       QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_addMembers(std::move(addMembers))
    , m_todo(std::move(todo))
    , m_openItem(&ChatDetailInfoView::openItemInSheet)
{
    // Widgets are created here even if the present chat does not use them; refresh() decides on
    // their visibility. Nothing below has to be created or removed later when the chat's data or
    // the member's rights change.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The page takes the width of the viewport, so long texts wrap instead of scrolling sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* page = new QWidget(scroll);
    // The object name ties the background rule below to this one widget; a rule without a selector
    // would spread to the widgets inside it.
    page->setObjectName(QStringLiteral("detailsPage"));
    page->setStyleSheet(QStringLiteral("#detailsPage { background: %1; }").arg(css(AppTheme::background())));
    scroll->setWidget(page);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(20);

    // Header: picture with camera control, name.
    auto* pictureBox = new QWidget(page);
    pictureBox->setFixedSize(100, 100);
    // Copied into the placeholder painter, which can run long after the constructor. The symbol is
    // therefore read once and does not follow later changes.
    const QString symbol = m_state.placeholderSymbol();
    m_picture = new CachedAsyncImage(std::nullopt, [symbol](QPainter& p, const QRect& r) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::system(SystemColor::Gray5));
        p.drawEllipse(r);
        const int side = 45;
        p.drawPixmap(QRect(r.center().x() - side / 2, r.center().y() - side / 2, side, side),
                     Icons::pixmap(symbol, AppTheme::system(SystemColor::Gray), side));
    }, pictureBox);
    m_picture->setGeometry(0, 0, 100, 100);
    // The mask cuts the square picture to a circle by leaving out the corners of the widget
    // itself.
    QPainterPath clip;
    clip.addEllipse(QRectF(0, 0, 100, 100));
    m_picture->setMask(QRegion(clip.toFillPolygon().toPolygon()));
    // Siblings stack in the order they are created: the busy veil covers the picture, and the
    // camera button, made after it, stays on top.
    m_pictureBusy = new QLabel(pictureBox);
    m_pictureBusy->setGeometry(0, 0, 100, 100);
    m_pictureBusy->setStyleSheet(QStringLiteral("background: rgba(0,0,0,102); border-radius: 50px; color: white;"));
    // The member was assigned a QLabel just above, which is what makes these casts valid.
    static_cast<QLabel*>(m_pictureBusy)->setText(QStringLiteral("…"));
    static_cast<QLabel*>(m_pictureBusy)->setAlignment(Qt::AlignCenter);
    m_camera = new QPushButton(pictureBox);
    m_camera->setIcon(Icons::icon(QStringLiteral("camera.fill"), Qt::black));
    m_camera->setIconSize(QSize(14, 14));
    // A circle of 30 in the lower right corner of the 100 by 100 box; the radius of 15 in its
    // style sheet has to be half this size.
    m_camera->setGeometry(70, 70, 30, 30);
    m_camera->setCursor(Qt::PointingHandCursor);
    m_camera->setAccessibleName(QStringLiteral("Bild ändern"));
    m_camera->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 15px; }")
                                .arg(css(AppTheme::accent())));
    connect(m_camera, &QPushButton::clicked, this, &ChatDetailInfoView::pickPicture);
    column->addWidget(pictureBox, 0, Qt::AlignHCenter);

    // The name has two rows at the same place in the column, one to read and one to edit.
    // refresh() shows exactly one of them.
    m_nameDisplay = new QWidget(page);
    auto* nameRow = new QHBoxLayout(m_nameDisplay);
    nameRow->setContentsMargins(0, 0, 0, 0);
    m_name = makeLabel(QString(), Typography::font(TextStyle::Title2, QFont::Bold), TextRole::Primary, m_nameDisplay);
    m_name->setWordWrap(true);
    m_name->setAlignment(Qt::AlignCenter);
    nameRow->addStretch();
    nameRow->addWidget(m_name);
    m_namePencil = symbolButton(QStringLiteral("pencil"), AppTheme::accent(), m_nameDisplay);
    m_namePencil->setAccessibleName(QStringLiteral("Namen bearbeiten"));
    // The button only tells the state; the swap to the editor happens in refresh() once
    // showsNameEditor() says so.
    connect(m_namePencil, &QPushButton::clicked, &m_state, &ChatDetailInfoState::beginNameEdit);
    nameRow->addWidget(m_namePencil);
    nameRow->addStretch();
    column->addWidget(m_nameDisplay);
    m_nameEditor = new QWidget(page);
    auto* nameEdit = new QHBoxLayout(m_nameEditor);
    nameEdit->setContentsMargins(0, 0, 0, 0);
    m_nameField = new QLineEdit(m_nameEditor);
    m_nameField->setPlaceholderText(QStringLiteral("Gruppenname"));
    // textEdited fires for the user's typing but not for setText(), so the text that refresh()
    // puts into the field does not travel back to the state.
    connect(m_nameField, &QLineEdit::textEdited, &m_state, &ChatDetailInfoState::setGroupNameInput);
    nameEdit->addWidget(m_nameField, 1);
    auto* ok = textButton(QStringLiteral("Ok"), AppTheme::accent(), m_nameEditor);
    connect(ok, &QPushButton::clicked, &m_state, &ChatDetailInfoState::saveName);
    nameEdit->addWidget(ok);
    column->addWidget(m_nameEditor);

    // To-do row.
    auto* todoCard = card(page);
    auto* todoRow = new QHBoxLayout(todoCard);
    todoRow->setContentsMargins(14, 12, 14, 12);
    todoRow->setSpacing(12);
    auto* todoIcon = new QLabel(todoCard);
    todoIcon->setPixmap(Icons::pixmap(QStringLiteral("checklist.checked"), AppTheme::system(SystemColor::Purple), 24,
                                      devicePixelRatioF()));
    todoRow->addWidget(todoIcon);
    auto* todoTexts = new QVBoxLayout;
    todoTexts->setSpacing(2);
    todoTexts->addWidget(makeLabel(QStringLiteral("Gemeinsame To-Do Liste"), Typography::font(TextStyle::Body, QFont::Bold),
                                   TextRole::Primary, todoCard));
    todoTexts->addWidget(makeLabel(QStringLiteral("Aufgaben zuweisen oder freiwillig melden"),
                                   Typography::font(TextStyle::Caption), TextRole::Secondary, todoCard));
    todoRow->addLayout(todoTexts, 1);
    auto* todoOpen = symbolButton(QStringLiteral("chevron.right"), AppTheme::textSecondary(), todoCard);
    todoOpen->setAccessibleName(QStringLiteral("Gemeinsame To-Do Liste öffnen"));
    // The opener is supplied from outside and may be empty; the row then stays visible and a click
    // does nothing.
    connect(todoOpen, &QPushButton::clicked, this, [this] {
        if (m_todo)
            m_todo(this, m_state);
    });
    todoRow->addWidget(todoOpen);
    column->addWidget(todoCard);

    // Description card.
    m_descriptionCard = card(page);
    auto* descriptionColumn = new QVBoxLayout(m_descriptionCard);
    descriptionColumn->setContentsMargins(14, 12, 14, 12);
    descriptionColumn->setSpacing(6);
    descriptionColumn->addWidget(makeLabel(QStringLiteral("Gruppenbeschreibung"), Typography::font(TextStyle::Caption),
                                           TextRole::Secondary, m_descriptionCard));
    m_descriptionDisplay = new QWidget(m_descriptionCard);
    auto* descriptionRow = new QHBoxLayout(m_descriptionDisplay);
    descriptionRow->setContentsMargins(0, 0, 0, 0);
    m_description = makeLabel(QString(), Typography::font(TextStyle::Body), TextRole::Primary, m_descriptionDisplay);
    m_description->setWordWrap(true);
    descriptionRow->addWidget(m_description, 1);
    m_descriptionPencil = symbolButton(QStringLiteral("pencil"), AppTheme::accent(), m_descriptionDisplay);
    m_descriptionPencil->setAccessibleName(QStringLiteral("Beschreibung bearbeiten"));
    connect(m_descriptionPencil, &QPushButton::clicked, &m_state, &ChatDetailInfoState::beginDescriptionEdit);
    descriptionRow->addWidget(m_descriptionPencil, 0, Qt::AlignTop);
    descriptionColumn->addWidget(m_descriptionDisplay);
    // The description follows the same pattern as the name, with a display row and an editor row
    // of which refresh() shows one.
    m_descriptionEditor = new QWidget(m_descriptionCard);
    auto* descriptionEdit = new QHBoxLayout(m_descriptionEditor);
    descriptionEdit->setContentsMargins(0, 0, 0, 0);
    m_descriptionField = new QLineEdit(m_descriptionEditor);
    m_descriptionField->setPlaceholderText(QStringLiteral("Beschreibung..."));
    connect(m_descriptionField, &QLineEdit::textEdited, &m_state, &ChatDetailInfoState::setNewDescription);
    descriptionEdit->addWidget(m_descriptionField, 1);
    auto* save = textButton(QStringLiteral("Speichern"), AppTheme::accent(), m_descriptionEditor);
    connect(save, &QPushButton::clicked, &m_state, &ChatDetailInfoState::saveDescription);
    descriptionEdit->addWidget(save);
    descriptionColumn->addWidget(m_descriptionEditor);
    column->addWidget(m_descriptionCard);

    // Write restriction.
    m_restrictionCard = card(page);
    auto* restrictionRow = new QHBoxLayout(m_restrictionCard);
    restrictionRow->setContentsMargins(14, 12, 14, 12);
    auto* restrictionTexts = new QVBoxLayout;
    restrictionTexts->setSpacing(2);
    restrictionTexts->addWidget(makeLabel(QStringLiteral("Nur Admins dürfen schreiben"), Typography::font(TextStyle::Body),
                                          TextRole::Primary, m_restrictionCard));
    restrictionTexts->addWidget(makeLabel(QStringLiteral("Mitglieder können nur lesen."),
                                          Typography::font(TextStyle::Caption), TextRole::Secondary, m_restrictionCard));
    restrictionRow->addLayout(restrictionTexts, 1);
    m_restriction = new SwitchButton(m_restrictionCard);
    m_restriction->setAccessibleName(QStringLiteral("Nur Admins dürfen schreiben"));
    // clicked comes from the user alone, whereas toggled would also fire on the setChecked() in
    // refresh() and write the value straight back to the state.
    connect(m_restriction, &QPushButton::clicked, this, [this](bool on) { m_state.setReadOnlyForMembers(on); });
    restrictionRow->addWidget(m_restriction);
    column->addWidget(m_restrictionCard);

    // Media saving.
    column->addWidget(new ChatMediaSaveSetting(m_state.groupId(), m_state.uid(), page));

    // Tabs.
    m_tabs = new AnimatedSegmentedPicker(m_state.tabTitles(), m_state.selectedTab(), page);
    // Picker and state are tied both ways: a pick goes to the state, and refresh() sets the picker
    // only when the two differ, which ends the round.
    connect(m_tabs, &AnimatedSegmentedPicker::selectionChanged, &m_state, &ChatDetailInfoState::setSelectedTab);
    column->addWidget(m_tabs);
    // One label serves all tabs, as the text for an empty list or as the hint of the fourth tab.
    m_tabNote = makeLabel(QString(), Typography::font(TextStyle::Body), TextRole::Secondary, page);
    m_tabNote->setAlignment(Qt::AlignCenter);
    m_tabNote->setWordWrap(true);
    m_tabNote->setContentsMargins(16, 16, 16, 16);
    column->addWidget(m_tabNote);
    // The grid and the two lists below stand in the column together. updateTab() shows at most one
    // of them and fills only the model of the selected tab.
    m_mediaModel = new ChatMediaGridModel(this);
    m_mediaGrid = new ChatMediaGridView(page);
    m_mediaGrid->setModel(m_mediaModel);
    connect(m_mediaGrid, &ChatMediaGridView::itemActivated, this, &ChatDetailInfoView::openMediaAt);
    column->addWidget(m_mediaGrid);
    m_linksModel = new ChatDetailRowsModel(ChatDetailRowsModel::Kind::links, this);
    m_links = new ChatDetailRowsView(page);
    m_links->setModel(m_linksModel);
    connect(m_links, &ChatDetailRowsView::itemActivated, this, &ChatDetailInfoView::openLinkAt);
    column->addWidget(m_links);
    m_documentsModel = new ChatDetailRowsModel(ChatDetailRowsModel::Kind::documents, this);
    m_documents = new ChatDetailRowsView(page);
    m_documents->setModel(m_documentsModel);
    connect(m_documents, &ChatDetailRowsView::itemActivated, this, &ChatDetailInfoView::openDocumentAt);
    column->addWidget(m_documents);

    // Members.
    m_membersSection = new QWidget(page);
    auto* membersColumn = new QVBoxLayout(m_membersSection);
    membersColumn->setContentsMargins(0, 0, 0, 0);
    membersColumn->setSpacing(10);
    auto* membersHeaderRow = new QHBoxLayout;
    m_membersHeader = makeLabel(QString(), Typography::font(TextStyle::Headline), TextRole::Primary, m_membersSection);
    membersHeaderRow->addWidget(m_membersHeader);
    membersHeaderRow->addStretch();
    m_addButton = textButton(QStringLiteral("Hinzufügen"), AppTheme::accent(), m_membersSection);
    m_addButton->setIcon(Icons::icon(QStringLiteral("person.badge.plus"), AppTheme::accent()));
    // Without an opener the button does nothing; who may see it is decided in refresh().
    connect(m_addButton, &QPushButton::clicked, this, [this] {
        if (m_addMembers)
            m_addMembers(this, m_state.groupId());
    });
    membersHeaderRow->addWidget(m_addButton);
    membersColumn->addLayout(membersHeaderRow);
    m_membersModel = new ChatMembersListModel(m_state, this);
    m_members = new QListView(m_membersSection);
    m_members->setModel(m_membersModel);
    m_members->setItemDelegate(new MemberRowDelegate(*m_membersModel, *this, m_members));
    m_members->setFrameShape(QFrame::NoFrame);
    // The list never scrolls by itself. refreshMembers() makes it as tall as its rows, and the
    // page around it scrolls.
    m_members->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_members->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Holds because the delegate gives all rows the same height; the view then need not measure
    // them one by one.
    m_members->setUniformItemSizes(true);
    m_members->setSelectionMode(QAbstractItemView::NoSelection);
    m_members->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    membersColumn->addWidget(m_members);
    column->addWidget(m_membersSection);

    // Error line, leave and delete.
    m_error = makeLabel(QString(), Typography::font(TextStyle::Caption), TextRole::Primary, page);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(css(AppTheme::system(SystemColor::Red))));
    column->addWidget(m_error);
    const QColor orange = AppTheme::system(SystemColor::Orange);
    // The captions of this button and the delete button are read once here and are not renewed in
    // refresh().
    m_leave = wideButton(QStringLiteral("rectangle.portrait.and.arrow.right"), m_state.leaveText(), orange,
                         AppTheme::withOpacity(orange, 0.15), page);
    connect(m_leave, &QPushButton::clicked, this, &ChatDetailInfoView::confirmLeave);
    column->addWidget(m_leave);
    const QColor red = AppTheme::system(SystemColor::Red);
    m_delete = wideButton(QStringLiteral("trash.fill"), m_state.deleteText(), red, AppTheme::withOpacity(red, 0.12), page);
    connect(m_delete, &QPushButton::clicked, this, &ChatDetailInfoView::confirmDelete);
    column->addWidget(m_delete);
    m_endSpace = new QWidget(page);
    m_endSpace->setFixedHeight(32);
    column->addWidget(m_endSpace);
    column->addStretch();

    // The state is held by reference and has to outlive this view. The signals are connected
    // before the first fill, so a change set off by it is not missed.
    connect(&m_state, &ChatDetailInfoState::changed, this, &ChatDetailInfoView::refresh);
    connect(&m_state, &ChatDetailInfoState::membersChanged, this, &ChatDetailInfoView::refreshMembers);
    refresh();
    refreshMembers();
}

void ChatDetailInfoView::showEvent(QShowEvent* event)
{
    // appear() runs on each show event, including when the page returns after being hidden, so it
    // has to cope with repeated calls.
    QWidget::showEvent(event);
    m_state.appear();
}

// Brings all widgets in line with the state, whatever changed. It may run at any time and
// repeatedly, so steps that would disturb the user or repeat work are guarded by a comparison
// first.
void ChatDetailInfoView::refresh()
{
    const ChatGroup& group = m_state.group();
    const bool direct = m_state.isDirect();
    std::optional<QUrl> url;
    if (group.groupImageUrl) {
        const QUrl parsed(*group.groupImageUrl);
        // An address without a scheme, such as a bare file name, parses as valid but cannot be
        // loaded, so it counts as no picture and the placeholder stays.
        if (parsed.isValid() && !parsed.scheme().isEmpty())
            url = parsed;
    }
    // Setting the address only when it differs keeps an unrelated change from asking for the same
    // picture again.
    if (m_picture->url() != url)
        m_picture->setUrl(url);
    m_pictureBusy->setVisible(m_state.isUploadingGroupImage());
    m_camera->setVisible(m_state.showsPictureControl());
    const bool editingName = m_state.showsNameEditor();
    m_nameDisplay->setVisible(!editingName);
    m_nameEditor->setVisible(editingName);
    m_name->setText(group.name);
    m_namePencil->setVisible(m_state.isAdmin() && !direct);
    // setText() moves the cursor to the end of the field. Without the comparison, typing in the
    // middle of a name would jump there whenever a change arrives.
    if (editingName && m_nameField->text() != m_state.groupNameInput())
        m_nameField->setText(m_state.groupNameInput());

    m_descriptionCard->setVisible(!direct);
    m_descriptionDisplay->setVisible(!m_state.isEditingDescription());
    m_descriptionEditor->setVisible(m_state.isEditingDescription());
    m_description->setText(m_state.descriptionText());
    m_descriptionPencil->setVisible(m_state.isAdmin());
    // Guarded for the same reason as the name field, so the cursor stays where the member is
    // typing.
    if (m_state.isEditingDescription() && m_descriptionField->text() != m_state.newDescription())
        m_descriptionField->setText(m_state.newDescription());
    m_restrictionCard->setVisible(!direct && m_state.isAdmin());
    // Puts the switch back on the state's value, whatever the click had turned it to.
    m_restriction->setChecked(m_state.isReadOnlyForMembers());

    // A selected tab beyond the picker's options is not passed on, so the picker keeps its present
    // choice.
    if (m_tabs->selection() != m_state.selectedTab() && m_state.selectedTab() < m_tabs->options().size())
        m_tabs->setSelection(m_state.selectedTab());
    updateTab();

    m_membersSection->setVisible(!direct);
    m_membersHeader->setText(m_state.membersHeader());
    m_addButton->setVisible(m_state.isMemberManager());
    m_error->setVisible(m_state.channelError().has_value());
    m_error->setText(m_state.channelError().value_or(QString()));
    m_leave->setVisible(!direct);
    // Leaving and deleting are both locked while the state is busy, so a second action cannot be
    // started from here during the first.
    m_leave->setEnabled(!m_state.isBusy());
    m_delete->setVisible(m_state.canDelete());
    m_delete->setEnabled(!m_state.isBusy());
    // Keeps some room below the leave button when the delete button is not there to fill it.
    m_endSpace->setVisible(!m_state.canDelete());
}

void ChatDetailInfoView::refreshMembers()
{
    // The rows are reloaded first because the height below is taken from the model: 5 members give
    // 5 * 64 + 4 = 324.
    m_membersModel->reload();
    m_membersHeader->setText(m_state.membersHeader());
    m_members->setFixedHeight(int(m_membersModel->rowCount()) * memberRowHeight + 4);
    // A change of members can also change the signed-in member's own rights, and with them the
    // pencils and buttons.
    refresh();
}

void ChatDetailInfoView::updateTab()
{
    const QList<Message>& messages = m_state.messages();
    const int tab = m_state.selectedTab();
    // The lists are derived afresh only when the messages or the tab change.
    if (m_shownTab == tab && m_shownMessages == messages.constData() && m_shownCount == messages.size())
        return;
    m_shownTab = tab;
    m_shownMessages = messages.constData();
    m_shownCount = messages.size();
    QString note;
    // These start out false, so a tab that sets none of them hides the grid and both lists.
    bool media = false, links = false, documents = false;
    switch (tab) {
    case 0:
    {
        // The first tab judges emptiness by the addresses found, the next two by the rows their
        // models took in.
        const QStringList urls = ChatDetailInfoState::mediaUrls(messages);
        m_mediaModel->setEntries(urls);
        media = m_mediaModel->rowCount() > 0;
        if (urls.isEmpty())
            note = QStringLiteral("Keine Medien");
        break;
    }
    case 1:
        m_linksModel->setEntries(ChatDetailInfoState::linkUrls(messages));
        links = m_linksModel->rowCount() > 0;
        if (!links)
            note = QStringLiteral("Keine Links");
        break;
    case 2:
        m_documentsModel->setEntries(ChatDetailInfoState::documentUrls(messages));
        documents = m_documentsModel->rowCount() > 0;
        if (!documents)
            note = QStringLiteral("Keine Dokumente");
        break;
    case 3:
        // A direct chat gets no text here, which hides the note as well and leaves the tab's area
        // empty.
        if (!m_state.isDirect())
            note = QStringLiteral("Termine werden im Kalender angezeigt.");
        break;
    default: break;
    }
    m_tabNote->setFont(Typography::font(tab == 3 ? TextStyle::Subheadline : TextStyle::Body));
    m_tabNote->setText(note);
    m_tabNote->setVisible(!note.isEmpty());
    m_mediaGrid->setVisible(media);
    m_links->setVisible(links);
    m_documents->setVisible(documents);
    // Only the view now on show is laid out again, after its entries and its visibility are set.
    if (media)
        m_mediaGrid->relayout();
    if (links)
        m_links->relayout();
    if (documents)
        m_documents->relayout();
}

QString ChatDetailInfoView::tabNote() const
{
    // isHidden() reports an explicit hide, so the answer is right even while the window itself is
    // not on screen, where isVisible() would be false for any text.
    return m_tabNote->isHidden() ? QString() : m_tabNote->text();
}

void ChatDetailInfoView::openMediaAt(int row)
{
    // The row comes from a view signal and the entries may have been replaced since, so a row
    // outside the present list is ignored. The document and link handlers below check the same
    // way.
    if (row < 0 || row >= m_mediaModel->rowCount())
        return;
    // The state turns the address into an item with kind and file name; openAttachment() then only
    // has to show it.
    openAttachment(m_state.openMedia(m_mediaModel->item(row).urlString));
}

void ChatDetailInfoView::openDocumentAt(int row)
{
    if (row < 0 || row >= m_documentsModel->rowCount())
        return;
    openAttachment(m_state.openDocument(m_documentsModel->entries().at(row)));
}

void ChatDetailInfoView::openLinkAt(int row)
{
    if (row < 0 || row >= m_linksModel->rowCount())
        return;
    // Links do not go through openAttachment(): the state works out the destination and LinkOpener
    // takes it from there, without a sheet of this page.
    LinkOpener::open(ChatDetailInfoState::linkDestination(m_linksModel->entries().at(row)));
}

void ChatDetailInfoView::openAttachment(const ChatDetailAttachmentItem& item)
{
    // The constructor sets this to openItemInSheet; while it is empty nothing opens.
    if (m_openItem)
        m_openItem(this, item);
}

// Shows one attachment in its own dialog over the parent. The kind picks the content, and
// everything is parented to the dialog, so closing it frees the viewer as well.
void ChatDetailInfoView::openItemInSheet(QWidget* parent, const ChatDetailAttachmentItem& item)
{
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(item.fileName);
    applyDesktopSheetSize(dialog, 760, 820);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    // Used for video and image only. Files pass on the stored text instead, because
    // makeChatFileViewer() encodes older addresses itself.
    const QUrl url(item.urlString);
    switch (item.kind) {
    case ChatDetailAttachmentItem::Kind::pdf:
    case ChatDetailAttachmentItem::Kind::document:
        // The viewer's done signal accepts the dialog, which closes it and, through
        // WA_DeleteOnClose, deletes it.
        layout->addWidget(makeChatFileViewer(dialog, item.urlString, item.fileName,
                                             item.kind == ChatDetailAttachmentItem::Kind::pdf));
        break;
    case ChatDetailAttachmentItem::Kind::video:
        layout->addWidget(new OfflineFeedVideoPlayer(url, dialog));
        break;
    case ChatDetailAttachmentItem::Kind::image: {
        auto* image = new OfflineFeedImageView(url, dialog);
        image->setFit(true);
        layout->addWidget(image);
        break;
    }
    }
    dialog->open();
}

void ChatDetailInfoView::pickPicture()
{
    auto* dialog = new QFileDialog(this, QStringLiteral("Bild auswählen"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(PictureDecoder::nameFilter());
    // With this view as the connection's context, the handler is dropped if the page is destroyed
    // while the dialog is open.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        QFile file(path);
        // Pictures beyond 50 MB are no photos worth reading.
        constexpr qint64 limit = 50 * 1024 * 1024;
        // The size is checked before reading, so a huge file is turned down without being loaded
        // into memory.
        if (!file.open(QIODevice::ReadOnly) || file.size() > limit) {
            m_state.reportUnreadablePicture();
            return;
        }
        // Reading one byte past the limit of 52,428,800 catches a file that grew after the check
        // or reported too small a size: the extra byte makes the result longer than the limit. An
        // empty or failed read is reported the same way.
        const QByteArray bytes = file.read(limit + 1);
        if (bytes.isEmpty() || bytes.size() > limit) {
            m_state.reportUnreadablePicture();
            return;
        }
        // The bytes go on as read; whether they form a usable picture is not checked at this
        // point.
        m_state.uploadGroupImage(bytes);
    });
    dialog->open();
}

void ChatDetailInfoView::confirmLeave()
{
    // Title and message are read from the state when the button is pressed, unlike the button
    // captions set in the constructor.
    auto* box = new QMessageBox(QMessageBox::Warning, m_state.leaveTitle(), m_state.leaveMessage(),
                                QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto* confirm = box->addButton(m_state.leaveText(), QMessageBox::DestructiveRole);
    // Cancel is the default button, so pressing Enter by reflex does not leave the group.
    box->setDefaultButton(box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole));
    // The comparison with the confirm button makes it the only way to leave; cancelling or closing
    // the box changes nothing.
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* button) {
        if (button == confirm)
            m_state.leaveCurrentGroupOrChannel();
    });
    box->open();
}

// Follows confirmLeave() step by step with the texts for deleting, including Cancel as the
// default. Nothing is deleted until the confirm button is clicked.
void ChatDetailInfoView::confirmDelete()
{
    auto* box = new QMessageBox(QMessageBox::Warning, m_state.deleteTitle(), m_state.deleteMessage(),
                                QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto* confirm = box->addButton(m_state.deleteText(), QMessageBox::DestructiveRole);
    box->setDefaultButton(box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole));
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* button) {
        if (button == confirm)
            m_state.deleteGroupOrChannel();
    });
    box->open();
}

void ChatDetailInfoView::showMemberMenu(const QString& memberId, const QPoint& globalPosition)
{
    // The state decides which entries this member's row offers to the signed-in member; with none,
    // no empty menu pops up.
    const QList<MemberMenuEntry> entries = m_state.memberMenu(memberId);
    if (entries.isEmpty())
        return;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (MemberMenuEntry entry : entries) {
        QAction* action = menu->addAction(m_state.menuText(entry, memberId));
        // This entry is a line of information, so it is greyed out and gets no action.
        if (entry == MemberMenuEntry::adminFileNote) {
            action->setEnabled(false);
            continue;
        }
        // Entry and member id are captured by value because popup() returns at once and this
        // function has ended by the time an entry is chosen.
        connect(action, &QAction::triggered, this, [this, entry, memberId] { m_state.runMenuEntry(entry, memberId); });
    }
    menu->popup(globalPosition);
}
