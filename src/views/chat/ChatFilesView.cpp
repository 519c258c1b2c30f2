/*
 * Shows the shared files of a group on top of ChatFilesState, which holds the rights, rows, folder
 * path and pending actions. Clicks, menus and dialogs call into the state, and its signals come
 * back here: changed leads to refresh(), itemsChanged refills the list model first. The state
 * listens for data only while the view is visible. Dialogs are opened without blocking and noted
 * in m_openDialogs, so closeEverything() can shut them when the state asks for it or the view goes
 * away.
 */
#include "views/chat/ChatFilesView.h"

#include "core/theme/ActionText.h"
#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "services/FileClipboardManager.h"
#include "views/chat/AttachmentOpener.h"
#include "views/chat/ChatSheetChrome.h"
#include "views/components/AppEmptyState.h"
#include "views/components/Controls.h"

#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

// --- Model -----------------------------------------------------------------------------------

ChatFilesListModel::ChatFilesListModel(ChatFilesState& state, QObject* parent)
    : QAbstractListModel(parent)
    , m_state(state)
{
    // Fills the rows at once, so a state that already has items shows them without waiting for a
    // signal.
    reload();
}

// Takes a copy of the state's items, so rows stay fixed between two reloads even if the state
// moves on. The reset makes the views drop their indexes; a row number from before a reload may
// mean another file afterwards.
void ChatFilesListModel::reload()
{
    beginResetModel();
    m_rows = m_state.items();
    endResetModel();
}

int ChatFilesListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ChatFilesListModel::data(const QModelIndex& index, int role) const
{
    // Views can ask with an index from before a reload, hence the check against the current size.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const SharedFileItem& item = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return item.name;
    // An item without an id gives an empty string.
    case Qt::UserRole: return item.id.value_or(QString());
    default: return {};
    }
}

Qt::ItemFlags ChatFilesListModel::flags(const QModelIndex& index) const
{
    // The free area of the list has an invalid index and no flags, so nothing can be dropped
    // there.
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    // Files can be dragged, but only folders take a drop.
    if (m_rows[index.row()].isFolder())
        flags |= Qt::ItemIsDropEnabled;
    return flags;
}

QStringList ChatFilesListModel::mimeTypes() const
{
    return {QString::fromLatin1(mimeType)};
}

QMimeData* ChatFilesListModel::mimeData(const QModelIndexList& indexes) const
{
    // Returning null keeps the view from starting a drag.
    if (indexes.isEmpty() || !indexes.first().isValid())
        return nullptr;
    auto* data = new QMimeData;
    // The id of the first dragged row travels as plain text, and dropMimeData() reads it back from
    // there. Further rows are left out. The caller takes over the returned object.
    data->setText(m_rows[indexes.first().row()].id.value_or(QString()));
    return data;
}

bool ChatFilesListModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                         const QModelIndex& parent) const
{
    // parent is the row under the pointer. A place between two rows has no valid parent and is
    // refused, as is a file row.
    return data && data->hasText() && parent.isValid() && parent.row() < m_rows.size()
        && m_rows[parent.row()].isFolder();
}

bool ChatFilesListModel::dropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex& parent)
{
    // The list may have been reloaded between hovering and letting go, so the bounds are checked
    // again before m_rows is read.
    if (!data || !data->hasText() || !parent.isValid() || parent.row() >= m_rows.size())
        return false;
    // The row stays where it is in this model; the listener moves it.
    m_state.acceptDrop({data->text()}, m_rows[parent.row()]);
    // False leaves the drop unaccepted, so the view does not finish the move by removing the
    // dragged row itself.
    return false;
}

// --- Rows ------------------------------------------------------------------------------------

