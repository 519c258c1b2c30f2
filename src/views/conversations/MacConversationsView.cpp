/*
 * Shows the conversation screen: a column with title, search and list at the left, the opened
 * conversation at the right, and sheets for starting something new. User input goes into
 * MacConversationsState (search text, selection, composer), and its signals drive the view:
 * changed rebuilds the list through refresh, selectionChanged swaps the right side through
 * refreshDetail, and composerChanged opens or closes a sheet through openSheet. The model turns
 * the state into rows and finds their pictures, and the delegate paints them. A sheet that has
 * created a conversation sets the selection, which opens it by the same path as a click.
 */
#include "views/conversations/MacConversationsView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "services/AuthService.h"
#include "services/DatabaseService.h"
#include "services/PermissionManager.h"
#include "views/chat/ChatRoomView.h"
#include "views/chat/NewChatView.h"
#include "views/components/AppEmptyState.h"
#include "views/components/CachedAsyncImage.h"
#include "views/components/CachedAvatarViews.h"
#include "views/conversations/ConversationSheets.h"
#include "views/groups/CreateChannelView.h"
#include "views/groups/CreateGroupView.h"
#include "views/groups/LazyChannelChatView.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using Row = MacConversationListModel::Row;

constexpr int kHeaderHeight = 30;

