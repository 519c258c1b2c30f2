/*
 * Lets the user pick one channel in a dialog that is either compact or expanded to full height
 * with a search field. The sheet keeps no search text, expansion flag or choice of its own: clicks
 * and typing go to the picker state, and the state's signals bring the sheet to redraw, resize or
 * close. A redraw copies the filtered channels into the list model, whose roles the delegate reads
 * to paint each row. Building the sheet does not start loading, so its owner has to call load() as
 * well. A choice leaves through channelChosen, after which the dialog accepts.
 */
#include "views/feed/ChannelPickerSheet.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/components/Controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

// --- Model ---------------------------------------------------------------------

ChannelPickerListModel::ChannelPickerListModel(ChannelPickerState* state, QObject* parent)
    : QAbstractListModel(parent)
    , m_state(state)
{
}

// The list is flat, so a valid parent, which would be a row, has no children.
int ChannelPickerListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ChannelPickerListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Channel& channel = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return channel.name;
    case DescriptionRole:
        return channel.description;
    case SelectedRole:
        // Asked of the state on each call and not stored with the row, so a changed choice shows
        // as soon as the row is painted again.
        return m_state->isSelected(channel);
    case InitialRole:
        // An empty name gives an empty string here, and the disc then stays blank.
        return channel.name.left(1).toUpper();
    default:
        return {};
    }
}

// Replaces all rows at once. The assignment must stay between the two reset calls, because the
// view drops its old indexes there and asks for row count and heights anew.
void ChannelPickerListModel::reload()
{
    beginResetModel();
    m_rows = m_state->filteredChannels();
    endResetModel();
}

// --- Delegate -------------------------------------------------------------------

QSize ChannelPickerDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool described = !index.data(ChannelPickerListModel::DescriptionRole).toString().isEmpty();
    // The taller row leaves room for the name and two caption lines laid out in paint(); a change
    // to either height has to be matched there.
    return {option.rect.width(), described ? 66 : 52};
}

void ChannelPickerDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // Content is inset by 16 on both sides, while the hover fill below uses the full row width.
    const QRect r = option.rect.adjusted(16, 0, -16, 0);
    if (option.state & QStyle::State_MouseOver)
        p->fillRect(option.rect, AppTheme::withOpacity(AppTheme::accent(), 0.06));

    // The logo's place: a grey disc with the name's first letter.
    const QRect logo(r.left(), r.center().y() - 16, 32, 32);
    p->setPen(Qt::NoPen);
    p->setBrush(AppTheme::system(SystemColor::Gray5));
    p->drawEllipse(logo);
    p->setPen(AppTheme::system(SystemColor::Gray));
    p->setFont(Typography::systemFont(14, QFont::Bold));
    p->drawText(logo, Qt::AlignCenter, index.data(ChannelPickerListModel::InitialRole).toString());

    const bool selected = index.data(ChannelPickerListModel::SelectedRole).toBool();
    // A selected row gives up 28 pixels on the right: 18 for the check mark and 10 as a gap, so
    // long names are cut before they reach it.
    const int right = r.right() - (selected ? 28 : 0);
    const QString name = index.data(Qt::DisplayRole).toString();
    const QString description = index.data(ChannelPickerListModel::DescriptionRole).toString();
    const QFont nameFont = Typography::font(TextStyle::Body);
    const QFont captionFont = Typography::font(TextStyle::Caption);
    // QRect::right() is the last pixel inside the rectangle, so 13 leaves a gap of 12. With the
    // disc starting at 16 it ends at 47, and the text starts at 60.
    const int textLeft = logo.right() + 13;
    const int width = right - textLeft;
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics captionMetrics(captionFont);
    if (description.isEmpty()) {
        p->setFont(nameFont);
        p->setPen(AppTheme::textDark());
        p->drawText(QRect(textLeft, r.top(), width, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                    nameMetrics.elidedText(name, Qt::ElideRight, width));
    } else {
        // Always reserves two caption lines, so names line up across described rows even when a
        // description needs one line. With heights of 20 and 15 the block is 20 + 4 + 30 = 54,
        // inside the row's 66.
        const int block = nameMetrics.height() + 4 + captionMetrics.height() * 2;
        int y = r.center().y() - block / 2;
        p->setFont(nameFont);
        p->setPen(AppTheme::textDark());
        p->drawText(QRect(textLeft, y, width, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    nameMetrics.elidedText(name, Qt::ElideRight, width));
        y += nameMetrics.height() + 4;
        p->setFont(captionFont);
        p->setPen(AppTheme::textSecondary());
        // At most two lines, the second cut with an ellipsis.
        QString first = description;
        QString second;
        // Finds the longest beginning of the description that fits the width, trying from the full
        // length downwards. The result is 0 when not even one character fits.
        const int fit = [&] {
            for (int n = int(description.size()); n > 0; --n) {
                if (captionMetrics.horizontalAdvance(description.left(n)) <= width)
                    return n;
            }
            return 0;
        }();
        if (fit < description.size()) {
            // Breaks at the last space inside the fitting part. For "Neues aus der Gemeinde" with
            // 12 characters fitting, the space at 9 is taken, giving "Neues aus" and "der
            // Gemeinde".
            int cut = int(description.left(fit).lastIndexOf(QLatin1Char(' ')));
            // No space (-1) or only a leading one (0) would leave the first line empty, so the
            // word is split where the width ends.
            if (cut <= 0)
                cut = fit;
            first = description.left(cut);
            // Trimming removes the space at the break, which would otherwise indent the second
            // line.
            second = captionMetrics.elidedText(description.mid(cut).trimmed(), Qt::ElideRight, width);
        }
        p->drawText(QRect(textLeft, y, width, captionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, first);
        if (!second.isEmpty())
            p->drawText(QRect(textLeft, y + captionMetrics.height(), width, captionMetrics.height()),
                        Qt::AlignLeft | Qt::AlignVCenter, second);
    }
    if (selected) {
        const QRect mark(r.right() - 18, r.center().y() - 9, 18, 18);
        p->drawPixmap(mark, Icons::pixmap(QStringLiteral("checkmark"), AppTheme::accent(), 18, p->device()->devicePixelRatioF()));
    }
    p->setPen(AppTheme::separator());
    // The separator starts at the text column and runs to the row's outer edge, past the inset.
    p->drawLine(QPoint(textLeft, option.rect.bottom()), QPoint(option.rect.right(), option.rect.bottom()));
    p->restore();
}

// --- Sheet ----------------------------------------------------------------------

ChannelPickerSheet::ChannelPickerSheet(const QString& churchId, const std::optional<Channel>& selectedChannel,
                                       DatabaseService* service, QWidget* parent)
    : QDialog(parent)
    , m_state(churchId, selectedChannel, service)
{
    setWindowTitle(QStringLiteral("Kanal wählen"));
    setMinimumWidth(420);
    resize(520, ChannelPickerState::minimumHeight);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 12, 16, 8);
    auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancel->setFlat(true);
    // Push buttons in a QDialog are auto-default, so without this Return in the search field would
    // press Abbrechen and close the sheet.
    cancel->setAutoDefault(false);
    auto* title = makeLabel(QStringLiteral("Kanal wählen"), Typography::font(TextStyle::Headline), TextRole::Primary, this);
    title->setAlignment(Qt::AlignCenter);
    m_expand = new QToolButton(this);
    m_expand->setAutoRaise(true);
    m_expand->setIcon(Icons::icon(QStringLiteral("arrow.up.left.and.arrow.down.right"), AppTheme::accent()));
    m_expand->setCheckable(true);
    m_expand->setToolTip(QStringLiteral("Volle Höhe und Suche"));
    m_expand->setAccessibleName(QStringLiteral("Volle Höhe"));
    bar->addWidget(cancel);
    bar->addWidget(title, 1);
    bar->addWidget(m_expand);
    // Keeps the title centred.
    cancel->setMinimumWidth(90);
    outer->addLayout(bar);

    m_searchBar = new QWidget(this);
    auto* searchOuter = new QHBoxLayout(m_searchBar);
    searchOuter->setContentsMargins(16, 0, 16, 8);
    auto* field = new AppCard(m_searchBar);
    field->setCornerRadius(12);
    field->setFill([] { return AppTheme::surface(); });
    auto* searchRow = new QHBoxLayout(field);
    searchRow->setContentsMargins(12, 8, 12, 8);
    searchRow->setSpacing(8);
    auto* glass = new QLabel(field);
    glass->setPixmap(Icons::pixmap(QStringLiteral("magnifyingglass"), AppTheme::textSecondary(), 16, devicePixelRatioF()));
    m_search = new QLineEdit(field);
    m_search->setPlaceholderText(QStringLiteral("Kanäle suchen"));
    m_search->setFrame(false);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    m_clear = new QToolButton(field);
    m_clear->setAutoRaise(true);
    m_clear->setIcon(Icons::icon(QStringLiteral("xmark.circle.fill"), AppTheme::textSecondary()));
    m_clear->setAccessibleName(QStringLiteral("Suche löschen"));
    searchRow->addWidget(glass);
    searchRow->addWidget(m_search, 1);
    searchRow->addWidget(m_clear);
    searchOuter->addWidget(field);
    outer->addWidget(m_searchBar);

    m_stack = new QStackedWidget(this);
    m_spinnerPage = new QWidget(m_stack);
    auto* spinnerLayout = new QVBoxLayout(m_spinnerPage);
    auto* spinner = new QProgressBar(m_spinnerPage);
    // An empty range turns the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    spinnerLayout->addStretch();
    spinnerLayout->addWidget(spinner, 0, Qt::AlignCenter);
    spinnerLayout->addStretch();
    m_stack->addWidget(m_spinnerPage);

    m_emptyPage = new QWidget(m_stack);
    auto* emptyLayout = new QVBoxLayout(m_emptyPage);
    emptyLayout->setSpacing(12);
    auto* warning = new QLabel(m_emptyPage);
    warning->setPixmap(Icons::pixmap(QStringLiteral("exclamationmark.triangle"), AppTheme::textSecondary(), 40,
                                     devicePixelRatioF()));
    m_emptyText = makeLabel(QString(), Typography::font(TextStyle::Subheadline), TextRole::Secondary, m_emptyPage);
    emptyLayout->addStretch();
    emptyLayout->addWidget(warning, 0, Qt::AlignCenter);
    emptyLayout->addWidget(m_emptyText, 0, Qt::AlignCenter);
    emptyLayout->addStretch();
    m_stack->addWidget(m_emptyPage);

    auto* listPage = new QWidget(m_stack);
    auto* listLayout = new QVBoxLayout(listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    m_noMatch = makeLabel(ChannelPickerState::noMatchText, Typography::font(TextStyle::Body), TextRole::Secondary, listPage);
    m_noMatch->setContentsMargins(16, 12, 16, 12);
    m_list = new QListView(listPage);
    m_model = new ChannelPickerListModel(&m_state, m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new ChannelPickerDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    // Rows are 52 or 66 high; with uniform sizes the view would apply one row's height to all.
    m_list->setUniformItemSizes(false);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The check mark comes from the state, not from the view's selection. Clicks are still
    // reported without a selection mode.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    listLayout->addWidget(m_noMatch);
    listLayout->addWidget(m_list, 1);
    // Third page added, hence index 2, which refresh() uses to show it. Inserting a page before it
    // would break that number.
    m_stack->addWidget(listPage);
    outer->addWidget(m_stack, 1);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_expand, &QToolButton::toggled, this, &ChannelPickerSheet::setExpanded);
    connect(m_search, &QLineEdit::textChanged, &m_state, &ChannelPickerState::setSearchText);
    connect(m_clear, &QToolButton::clicked, m_search, &QLineEdit::clear);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) { chooseRow(index.row()); });
    connect(&m_state, &ChannelPickerState::changed, this, &ChannelPickerSheet::refresh);
    connect(&m_state, &ChannelPickerState::heightChanged, this, &ChannelPickerSheet::applyHeight);
    // The channel is announced before accept(), so listeners have it by the time the dialog
    // reports that it finished.
    connect(&m_state, &ChannelPickerState::chosen, this, [this](const Channel& channel) {
        emit channelChosen(channel);
        accept();
    });
    // Shows the state as it is before any signal has arrived.
    refresh();
}