namespace {

// Paints a file or folder row from the item itself instead of through data() roles. It looks the
// item up by row number in the model it was given, so the list has to show exactly that model,
// without a sorting or filtering proxy, and the model has to outlive the delegate.
class FileRowDelegate : public QStyledItemDelegate {
public:
    FileRowDelegate(ChatFilesListModel& model, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_model(model)
    {
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // A fixed height, which the list's uniform item sizes depend on.
        return {option.rect.width(), 58};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const SharedFileItem& item = m_model.item(index.row());
        const QRect r = option.rect;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        QColor fill = AppTheme::background();
        if (option.state & QStyle::State_MouseOver)
            fill = AppTheme::surface();
        p->fillRect(r, fill);
        const qreal dpr = p->device()->devicePixelRatioF();
        const QString symbol = item.isFolder() ? QStringLiteral("folder.fill") : ChatFilesState::iconForFile(item.name);
        p->drawPixmap(QRect(r.left() + 16, r.center().y() - 13, 26, 26),
                      Icons::pixmap(symbol, AppTheme::accent(), 26, dpr));
        // Text starts at 16 + 26 + 12 = 54: margin, symbol, gap.
        const int x = r.left() + 16 + 26 + 12;
        // Folders give up 20 more pixels for the arrow. In a row from 0 to 399 a file name may
        // reach 383 and a folder name 363; the arrow starts at 399 - 16 - 12 = 371, which leaves 8
        // between them.
        const int right = r.right() - 16 - (item.isFolder() ? 20 : 0);
        const QFont nameFont = Typography::font(TextStyle::Body);
        const QFont sizeFont = Typography::font(TextStyle::Caption);
        const QFontMetrics nm(nameFont);
        const QFontMetrics sm(sizeFont);
        const bool hasSize = !item.isFolder() && item.size.has_value();
        // The height of what is really drawn, so a name without a size sits in the middle. With
        // heights of 20 and 15 the block is 20 + 2 + 15 = 37, without a size 20. Folders show no
        // size even if the item has one.
        const int total = nm.height() + (hasSize ? 2 + sm.height() : 0);
        int y = r.center().y() - total / 2;
        p->setFont(nameFont);
        p->setPen(AppTheme::textDark());
        p->drawText(QRect(x, y, right - x, nm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    nm.elidedText(item.name, Qt::ElideMiddle, right - x));
        if (hasSize) {
            y += nm.height() + 2;
            p->setFont(sizeFont);
            p->setPen(AppTheme::textSecondary());
            p->drawText(QRect(x, y, right - x, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        ChatFilesState::sizeText(*item.size));
        }
        if (item.isFolder()) {
            p->drawPixmap(QRect(r.right() - 16 - 12, r.center().y() - 6, 12, 12),
                          Icons::pixmap(QStringLiteral("chevron.right"), AppTheme::textSecondary(), 12, dpr));
        }
        p->setPen(AppTheme::separator());
        // The line starts at the text, not under the symbol.
        p->drawLine(x, r.bottom(), r.right(), r.bottom());
        p->restore();
    }

private:
    ChatFilesListModel& m_model;
};

QPushButton* flatButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// --- Screen ----------------------------------------------------------------------------------

ChatFilesView::ChatFilesView(ChatFilesState& state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    auto* outer = ChatSheetChrome::column(this);
    outer->setSpacing(0);

    // The order of adding counts: refresh() picks page 0 for no access and page 1 for the area by
    // number.
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages, 1);

    // Page 0: no access.
    auto* denied = new QWidget(m_pages);
    auto* deniedLayout = new QVBoxLayout(denied);
    deniedLayout->addStretch();
    auto* lock = new QLabel(denied);
    lock->setPixmap(Icons::pixmap(QStringLiteral("lock.fill"), AppTheme::textSecondary(), 36, devicePixelRatioF()));
    lock->setAlignment(Qt::AlignCenter);
    deniedLayout->addWidget(lock);
    auto* deniedTitle = makeLabel(QStringLiteral("Kein Zugriff auf Dateien"), Typography::font(TextStyle::Headline),
                                  TextRole::Primary, denied);
    deniedTitle->setAlignment(Qt::AlignCenter);
    deniedLayout->addWidget(deniedTitle);
    auto* deniedText = makeLabel(QStringLiteral("Du hast keine Berechtigung, Dateien in diesem Bereich zu sehen."),
                                 Typography::font(TextStyle::Caption), TextRole::Secondary, denied);
    deniedText->setAlignment(Qt::AlignCenter);
    deniedText->setWordWrap(true);
    deniedLayout->addWidget(deniedText);
    deniedLayout->addStretch();
    deniedLayout->setSpacing(12);
    deniedLayout->setContentsMargins(24, 24, 24, 24);
    m_pages->addWidget(denied);

    // Page 1: the area.
    auto* area = new QWidget(m_pages);
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* crumbScroll = new QScrollArea(area);
    crumbScroll->setWidgetResizable(true);
    crumbScroll->setFrameShape(QFrame::NoFrame);
    // Both bars are off because a visible one would take its space out of the strip's fixed 40
    // pixels.
    crumbScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    crumbScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The selector reaches past the scroll area to its viewport and the widget inside, which would
    // otherwise keep their own background.
    crumbScroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: %1; }")
                                   .arg(AppTheme::surface().name()));
    m_crumbs = new QWidget(crumbScroll);
    m_crumbRow = new QHBoxLayout(m_crumbs);
    m_crumbRow->setContentsMargins(16, 10, 16, 10);
    m_crumbRow->setSpacing(4);
    crumbScroll->setWidget(m_crumbs);
    crumbScroll->setFixedHeight(40);
    column->addWidget(crumbScroll);