// Paints straight from the model's Row values instead of going through data(), and asks the state
// which row is selected. It holds plain references, so neither object may be gone while the list
// can still paint.
class ConversationRowDelegate : public QStyledItemDelegate {
public:
    ConversationRowDelegate(MacConversationListModel& model, MacConversationsState& state, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_model(model)
        , m_state(state)
    {
    }

    // Each height is the picture size used in paint() plus padding: 32 + 16 = 48 for a channel, 45
    // + 16 = 61 for a group, 42 + 20 = 62 for a direct chat. A change of a picture size there
    // needs the matching change here.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        const Row& row = m_model.row(index.row());
        switch (row.type) {
        case Row::Type::header: return {200, kHeaderHeight};
        case Row::Type::channel: return {200, 48};
        case Row::Type::group: return {200, 61};
        case Row::Type::direct: return {200, 62};
        }
        return {200, 56};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const Row& row = m_model.row(index.row());
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        // A header row carries its visible caption in its id and has no content, so it is finished
        // before the code that reads content.
        if (row.type == Row::Type::header) {
            painter->setFont(Typography::font(TextStyle::Footnote, QFont::DemiBold));
            painter->setPen(AppTheme::textSecondary());
            painter->drawText(r.adjusted(16, 0, -16, -4), Qt::AlignLeft | Qt::AlignBottom, row.id);
            painter->restore();
            return;
        }
        // The selection comes from the state, not from option.state, because the list's own
        // selection is switched off. A selected row keeps its shade under the mouse.
        if (m_state.selection() == row.id)
            painter->fillRect(r, AppTheme::withOpacity(AppTheme::accent(), 0.15));
        else if (option.state & QStyle::State_MouseOver)
            painter->fillRect(r, AppTheme::withOpacity(AppTheme::textSecondary(), 0.06));

        const int imageSize = row.type == Row::Type::channel ? 32 : row.type == Row::Type::group ? 45 : 42;
        const int spacing = row.type == Row::Type::direct ? 10 : 12;
        // QRect::center() rounds down for an even height, which the + 1 makes up for. In a channel
        // row 48 high starting at 0 the centre is 23, so the disc starts at 23 - 16 + 1 = 8 and
        // leaves 8 above and below.
        const QRect disc(r.left() + 16, r.center().y() - imageSize / 2 + 1, imageSize, imageSize);
        paintImage(*painter, row, disc);

        // QRect::right() is the last pixel inside the rectangle, hence the + 1. In a channel row
        // starting at 0 the disc covers 16 to 47 and the text begins at 47 + 1 + 12 = 60.
        const int textLeft = disc.right() + 1 + spacing;
        const int right = r.right() - 16;
        const ConversationRowContent& c = row.content;
        const QFont nameFont = Typography::font(TextStyle::Headline);
        const QFont timeFont = Typography::font(row.type == Row::Type::direct ? TextStyle::Caption2 : TextStyle::Caption);
        const QFont previewFont = Typography::font(TextStyle::Subheadline);
        const QFontMetrics nameMetrics(nameFont);
        const QFontMetrics timeMetrics(timeFont);
        const QFontMetrics previewMetrics(previewFont);
        const int lineGap = 4;
        const int blockHeight = nameMetrics.height() + lineGap + previewMetrics.height();
        // Name and preview are centred as one block, so the text stays in the middle of the row
        // whatever heights the fonts have.
        const int top = r.center().y() - blockHeight / 2 + 1;

        // The time is measured first and keeps its full width; the name gets what is left after a
        // gap of 8 and is elided to fit.
        const int timeWidth = timeMetrics.horizontalAdvance(c.time);
        painter->setFont(timeFont);
        painter->setPen(AppTheme::textSecondary());
        const QRect timeRect(right - timeWidth, top, timeWidth, nameMetrics.height());
        painter->drawText(timeRect, Qt::AlignRight | Qt::AlignVCenter, c.time);

        painter->setFont(nameFont);
        painter->setPen(AppTheme::textDark());
        // In a very narrow column the difference can turn negative; 0 keeps the rectangle and the
        // eliding valid.
        const int nameWidth = std::max(0, timeRect.left() - 8 - textLeft);
        painter->drawText(QRect(textLeft, top, nameWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          nameMetrics.elidedText(c.name, Qt::ElideRight, nameWidth));

        const int dot = row.type == Row::Type::direct ? 8 : 10;
        const int previewTop = top + nameMetrics.height() + lineGap;
        // Room for the dot and a gap of 8 is set aside just in rows that show it. A group row with
        // a dot loses 10 + 8 = 18 pixels of preview, one without a dot loses none.
        const int previewWidth = std::max(0, right - textLeft - (c.showsDot ? dot + 8 : 0));
        painter->setFont(previewFont);
        painter->setPen(AppTheme::textSecondary());
        // simplified() turns line breaks and runs of blanks into single spaces, so a message of
        // several lines still fits the one line drawn here.
        painter->drawText(QRect(textLeft, previewTop, previewWidth, previewMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          previewMetrics.elidedText(c.preview.simplified(), Qt::ElideRight, previewWidth));
        if (c.showsDot) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(AppTheme::accent());
            painter->drawEllipse(QRectF(right - dot, previewTop + (previewMetrics.height() - dot) / 2.0, dot, dot));
        }
        painter->restore();
    }

private:
    void paintImage(QPainter& painter, const Row& row, const QRect& disc) const
    {
        if (row.type == Row::Type::direct && !row.partnerId)
            return;
        const QImage image = m_model.image(row);
        QPainterPath circle;
        circle.addEllipse(QRectF(disc));
        if (!image.isNull()) {
            painter.save();
            painter.setClipPath(circle);
            // A channel picture is fitted to the disc exactly, even if that distorts it. Other
            // pictures keep their proportions and overflow: 200 × 100 on a disc of 42 becomes 84 ×
            // 42, and the circular clip cuts off the surplus at both sides.
            const QSize scaled = row.type == Row::Type::channel
                ? disc.size()
                : image.size().scaled(disc.size(), Qt::KeepAspectRatioByExpanding);
            const QRect target(disc.center().x() - scaled.width() / 2 + 1, disc.center().y() - scaled.height() / 2 + 1,
                               scaled.width(), scaled.height());
            painter.drawImage(target, image);
            painter.restore();
            return;
        }
        painter.setPen(Qt::NoPen);
        switch (row.type) {
        case Row::Type::channel: {
            painter.setBrush(AppTheme::system(SystemColor::Gray5));
            painter.drawPath(circle);
            painter.setFont(Typography::systemFont(14, QFont::Bold));
            painter.setPen(AppTheme::system(SystemColor::Gray));
            painter.drawText(disc, Qt::AlignCenter, row.content.fallbackLetter);
            break;
        }
        case Row::Type::group: {
            painter.setBrush(AppTheme::system(SystemColor::Gray));
            painter.drawPath(circle);
            // The symbol takes half the disc, rounded down: 22 for the group disc of 45. The
            // pixmap is requested at the device's pixel ratio so that it stays sharp on dense
            // screens.
            const int symbol = disc.width() / 2;
            painter.drawPixmap(QRect(disc.center().x() - symbol / 2 + 1, disc.center().y() - symbol / 2 + 1, symbol,
                                     symbol),
                               Icons::pixmap(QStringLiteral("person.2.fill"), Qt::white, symbol,
                                             painter.device()->devicePixelRatioF()));
            break;
        }
        default: {
            painter.setBrush(AppTheme::withOpacity(AppTheme::accent(), 0.18));
            painter.drawPath(circle);
            const int symbol = disc.width() / 2;
            painter.drawPixmap(QRect(disc.center().x() - symbol / 2 + 1, disc.center().y() - symbol / 2 + 1, symbol,
                                     symbol),
                               Icons::pixmap(QStringLiteral("person.fill"), AppTheme::accent(), symbol,
                                             painter.device()->devicePixelRatioF()));
            break;
        }
        }
    }

    MacConversationListModel& m_model;
    MacConversationsState& m_state;
};

// The line is just a filled widget one pixel thick. It gets its colour from the Window role of the
// palette, which refreshColors sets, so a new divider has to be added to m_dividers to be
// coloured.
QFrame* divider(bool vertical)
{
    auto* line = new QFrame;
    if (vertical)
        line->setFixedWidth(1);
    else
        line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    return line;
}

} // namespace