void ChannelPickerSheet::load()
{
    m_state.load();
}

// Reached from the button and from code. When code calls it, setChecked() emits toggled and enters
// this method once more with the same value; the button then already matches, so the nesting ends
// there.
void ChannelPickerSheet::setExpanded(bool expanded)
{
    m_state.setExpanded(expanded);
    if (m_expand->isChecked() != expanded)
        m_expand->setChecked(expanded);
    if (!expanded) {
        // The search field is hidden in the compact form, so its text is cleared too; a filter
        // left behind would shorten the list with nothing on screen to explain it.
        m_search->clear();
        m_search->clearFocus();
    } else {
        m_search->setFocus();
    }
    applyHeight();
    refresh();
}

void ChannelPickerSheet::applyHeight()
{
    const int height = m_state.isExpanded() ? fullHeight : m_state.currentCompactHeight();
    // The last setFixedHeight() left minimum and maximum equal, which would hold resize() at the
    // old height. Both limits are lifted first, then the new height is pinned; the width stays
    // adjustable.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    resize(width(), height);
    setFixedHeight(height);
}

void ChannelPickerSheet::chooseRow(int row)
{
    // An invalid index has row -1, and channelAt() is only asked for rows the model currently
    // holds.
    if (row < 0 || row >= m_model->rowCount())
        return;
    m_state.choose(m_model->channelAt(row));
}

bool ChannelPickerSheet::searchVisible() const
{
    // Tests the widget's own hidden flag, so the answer is right even before the sheet is on
    // screen, when isVisible() would be false.
    return !m_searchBar->isHidden();
}

// Brings all widgets in line with the state and can be called at any time, since it derives
// everything anew.
void ChannelPickerSheet::refresh()
{
    m_searchBar->setVisible(m_state.isExpanded());
    m_clear->setVisible(!m_state.searchText().isEmpty());
    // While the user types, both texts already agree and nothing is written; setText() would move
    // the cursor to the end. Only a text changed from the state's side is copied into the field.
    if (m_search->text() != m_state.searchText())
        m_search->setText(m_state.searchText());
    m_model->reload();
    switch (m_state.content()) {
    case ChannelPickerState::Content::Spinner:
        m_stack->setCurrentWidget(m_spinnerPage);
        break;
    // Both cases share one page and differ only in the message.
    case ChannelPickerState::Content::Empty:
    case ChannelPickerState::Content::Failed:
        m_emptyText->setText(m_state.content() == ChannelPickerState::Content::Failed ? ChannelPickerState::failedText
                                                                                      : ChannelPickerState::emptyText);
        m_stack->setCurrentWidget(m_emptyPage);
        break;
    case ChannelPickerState::Content::List:
        m_stack->setCurrentIndex(2);
        // The message sits above the list on the same page, so a search without hits does not
        // switch to the empty page.
        m_noMatch->setVisible(m_state.showsNoMatchRow());
        break;
    }
}