    // Paste bar.
    m_pasteBar = new QWidget(area);
    auto* pasteOuter = new QHBoxLayout(m_pasteBar);
    pasteOuter->setContentsMargins(16, 6, 16, 6);
    auto* pasteCard = new AppCard(m_pasteBar);
    pasteCard->setCornerRadius(14);
    pasteCard->setFill([] { return AppTheme::withOpacity(AppTheme::accent(), 0.12); });
    auto* pasteRow = new QHBoxLayout(pasteCard);
    pasteRow->setContentsMargins(14, 10, 14, 10);
    pasteRow->setSpacing(12);
    auto* pasteIcon = new QLabel(pasteCard);
    pasteIcon->setPixmap(Icons::pixmap(QStringLiteral("doc.on.doc.fill"), AppTheme::accent(), 18, devicePixelRatioF()));
    pasteRow->addWidget(pasteIcon);
    auto* pasteText = new QVBoxLayout;
    pasteText->setSpacing(2);
    pasteText->addWidget(makeLabel(QStringLiteral("Kopiert:"), Typography::font(TextStyle::Caption2),
                                   TextRole::Secondary, pasteCard));
    // Stays empty until refresh() puts in the name of the copied item.
    m_pasteName = makeLabel(QString(), Typography::font(TextStyle::Subheadline, QFont::DemiBold), TextRole::Primary,
                            pasteCard);
    pasteText->addWidget(m_pasteName);
    pasteRow->addLayout(pasteText, 1);
    auto* paste = new PillButton(QStringLiteral("Einfügen"), [] { return QColor(Qt::white); },
                                 [] { return AppTheme::accent(); }, pasteCard);
    paste->setIcon(Icons::icon(QStringLiteral("doc.on.clipboard.fill"), Qt::white));
    paste->setObjectName(QStringLiteral("pasteButton"));
    connect(paste, &QPushButton::clicked, &m_state, &ChatFilesState::pasteCopiedItem);
    pasteRow->addWidget(paste);
    auto* closePaste = flatButton(QString(), pasteCard);
    closePaste->setIcon(Icons::icon(QStringLiteral("xmark.circle.fill"), AppTheme::textSecondary()));
    closePaste->setIconSize(QSize(22, 22));
    closePaste->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    closePaste->setAccessibleName(QStringLiteral("Zwischenablage leeren"));
    // Just empties the clipboard. The bar follows through the copiedItemChanged connection further
    // down.
    connect(closePaste, &QPushButton::clicked, this, [this] { m_state.clipboard().clear(); });
    pasteRow->addWidget(closePaste);
    pasteOuter->addWidget(pasteCard);
    column->addWidget(m_pasteBar);