// --- Model -------------------------------------------------------------------------

MacConversationListModel::MacConversationListModel(MacConversationsState& state, QObject* parent)
    : QAbstractListModel(parent)
    , m_state(state)
{
}

// The list is flat: a valid parent is a row, and rows have no children.
int MacConversationListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

// The delegate does not paint from here. These roles serve other readers of the model, such as
// accessibility tools, which get the caption of a header and the name of a conversation.
QVariant MacConversationListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows[index.row()];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return row.type == Row::Type::header ? row.id : row.content.name;
    if (role == Qt::UserRole)
        return row.id;
    return {};
}

// Headers stay enabled but cannot be selected. Because they are enabled, the list still reports
// clicks on them, which the click handler in build() has to sort out.
Qt::ItemFlags MacConversationListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || m_rows[index.row()].type == Row::Type::header)
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Headers are passed over because their id is a caption, not the id of a conversation. The result
// is -1 when the conversation is not among the rows, for instance because the search hides it.
int MacConversationListModel::rowOf(const QString& id) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].type != Row::Type::header && m_rows[i].id == id)
            return i;
    }
    return -1;
}

// Builds the new rows aside and swaps them in under one model reset, so the list never sees a
// half-built state. Direct mode gives one plain run of rows; the other mode gives groups and then
// channels, each under its own heading.
void MacConversationListModel::reload()
{
    QList<Row> rows;
    const QString uid = m_state.uid();
    const QList<ChatGroup> groups = m_state.groups();
    if (m_state.kind() == MacConversationsState::Kind::direct) {
        for (const ChatGroup& group : groups) {
            // An entry without an id could not be selected or opened, so it gets no row.
            if (!group.id)
                continue;
            Row row;
            row.type = Row::Type::direct;
            // The prefix keeps a group and a channel with the same id apart: "a1" becomes
            // "group:a1" here and "channel:a1" below. The selection uses the same form, so
            // buildSheet must put the same prefixes before the ids it selects.
            row.id = QStringLiteral("group:") + *group.id;
            row.content = m_state.directRow(group);
            row.partnerId = m_state.partnerId(group);
            rows.append(row);
        }
    } else {
        // The rows are collected first so that the heading is added just when at least one
        // follows; a search that matches no group leaves no lone "Gruppen".
        QList<Row> groupRows;
        for (const ChatGroup& group : groups) {
            if (!group.id)
                continue;
            Row row;
            row.type = Row::Type::group;
            row.id = QStringLiteral("group:") + *group.id;
            row.content = GroupRow(group, uid).content();
            groupRows.append(row);
        }
        if (!groupRows.isEmpty()) {
            rows.append({Row::Type::header, QStringLiteral("Gruppen"), {}, std::nullopt});
            rows += groupRows;
        }
        QList<Row> channelRows;
        for (const Channel& channel : m_state.visibleChannels()) {
            if (!channel.id)
                continue;
            Row row;
            row.type = Row::Type::channel;
            row.id = QStringLiteral("channel:") + *channel.id;
            row.content = ChannelListRow(channel, m_state.channelGroup(channel), uid).content();
            channelRows.append(row);
        }
        if (!channelRows.isEmpty()) {
            rows.append({Row::Type::header, QStringLiteral("Kanäle"), {}, std::nullopt});
            rows += channelRows;
        }
    }
    beginResetModel();
    m_rows = rows;
    endResetModel();
    // The name task of every direct row shown.
    if (m_state.kind() == MacConversationsState::Kind::direct) {
        for (const ChatGroup& group : groups) {
            if (group.id)
                m_state.requestName(group);
        }
    }
}