    // Content: list or empty state.
    m_content = new QStackedWidget(area);
    m_model = new ChatFilesListModel(m_state, this);
    m_list = new QListView(m_content);
    m_list->setModel(m_model);
    // The delegate gets the same model object that the list shows, as it needs.
    m_list->setItemDelegate(new FileRowDelegate(*m_model, m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // Move events then arrive without a pressed button as well.
    m_list->setMouseTracking(true);
    m_list->setUniformItemSizes(true);
    m_list->setDragEnabled(true);
    m_list->setAcceptDrops(true);
    m_list->setDropIndicatorShown(false);
    m_list->setDragDropMode(QAbstractItemView::DragDrop);
    // A drag inside the list means moving, without a modifier key being held.
    m_list->setDefaultDropAction(Qt::MoveAction);
    // Without this policy the list would not emit customContextMenuRequested and showMenu() would
    // not run.
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QListView::clicked, this, &ChatFilesView::activate);
    connect(m_list, &QListView::customContextMenuRequested, this, &ChatFilesView::showMenu);
    m_content->addWidget(m_list);
    auto* empty = new QWidget(m_content);
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch();
    auto* folderIcon = new QLabel(empty);
    folderIcon->setPixmap(Icons::pixmap(QStringLiteral("folder"), AppTheme::textSecondary(), 40, devicePixelRatioF()));
    folderIcon->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(folderIcon);
    auto* emptyTitle = makeLabel(QStringLiteral("Noch keine Dateien"), Typography::font(TextStyle::Body),
                                 TextRole::Secondary, empty);
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyTitle);
    // Kept as a member because refresh() hides the hint from those who may not write.
    m_emptyHint = makeLabel(QStringLiteral("Lade Dateien hoch oder erstelle einen Ordner."),
                            Typography::font(TextStyle::Caption), TextRole::Secondary, empty);
    m_emptyHint->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(m_emptyHint);
    emptyLayout->addStretch();
    emptyLayout->setSpacing(12);
    m_content->addWidget(empty);
    column->addWidget(m_content, 1);

    // Action bar.
    m_actionBar = new QWidget(area);
    // A plain QWidget does not paint a background by itself; this makes it fill with the Window
    // colour set below.
    m_actionBar->setAutoFillBackground(true);
    QPalette barPalette = m_actionBar->palette();
    barPalette.setColor(QPalette::Window, AppTheme::surface());
    m_actionBar->setPalette(barPalette);
    auto* actions = new QHBoxLayout(m_actionBar);
    actions->setContentsMargins(16, 12, 16, 12);
    actions->setSpacing(12);
    auto* folderButton = new AppButton(QStringLiteral("Ordner"), false, m_actionBar);
    folderButton->setSymbol(QStringLiteral("folder.badge.plus"));
    connect(folderButton, &QPushButton::clicked, this, &ChatFilesView::showCreateFolder);
    actions->addWidget(folderButton, 1);
    m_uploadButton = new AppButton(QStringLiteral("Hochladen"), true, m_actionBar);
    m_uploadButton->setSymbol(QStringLiteral("arrow.up.doc"));
    connect(m_uploadButton, &QPushButton::clicked, this, &ChatFilesView::showFileImporter);
    actions->addWidget(m_uploadButton, 1);
    column->addWidget(m_actionBar);
    m_pages->addWidget(area);