// Answers at once with a picture already at hand, or with a null image after starting a fetch. It
// is called while painting, so it must not wait; the fetch reports back through dataChanged, and
// the repaint asks again.
QImage MacConversationListModel::image(const Row& row)
{
    if (row.type == Row::Type::direct) {
        if (!row.partnerId)
            return {};
        if (const auto avatar = AvatarImageSource::shared().loadAvatar(*row.partnerId))
            return *avatar;
        const QString key = QStringLiteral("avatar:") + *row.partnerId;
        // Rows are painted over and over while a fetch is running; the set keeps each repaint from
        // starting another one. The "avatar:" prefix separates partner ids from the picture
        // addresses kept in the same set.
        if (!m_requested.contains(key)) {
            m_requested.insert(key);
            // The answer may come after the model is gone, and the guarded pointer is then null.
            // It may also come after a reload, so no row number is remembered and all rows are
            // reported as changed; an empty list has no index to report.
            QPointer<MacConversationListModel> self(this);
            AvatarImageSource::shared().fetchAndCacheAvatar(*row.partnerId, std::nullopt,
                                                            [self](std::optional<QImage> image) {
                                                                if (self && image && self->rowCount() > 0)
                                                                    emit self->dataChanged(self->index(0),
                                                                                           self->index(self->rowCount() - 1));
                                                            });
        }
        return {};
    }
    if (!row.content.imageUrl)
        return {};
    const QUrl url = *row.content.imageUrl;
    if (const auto cached = RemoteImageSource::shared().cachedImage(url))
        return *cached;
    if (!m_requested.contains(url.toString())) {
        m_requested.insert(url.toString());
        QPointer<MacConversationListModel> self(this);
        RemoteImageSource::shared().download(url, this, [self, url](const RemoteImageSource::Download& download) {
            if (!self || !download.image)
                return;
            // Saved before the repaint is requested, because the repaint looks the picture up
            // again through cachedImage.
            RemoteImageSource::shared().saveImage(*download.image, url);
            if (self->rowCount() > 0)
                emit self->dataChanged(self->index(0), self->index(self->rowCount() - 1));
        });
    }
    return {};
}

// --- View --------------------------------------------------------------------------

MacConversationsView::MacConversationsView(Kind kind, ConversationEnvironment environment, QWidget* parent)
    : QWidget(parent)
    , m_state(new MacConversationsState(kind, std::move(environment), this))
    , m_model(new MacConversationListModel(*m_state, this))
{
    build();
}

// Fills the environment with functions that ask the services at each call, so a later change of
// account or rights is seen without building the view anew. They capture the services by
// reference, so both must outlive the view and the sheets that use the environment.
MacConversationsView::MacConversationsView(Kind kind, AuthService& auth, PermissionManager& permissions,
                                           QWidget* parent)
    : MacConversationsView(kind,
                           ConversationEnvironment{
                               nullptr,
                               nullptr,
                               [&auth] { return auth.uid(); },
                               [&auth] { return auth.userProfile(); },
                               [&permissions] { return permissions.canCreateChannels(); },
                               {},
                               {},
                               [&auth] { return auth.currentUser() ? auth.currentUser()->displayName : QString(); },
                           },
                           parent)
{
    connect(&auth, &AuthService::currentUserChanged, m_state, &MacConversationsState::accountChanged);
    connect(&auth, &AuthService::userProfileChanged, m_state, &MacConversationsState::accountChanged);
}

MacConversationsView::~MacConversationsView()
{
    // An open sheet is a child of the view, but it was added after m_state, and Qt deletes
    // children in the order they were added. Deleting it here ends it while the state it is wired
    // to still exists.
    if (m_sheet)
        delete m_sheet.data();
}