    // Upload and error lines show with or without access.
    m_uploadLine = new QWidget(this);
    auto* uploadRow = new QHBoxLayout(m_uploadLine);
    uploadRow->setContentsMargins(16, 8, 16, 8);
    auto* busy = new QProgressBar(m_uploadLine);
    // An empty range turns the bar into a busy animation, as no progress figure is available here.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(80);
    uploadRow->addWidget(busy);
    uploadRow->addWidget(makeLabel(QStringLiteral("Wird hochgeladen…"), Typography::font(TextStyle::Subheadline),
                                   TextRole::Secondary, m_uploadLine));
    uploadRow->addStretch();
    outer->addWidget(m_uploadLine);
    m_error = makeLabel(QString(), Typography::font(TextStyle::Caption), TextRole::Primary, this);
    m_error->setWordWrap(true);
    m_error->setContentsMargins(16, 4, 16, 8);
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::system(SystemColor::Red).name()));
    outer->addWidget(m_error);

    // A plain change updates visibility, texts and path but leaves the rows alone, so the list
    // keeps its position.
    connect(&m_state, &ChatFilesState::changed, this, &ChatFilesView::refresh);
    // Rows are refilled before refresh() chooses between list and empty state, so the list does
    // not come up with the old rows.
    connect(&m_state, &ChatFilesState::itemsChanged, this, [this] {
        m_model->reload();
        refresh();
    });
    connect(&m_state, &ChatFilesState::closeAll, this, &ChatFilesView::closeEverything);
    connect(&m_state, &ChatFilesState::previewRequested, this, &ChatFilesView::openPreview);
    // The clipboard has its own signal, so the paste bar follows it even when the state reports no
    // change.
    connect(&m_state.clipboard(), &FileClipboardManager::copiedItemChanged, this, &ChatFilesView::refresh);
    // Sets the first visible state; until here every bar and line would show.
    refresh();
}

// Dialogs are closed here, while the members and connections of this class still exist, and not
// later by QWidget's destructor.
ChatFilesView::~ChatFilesView()
{
    closeEverything();
}

// Listening is tied to being visible: switching to another tab hides the view and stops it, coming
// back starts it again through the same state.
void ChatFilesView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_state.startListening();
}

void ChatFilesView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_state.stopListening();
}

// Derives everything that depends on rights, upload, clipboard or error from the state in one
// place. It keeps no history, so it may run any number of times and in any order with the signals.
void ChatFilesView::refresh()
{
    const bool readable = m_state.canReadFiles();
    const bool writable = m_state.canWriteFiles();
    m_pages->setCurrentIndex(readable ? 1 : 0);
    rebuildBreadcrumb();
    // Read access is checked here on top of the state's own rule for the bar.
    m_pasteBar->setVisible(readable && m_state.showsPasteBar());
    const auto& copied = m_state.clipboard().copiedItem();
    // "Datei" stands in as long as nothing is copied.
    m_pasteName->setText(copied ? copied->name : QStringLiteral("Datei"));
    // The condition groups as (has items or is uploading) ? 0 : 1. During an upload into an empty
    // folder the list page therefore shows, and "Noch keine Dateien" does not appear beside the
    // upload line.
    m_content->setCurrentIndex(!m_state.items().isEmpty() || m_state.isUploading() ? 0 : 1);
    m_emptyHint->setVisible(writable);
    m_actionBar->setVisible(writable);
    // A running upload blocks the button, so a second one cannot be started from here.
    m_uploadButton->setEnabled(!m_state.isUploading());
    m_uploadLine->setVisible(m_state.isUploading());
    m_error->setVisible(m_state.errorMessage().has_value());
    m_error->setText(m_state.errorMessage().value_or(QString()));
}

void ChatFilesView::rebuildBreadcrumb()
{
    // refresh() runs on every change, but the row is rebuilt only for a new path. The flag covers
    // the first run, when an empty path in the state would equal the still empty m_shownPath and
    // the row would never be set up.
    if (m_shownPathValid && m_shownPath == m_state.folderPath())
        return;
    m_shownPath = m_state.folderPath();
    m_shownPathValid = true;
    // takeAt() hands over the layout item but does not delete it or its widget, so both go here.
    // The stretch at the end has no widget, and deleting a null pointer does nothing.
    while (QLayoutItem* item = m_crumbRow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const int count = int(m_shownPath.size());
    for (int i = 0; i < count; ++i) {
        // Arrows stand between folders: a path of three gets three buttons and two arrows.
        if (i > 0) {
            auto* chevron = new QLabel(m_crumbs);
            chevron->setPixmap(Icons::pixmap(QStringLiteral("chevron.right"), AppTheme::textSecondary(), 10,
                                             devicePixelRatioF()));
            m_crumbRow->addWidget(chevron);
        }
        // Button texts treat "&" as a shortcut mark, so the folder name goes through
        // ActionText::escaped first.
        auto* crumb = flatButton(ActionText::escaped(m_shownPath[i].name), m_crumbs);
        crumb->setFont(Typography::font(TextStyle::Caption, QFont::Bold));
        // The last crumb is the folder being shown and is set in the text colour; those before it
        // use the accent colour of links.
        const QColor color = i == count - 1 ? AppTheme::textDark() : AppTheme::accent();
        crumb->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; padding: 0 2px; }")
                                 .arg(color.name()));
        // i is captured by value and is the position in the path. It stays right because a changed
        // path replaces the buttons.
        connect(crumb, &QPushButton::clicked, this, [this, i] { m_state.navigateToFolder(i); });
        m_crumbRow->addWidget(crumb);
    }
    m_crumbRow->addStretch();
}

void ChatFilesView::activate(const QModelIndex& index)
{
    if (!index.isValid() || !m_state.canReadFiles())
        return;
    // A copy, since opening a folder can reload the model and replace the rows while the call is
    // still running.
    const SharedFileItem item = m_model->item(index.row());
    if (item.isFolder())
        m_state.openFolder(item);
    else
        m_state.openFile(item);
}

void ChatFilesView::showMenu(const QPoint& position)
{
    // The position is in viewport coordinates, which indexAt() expects; the popup call below maps
    // it from the viewport for the same reason. Empty space has no row and gets no menu.
    const QModelIndex index = m_list->indexAt(position);
    if (!index.isValid())
        return;
    // Copied into the menu actions, which run after this method has returned and perhaps after a
    // reload.
    const SharedFileItem item = m_model->item(index.row());
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The state decides which actions an item offers and in which order; the loop only gives them
    // a symbol, a text and a handler.
    for (FileMenuAction action : m_state.menuActions(item)) {
        switch (action) {
        case FileMenuAction::copy:
            menu->addAction(Icons::icon(QStringLiteral("doc.on.doc"), AppTheme::textDark()), QStringLiteral("Kopieren"),
                            this, [this, item] { m_state.copy(item); });
            break;
        case FileMenuAction::rename:
            menu->addAction(Icons::icon(QStringLiteral("pencil"), AppTheme::textDark()), QStringLiteral("Umbenennen"),
                            this, [this, item] { showRename(item); });
            break;
        case FileMenuAction::move:
            menu->addAction(Icons::icon(QStringLiteral("folder"), AppTheme::textDark()), QStringLiteral("Verschieben"),
                            this, [this, item] { showMoveSheet(item); });
            break;
        case FileMenuAction::remove:
            menu->addAction(Icons::icon(QStringLiteral("trash"), AppTheme::system(SystemColor::Red)),
                            QStringLiteral("Löschen"), this, [this, item] { showDelete(item); });
            break;
        }
    }
    menu->popup(m_list->viewport()->mapToGlobal(position));
}