// Creates the widgets first, then connects the state's signals, and ends with one run of
// refreshColors and refresh. Both touch nearly all the members set above, so they cannot move
// further up. The kind is fixed by now and decides the title, the button's action and the
// placeholder.
void MacConversationsView::build()
{
    const bool direct = m_state->kind() == Kind::direct;
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_column = new QWidget;
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    m_title = new QLabel(direct ? QStringLiteral("Chats") : QStringLiteral("Gruppen & Kanäle"));
    m_title->setFont(Typography::font(TextStyle::Title3, QFont::Bold));
    header->addWidget(m_title);
    header->addStretch();
    header->addSpacing(8);
    m_action = new QToolButton;
    m_action->setAutoRaise(true);
    m_action->setIconSize({20, 20});
    if (direct) {
        m_action->setAccessibleName(QStringLiteral("Neuen Chat starten"));
        m_action->setToolTip(QStringLiteral("Neuen Chat starten"));
        connect(m_action, &QToolButton::clicked, this,
                [this] { m_state->setComposer(MacConversationsState::Composer::chat); });
    } else {
        m_action->setAccessibleName(QStringLiteral("Gruppe oder Kanal hinzufügen"));
        m_action->setToolTip(QStringLiteral("Gruppe oder Kanal hinzufügen"));
        m_action->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(m_action);
        // Built when it opens, so "Kanal erstellen" follows the right.
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            menu->clear();
            menu->addAction(Icons::icon(QStringLiteral("person.3"), AppTheme::textDark()),
                            QStringLiteral("Gruppe erstellen"), this,
                            [this] { m_state->setComposer(MacConversationsState::Composer::group); });
            if (m_state->canCreateChannels())
                menu->addAction(Icons::icon(QStringLiteral("megaphone"), AppTheme::textDark()),
                                QStringLiteral("Kanal erstellen"), this,
                                [this] { m_state->setComposer(MacConversationsState::Composer::channel); });
            menu->addAction(Icons::icon(QStringLiteral("magnifyingglass"), AppTheme::textDark()),
                            QStringLiteral("Kanäle entdecken"), this,
                            [this] { m_state->setComposer(MacConversationsState::Composer::discovery); });
        });
        m_action->setMenu(menu);
        m_action->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    }
    header->addWidget(m_action);
    column->addLayout(header);

    m_searchRow = new QWidget;
    m_searchRow->setObjectName(QStringLiteral("conversationSearch"));
    // This layout carries the outer margins, so the background that refreshColors gives
    // m_searchRow covers the rounded field alone and not the space around it.
    auto* searchOuter = new QHBoxLayout;
    searchOuter->setContentsMargins(12, 0, 12, 12);
    auto* searchLayout = new QHBoxLayout(m_searchRow);
    searchLayout->setContentsMargins(10, 6, 10, 6);
    searchLayout->setSpacing(8);
    auto* glass = new QLabel;
    glass->setObjectName(QStringLiteral("searchGlass"));
    searchLayout->addWidget(glass);
    m_search = new QLineEdit;
    const QString placeholder = direct ? QStringLiteral("Chats suchen") : QStringLiteral("Gruppen und Kanäle suchen");
    m_search->setPlaceholderText(placeholder);
    m_search->setAccessibleName(placeholder);
    m_search->setFrame(false);
    searchLayout->addWidget(m_search, 1);
    m_clear = new QToolButton;
    m_clear->setAutoRaise(true);
    m_clear->setAccessibleName(QStringLiteral("Suche löschen"));
    m_clear->setVisible(false);
    searchLayout->addWidget(m_clear);
    searchOuter->addWidget(m_searchRow);
    column->addLayout(searchOuter);
    connect(m_search, &QLineEdit::textChanged, m_state, &MacConversationsState::setSearch);
    // Clearing the field emits textChanged, so the button resets the search in the state by the
    // same path as typing.
    connect(m_clear, &QToolButton::clicked, m_search, &QLineEdit::clear);

    m_dividers << divider(false);
    column->addWidget(m_dividers.last());

    m_area = new QStackedWidget;
    m_list = new QListView;
    m_list->setModel(m_model);
    // A view does not take ownership of its delegate, so the list is passed as the parent that
    // deletes it.
    m_list->setItemDelegate(new ConversationRowDelegate(*m_model, *m_state, m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    // The state owns the selection and the delegate paints it. The view's own selection would be a
    // second one, and it would be lost at each model reset that refresh() causes.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        const Row& row = m_model->row(index.row());
        if (row.type != Row::Type::header)
            m_state->setSelection(row.id);
    });
    m_area->addWidget(m_list);
    m_emptyHost = new QWidget;
    // refresh() casts this widget's layout to a QVBoxLayout without a check, so it has to exist,
    // with this type, before the first refresh.
    new QVBoxLayout(m_emptyHost);
    m_area->addWidget(m_emptyHost);
    column->addWidget(m_area, 1);

    outer->addWidget(m_column);
    m_dividers << divider(true);
    outer->addWidget(m_dividers.last());
    m_detailHost = new QStackedWidget;
    outer->addWidget(m_detailHost, 1);

    connect(m_state, &MacConversationsState::changed, this, &MacConversationsView::refresh);
    // A new selection changes no rows, so a repaint moves the shade and the model is not reloaded;
    // that also leaves the scroll position alone.
    connect(m_state, &MacConversationsState::selectionChanged, this, [this] {
        m_list->viewport()->update();
        refreshDetail();
    });
    connect(m_state, &MacConversationsState::composerChanged, this, &MacConversationsView::openSheet);
    connect(&AppTheme::shared(), &AppTheme::appearanceChanged, this, &MacConversationsView::refreshColors);
    refreshColors();
    refresh();
}