// The name lives in the state, not in the dialog: every edit is written there, and createFolder()
// takes no argument because it finds the name in place. The signals are connected after the text
// is set, so filling the field does not write back.
void ChatFilesView::showCreateFolder()
{
    auto* dialog = new QInputDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Neuer Ordner"));
    dialog->setLabelText(QStringLiteral("Neuer Ordner"));
    dialog->setTextValue(m_state.newFolderName());
    dialog->setOkButtonText(QStringLiteral("Erstellen"));
    dialog->setCancelButtonText(QStringLiteral("Abbrechen"));
    // The field is an inner child of QInputDialog and is found by type. If there were none, the
    // placeholder would be missing and the rest would still work.
    if (auto* edit = dialog->findChild<QLineEdit*>())
        edit->setPlaceholderText(QStringLiteral("Ordnername"));
    connect(dialog, &QInputDialog::textValueChanged, &m_state, &ChatFilesState::setNewFolderName);
    connect(dialog, &QInputDialog::accepted, &m_state, &ChatFilesState::createFolder);
    // Cancelling clears the name, so the next dialog does not open with the abandoned one.
    connect(dialog, &QInputDialog::rejected, this, [this] { m_state.setNewFolderName(QString()); });
    m_openDialogs << dialog;
    dialog->open();
}

void ChatFilesView::showRename(const SharedFileItem& item)
{
    // Has to come first: the dialog takes its text from renamedItemName(), and
    // renameSelectedItem() works on the item noted here.
    m_state.beginRename(item);
    auto* dialog = new QInputDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Umbenennen"));
    dialog->setLabelText(QStringLiteral("Gib einen neuen Namen ein."));
    dialog->setTextValue(m_state.renamedItemName());
    dialog->setOkButtonText(QStringLiteral("Speichern"));
    dialog->setCancelButtonText(QStringLiteral("Abbrechen"));
    if (auto* edit = dialog->findChild<QLineEdit*>())
        edit->setPlaceholderText(QStringLiteral("Name"));
    connect(dialog, &QInputDialog::textValueChanged, &m_state, &ChatFilesState::setRenamedItemName);
    connect(dialog, &QInputDialog::accepted, &m_state, &ChatFilesState::renameSelectedItem);
    // Closing the dialog by other means than "Speichern" rejects it and drops the noted item.
    connect(dialog, &QInputDialog::rejected, &m_state, &ChatFilesState::cancelRename);
    m_openDialogs << dialog;
    dialog->open();
}

void ChatFilesView::showDelete(const SharedFileItem& item)
{
    // Notes the item for deleteSelectedItem(), which is called without one.
    m_state.requestDelete(item);
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Datei oder Ordner löschen?"),
                                QStringLiteral("Ordner können nur gelöscht werden, wenn sie leer sind."),
                                QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto* confirm = box->addButton(QStringLiteral("Löschen"), QMessageBox::DestructiveRole);
    auto* cancel = box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    // "Abbrechen" is the default, so a hasty Return does not delete.
    box->setDefaultButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* button) {
        if (button == confirm)
            m_state.deleteSelectedItem();
        else
            m_state.cancelDelete();
    });
    // Covers a close without a click on a button, as closeEverything() does. After "Abbrechen"
    // both connections may call cancelDelete().
    connect(box, &QMessageBox::rejected, &m_state, &ChatFilesState::cancelDelete);
    m_openDialogs << box;
    box->open();
}

void ChatFilesView::showMoveSheet(const SharedFileItem& item)
{
    // Must run before the changed connection below exists, because that one closes the sheet as
    // soon as itemToMove() is empty.
    m_state.requestMove(item);
    auto* sheet = new QDialog(this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(QStringLiteral("Verschieben nach"));
    applyDesktopSheetSize(sheet, 420, 520);
    auto* layout = new QVBoxLayout(sheet);
    auto* header = new QHBoxLayout;
    auto* cancel = flatButton(QStringLiteral("Abbrechen"), sheet);
    cancel->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; }")
                              .arg(AppTheme::accent().name()));
    connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    header->addWidget(cancel);
    header->addStretch();
    header->addWidget(makeLabel(QStringLiteral("Verschieben nach"), Typography::font(TextStyle::Headline)));
    header->addStretch();
    // As wide as the button on the left, so the title sits in the middle of the sheet.
    header->addSpacing(cancel->sizeHint().width());
    layout->addLayout(header);

    // Rows are laid out by position: 0 is the top level, 1 the heading, and destinations start at
    // 2. The click handler counts on this, so a further row above them means changing its offset
    // too.
    auto* model = new QStandardItemModel(sheet);
    auto* root = new QStandardItem(Icons::icon(QStringLiteral("folder"), AppTheme::accent()), ChatFilesState::rootName);
    root->setEditable(false);
    model->appendRow(root);
    auto* section = new QStandardItem(QStringLiteral("Ordner"));
    // A heading without flags cannot be selected.
    section->setFlags(Qt::NoItemFlags);
    section->setFont(Typography::font(TextStyle::Caption, QFont::DemiBold));
    model->appendRow(section);
    const QList<SharedFileItem> destinations = m_state.moveDestinations(item);
    for (const SharedFileItem& folder : destinations) {
        auto* row = new QStandardItem(Icons::icon(QStringLiteral("folder.fill"), AppTheme::accent()), folder.name);
        row->setEditable(false);
        row->setData(folder.id.value_or(QString()), Qt::UserRole);
        // The folder the item already lies in stays in the list but is greyed out.
        if (ChatFilesState::isCurrentParent(item, folder.id))
            row->setEnabled(false);
        model->appendRow(row);
    }
    auto* list = new QListView(sheet);
    list->setModel(model);
    list->setFrameShape(QFrame::NoFrame);
    list->setSpacing(4);
    // Row 5 means destinations[3], and row 1, the heading, does nothing. The list is captured by
    // value, so the offsets still match the rows shown when the state's items change meanwhile. A
    // move to the top level passes no folder id. The sheet stays open after the click and waits
    // for the state.
    connect(list, &QListView::clicked, this, [this, item, destinations](const QModelIndex& index) {
        if (index.row() == 0)
            m_state.move(item, std::nullopt);
        else if (index.row() >= 2 && index.row() - 2 < destinations.size())
            m_state.move(item, destinations[index.row() - 2].id);
    });
    layout->addWidget(list, 1);
    connect(sheet, &QDialog::rejected, &m_state, &ChatFilesState::cancelMove);
    // Closes once the write came back (the state clears its entry then).
    connect(&m_state, &ChatFilesState::changed, sheet, [this, sheet] {
        // changed comes for other reasons too, so the sheet stays while an item is still waiting.
        // accept() instead of reject() keeps cancelMove() out of a move that is finished. With the
        // sheet as context the connection ends together with it.
        if (!m_state.itemToMove())
            sheet->accept();
    });
    m_moveSheet = sheet;
    m_openDialogs << sheet;
    sheet->open();
}

void ChatFilesView::showFileImporter()
{
    auto* dialog = new QFileDialog(this, QStringLiteral("Datei hochladen"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // One existing file per dialog, although the signal hands over a list. Nothing is noted in the
    // state beforehand, so cancelling needs no handler.
    dialog->setFileMode(QFileDialog::ExistingFile);
    connect(dialog, &QFileDialog::filesSelected, &m_state, &ChatFilesState::handleUpload);
    m_openDialogs << dialog;
    dialog->open();
}

void ChatFilesView::openPreview()
{
    const auto& preview = m_state.activePreview();
    // The signal carries no data; the preview is read from the state and may be gone by now.
    if (!preview)
        return;
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(preview->fileName);
    applyDesktopSheetSize(dialog, 760, 820);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(makeChatFileViewer(dialog, preview->urlString, preview->fileName, preview->isPdf));
    // finished comes for accepting as well as rejecting, so one connection clears the preview
    // however the dialog ends.
    connect(dialog, &QDialog::finished, &m_state, &ChatFilesState::closePreview);
    m_openDialogs << dialog;
    dialog->open();
}

void ChatFilesView::closeEverything()
{
    // Dialogs delete themselves on closing, and entries of those already gone are null here thanks
    // to QPointer. The others are closed as if by the user, so their reject handlers run and
    // pending renames, moves or deletions are cancelled in the state.
    for (const QPointer<QWidget>& dialog : std::as_const(m_openDialogs)) {
        if (dialog)
            dialog->close();
    }
    m_openDialogs.clear();
}