// Returns the captions of the add button's actions as text. The list is written out separately
// from the menu in build(), so a change to one has to be made in the other; both ask
// canCreateChannels at the moment of use.
QStringList MacConversationsView::addMenuEntries() const
{
    if (m_state->kind() == Kind::direct)
        return {QStringLiteral("Neuen Chat starten")};
    QStringList entries{QStringLiteral("Gruppe erstellen")};
    if (m_state->canCreateChannels())
        entries << QStringLiteral("Kanal erstellen");
    entries << QStringLiteral("Kanäle entdecken");
    return entries;
}

void MacConversationsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Listening starts with the first show, so a view that is built but not shown does not start
    // it. The flag keeps a later hide and show from starting it twice.
    if (!m_started) {
        m_started = true;
        m_state->startListening();
    }
}

void MacConversationsView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // At least as wide as the search field's placeholder needs, beside the
    // glass and inside the field's margins (12 outside, 10 inside, 16 for the
    // glass, 8 between, and the line edit's own margins, which with the
    // eliding of the placeholder take about 40).
    const int placeholder = m_search->fontMetrics().horizontalAdvance(m_search->placeholderText());
    const int least = std::max(250, placeholder + 2 * 12 + 2 * 10 + 16 + 8 + 40);
    // The column takes 30 percent of the width within limits. With a placeholder of 180 the least
    // is 180 + 108 = 288: a view 1000 wide gives 300, one 1400 wide gives 420, cut to 340. With a
    // placeholder of 260 the least is 368, above 340; the inner max lifts the upper limit too,
    // since std::clamp is undefined when the limits cross.
    m_column->setFixedWidth(std::clamp(int(width() * 0.3), least, std::max(least, 340)));
}

void MacConversationsView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        // refreshColors sets palettes itself; nothing else to follow.
    }
}

// Runs once from build() and again whenever the appearance changes. Palettes, style sheets and
// icons hold fixed colours, so each has to be set anew; a widget added to the view with a theme
// colour needs its line here.
void MacConversationsView::refreshColors()
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, AppTheme::background());
    pal.setColor(QPalette::Base, AppTheme::background());
    setAutoFillBackground(true);
    setPalette(pal);
    m_list->setStyleSheet(QStringLiteral("QListView { background: %1; border: none; }").arg(AppTheme::background().name()));
    for (QWidget* line : m_dividers) {
        QPalette lp = line->palette();
        lp.setColor(QPalette::Window, AppTheme::separator());
        line->setPalette(lp);
    }
    m_title->setStyleSheet(QStringLiteral("color: %1").arg(AppTheme::textDark().name()));
    // The selector with the object name limits the rounded background to the row itself; a bare
    // background rule would also reach the label and the button inside.
    m_searchRow->setStyleSheet(QStringLiteral("#conversationSearch { background: %1; border-radius: 10px; }"
                                              " QLineEdit { background: transparent; border: none; color: %2; }")
                                   .arg(AppTheme::surface().name(), AppTheme::textDark().name()));
    const qreal dpr = devicePixelRatioF();
    if (auto* glass = m_searchRow->findChild<QLabel*>(QStringLiteral("searchGlass")))
        glass->setPixmap(Icons::pixmap(QStringLiteral("magnifyingglass"), AppTheme::textSecondary(), 16, dpr));
    m_clear->setIcon(Icons::icon(QStringLiteral("xmark.circle.fill"), AppTheme::textSecondary()));
    m_action->setIcon(Icons::icon(m_state->kind() == Kind::direct ? QStringLiteral("square.and.pencil")
                                                                  : QStringLiteral("plus"),
                                  AppTheme::accent()));
    // The delegate reads the theme's colours while painting, so a repaint is enough for the rows.
    m_list->viewport()->update();
}

// Brings the whole view in line with the state after any change: the clear button, the rows, the
// list or the empty text, and at last the right side, since the change may also concern the open
// conversation.
void MacConversationsView::refresh()
{
    m_clear->setVisible(!m_state->search().isEmpty());
    m_model->reload();
    if (m_state->hasRows()) {
        m_area->setCurrentWidget(m_list);
    } else {
        const auto text = m_state->emptyText();
        const QString key = text.title + text.symbol;
        // The empty text is rebuilt just when its title or symbol differs from the one shown, so
        // repeated changes to an empty list do not replace the widget each time.
        if (!m_empty || m_empty->property("key").toString() != key) {
            delete m_empty;
            m_empty = new AppEmptyState(text.symbol, text.title, text.description);
            m_empty->setProperty("key", key);
            auto* layout = static_cast<QVBoxLayout*>(m_emptyHost->layout());
            layout->addStretch();
            layout->addWidget(m_empty, 0, Qt::AlignCenter);
            layout->addStretch();
            // Deleting the old widget removes its layout item but leaves its two stretches. After
            // a replacement the layout holds 2 + 3 = 5 items, and the two old ones are taken from
            // the front; on the first run there are just 3 and the loop is skipped.
            while (layout->count() > 3) {
                QLayoutItem* item = layout->takeAt(0);
                if (!item->widget())
                    delete item;
                if (layout->count() <= 3)
                    break;
            }
        }
        m_area->setCurrentWidget(m_emptyHost);
    }
    refreshDetail();
}

// Shows the selected conversation, or the placeholder when none is open. It runs after each change
// of the state, so it must leave an open conversation alone; otherwise a new message elsewhere
// could rebuild the room and lose what the user is typing.
void MacConversationsView::refreshDetail()
{
    const MacConversationsState::Detail detail = m_state->selectedConversation();
    // The type goes into the key so that a room and a channel with the same identity count as
    // different and the right widget is built.
    const QString identity = QString::number(int(detail.type)) + QLatin1Char(':') + detail.identity;
    if (m_detailWidget && identity == m_detailIdentity) {
        // The open room stays; its partner's name may have arrived since.
        if (auto* room = qobject_cast<ChatRoomView*>(m_detailWidget))
            room->state().setGroupName(detail.name);
        return;
    }
    QWidget* next = nullptr;
    switch (detail.type) {
    case MacConversationsState::Detail::Type::room:
        next = new ChatRoomView(detail.group.id.value_or(QString()), detail.name, detail.group.isDirect,
                                conversationRoomContext(m_state->environment()));
        break;
    case MacConversationsState::Detail::Type::channel:
        next = new LazyChannelChatView(detail.channel, m_state->environment());
        break;
    case MacConversationsState::Detail::Type::placeholder: {
        auto* pane = new QWidget;
        pane->setObjectName(QStringLiteral("conversationPlaceholder"));
        auto* layout = new QVBoxLayout(pane);
        layout->addStretch();
        layout->addWidget(new AppEmptyState(QStringLiteral("bubble.left.and.bubble.right"),
                                            QStringLiteral("Unterhaltung auswählen"),
                                            QStringLiteral("Wähle links einen Chat, eine Gruppe oder einen Kanal aus.")),
                          0, Qt::AlignCenter);
        layout->addStretch();
        next = pane;
        break;
    }
    }
    if (m_detailWidget) {
        m_detailHost->removeWidget(m_detailWidget);
        // deleteLater lets the old pane finish an event it may still be handling, which a direct
        // delete would not.
        m_detailWidget->deleteLater();
    }
    m_detailWidget = next;
    m_detailIdentity = identity;
    m_detailHost->addWidget(next);
    m_detailHost->setCurrentWidget(next);
}

// Creates the sheet for a composer and connects its result to the selection; showing it is left to
// openSheet. The returned sheet has no parent yet, and the caller also has to cope with a null
// result.
QWidget* MacConversationsView::buildSheet(MacConversationsState::Composer composer)
{
    const ConversationEnvironment& env = m_state->environment();
    // A created conversation is opened: selected once its sheet is done.
    QPointer<MacConversationsState> list(m_state);
    // Makes the handler for one kind of conversation: with the prefix "group:", a created id "a1"
    // selects "group:a1". An empty id selects nothing, and the guarded pointer covers a state that
    // is already gone.
    const auto opener = [list](const QString& prefix) {
        return [list, prefix](const QString& id) {
            if (list && !id.isEmpty())
                list->setSelection(prefix + id);
        };
    };
    switch (composer) {
    case MacConversationsState::Composer::chat: {
        auto profile = env.profile;
        // The view takes the state by reference, so the state has to be made first and can be
        // given to the sheet as a child just afterwards; from then on it is deleted with the
        // sheet. The profile function is copied, so the lambda does not depend on env.
        auto* state = new NewChatState(m_state->database(), [profile] { return profile(); });
        auto* sheet = new NewChatView(*state);
        state->setParent(sheet);
        connect(state, &NewChatState::finished, m_state,
                [state, open = opener(QStringLiteral("group:"))] { open(state->createdId()); });
        return sheet;
    }
    case MacConversationsState::Composer::group: {
        CreateGroupView* sheet = MacSheets::createGroup(env);
        CreateGroupState* state = &sheet->state();
        // The captured state is also the sender, so it is alive when the handler runs. The id is
        // read at that point because it does not exist when the sheet is built.
        connect(state, &CreateGroupState::finished, m_state,
                [state, open = opener(QStringLiteral("group:"))] { open(state->createdId()); });
        return sheet;
    }
    case MacConversationsState::Composer::channel: {
        const auto church = m_state->churchId();
        const QString uid = m_state->uid();
        // A channel needs both a congregation and an account. Without either, an empty sheet is
        // returned instead of null, so openSheet handles it like any other.
        if (!church || uid.isEmpty())
            return MacSheets::emptySheet();
        CreateChannelView* sheet = MacSheets::createChannel(*church, uid, env);
        CreateChannelState* state = &sheet->state();
        connect(state, &CreateChannelState::finished, m_state,
                [state, open = opener(QStringLiteral("channel:"))] { open(state->createdId()); });
        return sheet;
    }
    case MacConversationsState::Composer::discovery:
        return MacSheets::channelDiscovery(env);
    }
    return nullptr;
}

// Follows the composer in the state: a value opens a sheet, no value closes the open one. The view
// and the state must agree in both directions, so closing the sheet by hand also clears the
// composer, through the destroyed connection below.
void MacConversationsView::openSheet()
{
    const auto composer = m_state->composer();
    if (!composer) {
        if (m_sheet)
            m_sheet->close();
        return;
    }
    // One sheet at a time: while one is open, a further request builds nothing.
    if (m_sheet)
        return;
    QWidget* sheet = buildSheet(*composer);
    if (!sheet) {
        // Without a sheet nothing would ever report destroyed, so the composer is cleared here;
        // otherwise the state would go on asking for a sheet that is not there.
        m_state->setComposer(std::nullopt);
        return;
    }
    // The Qt::Dialog flag keeps the sheet a window of its own; with a parent alone it would become
    // a child widget drawn inside the view.
    sheet->setParent(this, Qt::Dialog);
    // Closing must delete the sheet, not just hide it: its destroyed signal clears the composer,
    // and m_sheet has to be free before the next sheet can open.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    applyDesktopSheetSize(sheet, 640, 680);
    m_sheet = sheet;
    connect(sheet, &QObject::destroyed, m_state, [state = m_state] { state->setComposer(std::nullopt); });
    if (auto* dialog = qobject_cast<QDialog*>(sheet))
        connect(dialog, &QDialog::finished, dialog, &QWidget::close);
    // With m_presentsSheets off the sheet is built, wired and kept in m_sheet but not shown.
    if (m_presentsSheets) {
        sheet->setWindowModality(Qt::WindowModal);
        sheet->show();
    }
}
