/*
 * Shows a group's shared to-do list with its new-task bar and two dialogs, all working on one
 * SharedTodoListState held by reference, which must outlive them. User input leaves as calls on
 * the state; its changed signal comes back into refresh(), which rewrites the widgets, reloads the
 * model and opens a dialog if the state asks for one. The model flattens drafts and tasks into
 * rows, and the delegate paints those rows and finds clicks by repeating the paint geometry.
 * Listening runs only between the show and hide events of the screen.
 */
#include "views/chat/SharedTodoListView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/components/Controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Row geometry in pixels, shared by sizeHint(), paint() and editorEvent(). The text column starts
// kPadX + kIcon + kGap = 16 + 22 + 12 = 50 from the left edge of a row.
constexpr int kPadX = 16;
constexpr int kPadY = 8;
constexpr int kIcon = 22;
constexpr int kGap = 12;
constexpr int kLineGap = 4;

QColor red() { return AppTheme::system(SystemColor::Red); }
QColor green() { return AppTheme::system(SystemColor::Green); }

// Deadlines are converted to the local zone before they are formatted, so the rows and the
// assignment sheet show the same wall-clock time.
QDateTime toLocal(const docdb::Timestamp& t)
{
    return t.toDateTime().toLocalTime();
}

// Makes a flat toolbar button; the accent form is bold and coloured, and is used for the
// confirming action (save or send) next to a plain cancel or done button.
QPushButton* textButton(const QString& text, QWidget* parent, bool accent = false)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Typography::font(TextStyle::Body, accent ? QFont::DemiBold : QFont::Normal));
    if (accent)
        button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 8px; }")
                                  .arg(AppTheme::accent().name()));
    else
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 4px 8px; }"));
    return button;
}

// Fills a person picker: "Person wählen", then the members by name.
void fillPersonPicker(QComboBox* combo, const SharedTodoListState& state, const QString& selected)
{
    // clear() and addItem() move the current index, and the pickers' currentIndexChanged handlers
    // write to the state. Without the blocker a refill could replace the chosen person with the
    // empty id of the first entry.
    const QSignalBlocker block(combo);
    combo->clear();
    combo->addItem(QStringLiteral("Person wählen"), QString());
    for (const QString& id : state.sortedMemberIds()) {
        // A member without a display name is listed by id, so the entry is never blank and can
        // still be picked.
        const QString name = state.displayName(id);
        combo->addItem(name.isEmpty() ? id : name, id);
    }
    // findData() gives -1 for an id that is not in the list, for example a person who is no longer
    // a member; max(0, -1) = 0 then selects the "Person wählen" entry.
    combo->setCurrentIndex(std::max(0, combo->findData(selected)));
}

// Starts hidden and empty. The owner sets text and visibility together whenever the state reports
// a change, so no gap is left in the layout while there is no error.
QLabel* errorLabel(QWidget* parent)
{
    auto* label = makeLabel(QString(), Typography::font(TextStyle::Footnote), TextRole::Primary, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(red().name()));
    label->hide();
    return label;
}

} // namespace

// --- Model --------------------------------------------------------------------------------

TodoListModel::TodoListModel(SharedTodoListState& state, QObject* parent)
    : QAbstractListModel(parent)
    , m_state(state)
{
    reload();
}

// Takes fresh copies of the lists from the state and resets the whole model instead of working out
// row changes. Every index and every pointer from task() is invalid afterwards.
void TodoListModel::reload()
{
    beginResetModel();
    // Drafts are listed on the open tab only; on the other tabs m_pending stays empty, which also
    // removes the header row and the row offset.
    m_pending = m_state.selectedTab() == TodoTab::open ? m_state.pendingTodos() : QList<TodoItem>{};
    m_tasks = m_state.todosOf(m_state.selectedTab());
    endResetModel();
}

// Without drafts there is one row per task. With drafts, a header and the drafts come first: 2
// drafts and 3 tasks give 3 + 2 + 1 = 6 rows.
int TodoListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // This asks the state for its drafts, not m_pending. An empty tab other than the open one
    // therefore has no rows at all while drafts exist, and the placeholder row appears only when
    // there are no drafts either. kind() uses the same test, and the two must stay in step.
    if (m_tasks.isEmpty() && m_state.pendingTodos().isEmpty())
        return 1;
    return int(m_tasks.size() + (m_pending.isEmpty() ? 0 : m_pending.size() + 1));
}

// Maps a row to its type in the order header, drafts, tasks. With 2 drafts, row 0 is the header,
// rows 1 and 2 are drafts and row 3 onwards are tasks; without drafts, tasks begin at row 0.
TodoListModel::Kind TodoListModel::kind(int row) const
{
    if (m_tasks.isEmpty() && m_state.pendingTodos().isEmpty())
        return Kind::Empty;
    if (!m_pending.isEmpty()) {
        if (row == 0)
            return Kind::Header;
        if (row <= m_pending.size())
            return Kind::Pending;
    }
    return Kind::Task;
}

// Returns the item behind a row, or null for the header, the placeholder and a row past the end,
// so callers must check. The pointer leads into the model's own lists and holds only until the
// next reload().
const TodoItem* TodoListModel::task(int row) const
{
    switch (kind(row)) {
    case Kind::Pending:
        return &m_pending[row - 1];
    case Kind::Task: {
        // The offset skips the header and the drafts. With 2 drafts it is 3, so row 4 is
        // m_tasks[1].
        const qsizetype offset = m_pending.isEmpty() ? 0 : m_pending.size() + 1;
        const qsizetype i = row - offset;
        return i >= 0 && i < m_tasks.size() ? &m_tasks[i] : nullptr;
    }
    default:
        return nullptr;
    }
}

QString TodoListModel::headerText() const
{
    return QStringLiteral("Entwürfe · %1").arg(m_pending.size());
}

// Supplies plain text only; icons, colours and the detail lines come from the delegate, which
// reads the item through task() instead of through roles.
QVariant TodoListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    switch (kind(index.row())) {
    case Kind::Empty:
        return QStringLiteral("Keine Aufgaben in dieser Kategorie");
    case Kind::Header:
        return headerText();
    default:
        return task(index.row()) ? task(index.row())->title : QString();
    }
}

// --- Row delegate ------------------------------------------------------------------------------

TodoRowDelegate::TodoRowDelegate(SharedTodoListState& state, TodoListModel& model, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_state(state)
    , m_model(model)
{
}

// Builds the detail lines under the title, from top to bottom. sizeHint() adds up their heights,
// paint() draws them and editorEvent() walks them to find the hand, so a new line or condition
// belongs here and not in one of those callers.
QList<TodoRowDelegate::Line> TodoRowDelegate::lines(const TodoItem& task, bool pending) const
{
    QList<Line> out;
    const QColor secondary = AppTheme::textSecondary();
    const QString uid = m_state.currentUserId();
    // The on-time or late verdict needs both a deadline and a completion time; a finished task
    // that lacks either gets no such line.
    if (task.isCompleted && task.deadline && task.completedAt) {
        if (SharedTodoListState::isCompletedLate(task))
            out.append({QStringLiteral("exclamationmark.triangle.fill"),
                        QStringLiteral("Zu spät erledigt (Frist: ")
                            + SharedTodoListState::formatDateTime(toLocal(*task.deadline)) + QLatin1Char(')'),
                        red()});
        else
            out.append({QStringLiteral("checkmark.circle.fill"), QStringLiteral("Rechtzeitig erledigt"), secondary});
    }
    // Any mode other than "direct" is treated as volunteering. A direct task without an assignee
    // name gets no assignment line at all.
    if (task.assignmentMode == QStringLiteral("direct")) {
        if (task.assignedUserName) {
            // The check for an empty user id keeps a missing login from matching an empty assignee
            // and showing the task as one's own.
            const bool mine = !uid.isEmpty() && task.assignedUserId == uid;
            out.append({QStringLiteral("person.fill"),
                        mine ? QStringLiteral("Dir zugewiesen") : QStringLiteral("Zugewiesen an ") + *task.assignedUserName,
                        mine ? AppTheme::accent() : secondary});
        }
    } else {
        // A missing volunteer list counts as an empty one.
        const QStringList volunteers = task.volunteerUserIds.value_or(QStringList{});
        Line line{QString(),
                  volunteers.isEmpty() ? QStringLiteral("Noch niemand gemeldet")
                                       : QStringLiteral("Gemeldet: ") + m_state.volunteerNames(volunteers),
                  secondary};
        // The hand is offered only on a task that has been sent, is still open and has nobody
        // assigned. editorEvent() tests the same conditions before it looks for a click on the
        // hand.
        line.volunteerButton = !pending && !task.isCompleted && !task.assignedUserId;
        out.append(line);
    }
    if (task.deadline)
        out.append({QStringLiteral("calendar.badge.clock"),
                    QStringLiteral("Bis: ") + SharedTodoListState::formatDateTime(toLocal(*task.deadline)),
                    m_state.isPastDeadline(task) ? red() : secondary});
    // The creator line closes each block. For a draft it also says that the task has not been sent
    // yet and takes the accent colour.
    Line creator{QString(), QStringLiteral("von ") + task.createdByName
                                + (pending ? QStringLiteral(" (Noch nicht gesendet)") : QString()),
                 pending ? AppTheme::accent() : secondary};
    // Selects the smaller Caption2 font, so every place that measures or draws a line has to look
    // at this flag.
    creator.small = true;
    out.append(creator);
    return out;
}

// Computes the row height from the wrapped title and the detail lines, using the fonts that
// paint() uses. The placeholder and header rows have fixed heights.
QSize TodoRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int width = option.rect.width() > 0 ? option.rect.width() : 400;
    switch (m_model.kind(index.row())) {
    case TodoListModel::Kind::Empty:
        return {width, 56};
    case TodoListModel::Kind::Header:
        return {width, 34};
    default:
        break;
    }
    const TodoItem* task = m_model.task(index.row());
    if (!task)
        return {width, 0};
    const QFontMetrics body(Typography::font(TextStyle::Body));
    const QFontMetrics caption(Typography::font(TextStyle::Caption));
    const QFontMetrics caption2(Typography::font(TextStyle::Caption2));
    // What remains after both side paddings, the icon and its gap: a 400 wide row leaves 400 - 32
    // - 22 - 12 = 334. The floor of 80 keeps the width positive in a very narrow view.
    const int textWidth = std::max(80, width - 2 * kPadX - kIcon - kGap);
    // The 10000 high rectangle is only a generous bound, so that word wrap alone decides the
    // height of the title.
    int height = 2 * kPadY + body.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, task->title).height();
    for (const Line& line : lines(*task, m_model.kind(index.row()) == TodoListModel::Kind::Pending))
        height += kLineGap + (line.small ? caption2.height() : caption.height());
    // One extra kLineGap matches the offset at which paint() starts the title, the other leaves
    // space below the last line. A 20 high title with one 14 high line gives 16 + 20 + 4 + 14 + 8
    // = 62.
    return {width, height + 2 * kLineGap};
}

// Draws a row by its kind: the placeholder and header return early, while drafts and tasks get a
// card with an icon, a title and the detail lines. Each exit restores the painter, because the
// view goes on to use it for the next row and would otherwise inherit the pen and font.
void TodoRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect;
    const auto kind = m_model.kind(index.row());
    if (kind == TodoListModel::Kind::Empty) {
        painter->setFont(Typography::font(TextStyle::Subheadline));
        painter->setPen(AppTheme::textSecondary());
        painter->drawText(r.adjusted(kPadX, 0, -kPadX, 0), Qt::AlignVCenter | Qt::AlignLeft,
                          index.data().toString());
        painter->restore();
        return;
    }
    if (kind == TodoListModel::Kind::Header) {
        painter->setFont(Typography::font(TextStyle::Footnote, QFont::DemiBold));
        painter->setPen(AppTheme::textSecondary());
        painter->drawText(r.adjusted(kPadX, 0, -kPadX, -4), Qt::AlignBottom | Qt::AlignLeft,
                          m_model.headerText().toUpper());
        painter->restore();
        return;
    }
    const TodoItem* task = m_model.task(index.row());
    if (!task) {
        painter->restore();
        return;
    }
    const bool pending = kind == TodoListModel::Kind::Pending;

    // Card background and separator.
    painter->fillRect(r, AppTheme::elevatedSurface());
    painter->setPen(AppTheme::separator());
    // The separator begins at the text column, 50 from the left, so the icon column stays free of
    // lines.
    painter->drawLine(r.left() + kPadX + kIcon + kGap, r.bottom(), r.right(), r.bottom());

    // The icon shows what a click on it does: on a draft the cross discards it, on a task the
    // circle or check mark toggles completion.
    const QString symbol = pending ? QStringLiteral("xmark.circle.fill")
        : task->isCompleted        ? QStringLiteral("checkmark.circle.fill")
                                   : QStringLiteral("circle");
    const QColor symbolColor = pending ? red() : task->isCompleted ? green() : AppTheme::textSecondary();
    const QRect iconRect(r.left() + kPadX, r.top() + kPadY + kLineGap, kIcon, kIcon);
    // The pixmap is requested for the device's pixel ratio so that the symbol stays sharp on
    // high-density screens.
    painter->drawPixmap(iconRect, Icons::pixmap(symbol, symbolColor, kIcon, painter->device()->devicePixelRatioF()));

    // QRect::right() is the last pixel inside the rectangle, hence the + 1. In a row starting at 0
    // the icon covers 16 to 37, and the text starts at 37 + 1 + 12 = 50.
    const int x = iconRect.right() + 1 + kGap;
    const int textWidth = std::max(80, r.right() - kPadX - x);
    int y = r.top() + kPadY + kLineGap;

    QFont titleFont = Typography::font(TextStyle::Body);
    titleFont.setStrikeOut(task->isCompleted);
    painter->setFont(titleFont);
    // Open tasks use the normal text colour; finished ones turn red when they were late and grey
    // otherwise.
    painter->setPen(!task->isCompleted ? AppTheme::textDark()
                        : SharedTodoListState::isCompletedLate(*task) ? red()
                                                                     : AppTheme::textSecondary());
    // The title is measured with the very font it is drawn in, strike-out included, because its
    // height decides where the detail lines begin.
    const QRect titleRect = QFontMetrics(titleFont).boundingRect(QRect(x, y, textWidth, 10000), Qt::TextWordWrap,
                                                                 task->title);
    painter->drawText(QRect(x, y, textWidth, titleRect.height()), Qt::TextWordWrap, task->title);
    y += titleRect.height();

    const QString uid = m_state.currentUserId();
    for (const Line& line : lines(*task, pending)) {
        y += kLineGap;
        const QFont font = Typography::font(line.small ? TextStyle::Caption2 : TextStyle::Caption);
        const QFontMetrics fm(font);
        int lx = x;
        if (!line.symbol.isEmpty()) {
            // The symbol is 2 smaller than the line height and sits 1 lower, which centres it: a
            // 16 high line gets a 14 high symbol. The text then moves right by the symbol plus 4.
            const int s = fm.height() - 2;
            painter->drawPixmap(QRect(lx, y + 1, s, s),
                                Icons::pixmap(line.symbol, line.color, s, painter->device()->devicePixelRatioF()));
            lx += s + 4;
        }
        painter->setFont(font);
        painter->setPen(line.color);
        const QString shown = fm.elidedText(line.text, Qt::ElideRight, x + textWidth - lx - (line.volunteerButton ? 22 : 0));
        painter->drawText(QRect(lx, y, x + textWidth - lx, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
        if (line.volunteerButton) {
            const bool volunteered = !uid.isEmpty() && task->volunteerUserIds.value_or(QStringList{}).contains(uid);
            // The hand follows the visible text, not the right edge, so its position depends on
            // the elided string. A change to this gap of 6 must be carried over to the hit
            // rectangle in editorEvent().
            const int hx = lx + fm.horizontalAdvance(shown) + 6;
            const int s = fm.height();
            painter->drawPixmap(QRect(hx, y, s, s),
                                Icons::pixmap(volunteered ? QStringLiteral("hand.raised.slash.fill")
                                                          : QStringLiteral("hand.raised.fill"),
                                              AppTheme::accent(), s, painter->device()->devicePixelRatioF()));
        }
        y += fm.height();
    }
    painter->restore();
}

// Turns clicks on painted areas into state calls, since the rows contain no real widgets. It
// returns true only when an icon or hand was hit; other clicks return false and change nothing
// here.
bool TodoRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                  const QModelIndex& index)
{
    // Acting on the release gives one action per click; the event type is also what makes the cast
    // to QMouseEvent below valid.
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const auto kind = m_model.kind(index.row());
    const TodoItem* task = m_model.task(index.row());
    if (!task)
        return false;
    const QPoint p = mouse->position().toPoint();
    const QRect r = option.rect;
    // The icon's click zone runs from the row's left edge to the middle of the gap, 16 + 22 + 6 =
    // 44 pixels, over the full height of the row. That is easier to hit than the symbol alone.
    if (p.x() < r.left() + kPadX + kIcon + kGap / 2) {
        // A copy is needed because the state call can lead to changed, refresh() and reload(),
        // which replaces the lists that task points into.
        const TodoItem copy = *task;
        if (kind == TodoListModel::Kind::Pending)
            m_state.removePendingTodo(copy.id.value_or(QString()));
        else
            m_state.toggleComplete(copy);
        return true;
    }
    // The volunteer hand sits at the end of the volunteer line.
    if (kind == TodoListModel::Kind::Task && task->assignmentMode != QStringLiteral("direct") && !task->isCompleted
        && !task->assignedUserId) {
        const QFontMetrics body(Typography::font(TextStyle::Body));
        const QFontMetrics caption(Typography::font(TextStyle::Caption));
        const int x = r.left() + kPadX + kIcon + kGap;
        const int textWidth = std::max(80, r.right() - kPadX - x);
        // From here the code repeats the vertical steps of paint(): start offset, title height,
        // then kLineGap and a font height per line. Any change to the spacing there has to be made
        // here too.
        int y = r.top() + kPadY + kLineGap
            + body.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, task->title).height();
        for (const Line& line : lines(*task, false)) {
            y += kLineGap;
            if (line.volunteerButton) {
                // The volunteer line has no symbol, so its text starts at x and the full textWidth
                // less 22 is available, which yields the same elided string as in paint().
                const QString shown = caption.elidedText(line.text, Qt::ElideRight, textWidth - 22);
                // The target is larger than the drawn hand. For a caption height of 16 the hand
                // covers 6 to 22 after the text, while the target covers 2 to 28 and reaches 4
                // above and 4 below.
                const QRect hand(x + caption.horizontalAdvance(shown) + 2, y - 4, caption.height() + 10,
                                 caption.height() + 8);
                if (hand.contains(p)) {
                    m_state.toggleVolunteer(*task);
                    return true;
                }
            }
            y += line.small ? QFontMetrics(Typography::font(TextStyle::Caption2)).height() : caption.height();
        }
    }
    return false;
}

// --- Assignment sheet ------------------------------------------------------------------------------

TodoAssignmentSheet::TodoAssignmentSheet(SharedTodoListState& state, TodoItem task, QWidget* parent)
    : QDialog(parent)
    , m_state(state)
    , m_task(std::move(task))
{
    // The sheet works on its own copy of the task, so the details and the status button show the
    // task as it was on opening. Only the mode, the person, the error and the save button follow
    // the state.
    setWindowTitle(QStringLiteral("Aufgabe bearbeiten"));
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);

    auto* header = new QHBoxLayout;
    auto* cancel = textButton(QStringLiteral("Abbrechen"), this);
    // Cancel does not close the dialog itself. It clears the selection in the state, and refresh()
    // closes the sheet once no task is selected.
    connect(cancel, &QPushButton::clicked, this, [this] { m_state.closeAssignment(); });
    header->addWidget(cancel);
    header->addStretch();
    header->addWidget(makeLabel(QStringLiteral("Aufgabe bearbeiten"), Typography::font(TextStyle::Headline)));
    header->addStretch();
    // Asked once, while building: it decides whether the editing widgets are created at all. The
    // save button is created either way and merely hidden, so refresh() can use it without a
    // check.
    const bool mayChange = m_state.canModify(m_task);
    m_save = textButton(QStringLiteral("Speichern"), this, true);
    m_save->setVisible(mayChange);
    connect(m_save, &QPushButton::clicked, this, [this] { m_state.saveAssignment(m_task); });
    header->addWidget(m_save);
    layout->addLayout(header);

    auto* section = makeLabel(QStringLiteral("Aufgabe: ") + m_task.title, Typography::font(TextStyle::Footnote),
                              TextRole::Secondary);
    section->setWordWrap(true);
    layout->addWidget(section);
    auto* info = new AppCard(this);
    info->setCornerRadius(12);
    auto* form = new QFormLayout(info);
    form->setContentsMargins(14, 10, 14, 10);
    const auto row = [&](const QString& label, const QString& value) {
        auto* v = makeLabel(value, Typography::font(TextStyle::Body, QFont::Medium));
        v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        form->addRow(makeLabel(label, Typography::font(TextStyle::Body), TextRole::Secondary), v);
    };
    row(QStringLiteral("Erstellt von"), m_task.createdByName);
    if (m_task.assignedUserName)
        row(QStringLiteral("Verantwortlich"), *m_task.assignedUserName);
    // The row appears only if somebody volunteered; a missing list counts as zero.
    if (const qsizetype n = m_task.volunteerUserIds.value_or(QStringList{}).size(); n > 0)
        row(QStringLiteral("Gemeldet"), QString::number(n) + QStringLiteral(" Personen"));
    if (m_task.deadline)
        row(QStringLiteral("Bis wann"), SharedTodoListState::formatDateTime(toLocal(*m_task.deadline)));
    layout->addWidget(info);

    // Without the right to change the task only a hint is added. The mode picker, explanation and
    // person section are not created in this case, which is why refresh() tests m_mode before
    // touching them.
    if (!mayChange) {
        layout->addWidget(makeLabel(QStringLiteral("STATUS"), Typography::font(TextStyle::Footnote), TextRole::Secondary));
        layout->addWidget(makeLabel(QStringLiteral("Nur der Ersteller darf diese Aufgabe ändern."),
                                    Typography::font(TextStyle::Caption), TextRole::Secondary));
    } else {
        layout->addWidget(makeLabel(QStringLiteral("ZUWEISUNG ÄNDERN"), Typography::font(TextStyle::Footnote),
                                    TextRole::Secondary));
        // Segment 0 stands for direct and segment 1 for volunteer; the handler below relies on the
        // same order.
        m_mode = new AnimatedSegmentedPicker({label(TodoAssignmentMode::direct), label(TodoAssignmentMode::volunteer)},
                                             m_state.assignmentMode() == TodoAssignmentMode::direct ? 0 : 1, this);
        connect(m_mode, &AnimatedSegmentedPicker::selectionChanged, this, [this](int i) {
            m_state.setAssignmentMode(i == 0 ? TodoAssignmentMode::direct : TodoAssignmentMode::volunteer);
        });
        layout->addWidget(m_mode);
        m_explanation = makeLabel(QString(), Typography::font(TextStyle::Footnote), TextRole::Secondary);
        layout->addWidget(m_explanation);

        m_personSection = new QWidget(this);
        auto* personLayout = new QVBoxLayout(m_personSection);
        personLayout->setContentsMargins(0, 0, 0, 0);
        personLayout->addWidget(makeLabel(QStringLiteral("VERANTWORTLICHE PERSON"),
                                          Typography::font(TextStyle::Footnote), TextRole::Secondary));
        m_person = new QComboBox(m_personSection);
        m_person->setAccessibleName(QStringLiteral("Person"));
        // Filled before the signal is connected, so the initial selection is not written back to
        // the state as if the user had made it.
        fillPersonPicker(m_person, m_state, m_state.assignmentUserId());
        connect(m_person, &QComboBox::currentIndexChanged, this,
                [this] { m_state.setAssignmentUserId(m_person->currentData().toString()); });
        personLayout->addWidget(m_person);
        layout->addWidget(m_personSection);

        layout->addWidget(makeLabel(QStringLiteral("STATUS"), Typography::font(TextStyle::Footnote), TextRole::Secondary));
        auto* status = new QPushButton(m_task.isCompleted ? QStringLiteral("Erledigt rückgängig machen")
                                                          : QStringLiteral("Als erledigt markieren"),
                                       this);
        status->setFlat(true);
        status->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-align: left; border: none; padding: 6px 0; }")
                                  .arg((m_task.isCompleted ? AppTheme::system(SystemColor::Orange) : green()).name()));
        // The direction follows the copy held by the sheet, so it always agrees with the button's
        // caption.
        connect(status, &QPushButton::clicked, this, [this] {
            if (m_task.isCompleted)
                m_state.markAsUncompleted(m_task);
            else
                m_state.markAsCompleted(m_task);
        });
        layout->addWidget(status);
    }
    m_error = errorLabel(this);
    layout->addWidget(m_error);
    layout->addStretch();

    // The first refresh() is called by hand, because changed only reports later updates and the
    // labels are still empty at this point.
    connect(&m_state, &SharedTodoListState::changed, this, &TodoAssignmentSheet::refresh);
    refresh();
}

// Brings the sheet in line with the state and also serves as its way out: saving or cancelling
// ends here as soon as the state has no selected task.
void TodoAssignmentSheet::refresh()
{
    if (!m_state.selectedTodoForAssignment()) {
        // accept() is used because rejected is connected to closeAssignment() in presentSheets();
        // the selection is already gone, so that call is not needed again.
        accept();
        return;
    }
    if (m_mode) {
        const bool direct = m_state.assignmentMode() == TodoAssignmentMode::direct;
        m_explanation->setText(SharedTodoListState::modeExplanation(m_state.assignmentMode()));
        // A person matters only for direct assignment; the section is hidden in volunteer mode but
        // keeps its selection.
        m_personSection->setVisible(direct);
    }
    m_save->setEnabled(m_state.canSaveAssignment());
    const auto& error = m_state.assignmentError();
    m_error->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));
}

// --- Settings sheet --------------------------------------------------------------------------------

TodoSettingsSheet::TodoSettingsSheet(SharedTodoListState& state, QWidget* parent)
    : QDialog(parent)
    , m_state(state)
{
    // The controls edit a draft of the settings kept in the state; only the save button calls
    // saveSettings().
    setWindowTitle(QStringLiteral("To-Do Einstellungen"));
    setMinimumWidth(400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->addStretch();
    header->addWidget(makeLabel(QStringLiteral("To-Do Einstellungen"), Typography::font(TextStyle::Headline)));
    header->addStretch();
    auto* save = textButton(QStringLiteral("Speichern"), this, true);
    connect(save, &QPushButton::clicked, this, [this] { m_state.saveSettings(); });
    header->addWidget(save);
    layout->addLayout(header);

    layout->addWidget(makeLabel(QStringLiteral("STANDARD-ZUWEISUNG"), Typography::font(TextStyle::Footnote),
                                TextRole::Secondary));
    auto* mode = new QComboBox(this);
    mode->setAccessibleName(QStringLiteral("Modus"));
    // Each entry shows the label but carries the raw value as its data, because the settings hold
    // the mode as a string.
    for (TodoAssignmentMode m : allTodoAssignmentModes)
        mode->addItem(label(m), rawValue(m));
    // A stored mode that matches no entry falls back to the first one, since findData() returns -1
    // and max() lifts it to 0.
    mode->setCurrentIndex(std::max(0, mode->findData(m_state.settingsDraft().defaultAssignmentMode)));
    // The handler copies the whole draft, changes one field and writes it back, so the value of
    // the other control is kept. The checkbox below does the same.
    connect(mode, &QComboBox::currentIndexChanged, this, [this, mode] {
        TodoListSettings draft = m_state.settingsDraft();
        draft.defaultAssignmentMode = mode->currentData().toString();
        m_state.setSettingsDraft(draft);
    });
    layout->addWidget(mode);
    auto* allow = new QCheckBox(QStringLiteral("Mitglieder dürfen Aufgaben erstellen"), this);
    allow->setChecked(m_state.settingsDraft().allowMembersToCreate);
    connect(allow, &QCheckBox::toggled, this, [this](bool on) {
        TodoListSettings draft = m_state.settingsDraft();
        draft.allowMembersToCreate = on;
        m_state.setSettingsDraft(draft);
    });
    layout->addWidget(allow);
    m_error = errorLabel(this);
    layout->addWidget(m_error);
    layout->addStretch();

    // The state decides when the sheet ends: once showSettings() turns false it is accepted.
    // accept() does not emit rejected, so closeSettings() runs only when the user dismisses the
    // window.
    connect(&m_state, &SharedTodoListState::changed, this, [this] {
        if (!m_state.showSettings()) {
            accept();
            return;
        }
        m_error->setVisible(m_state.settingsError().has_value());
        m_error->setText(m_state.settingsError().value_or(QString()));
    });
    // Closing the window drops the unsaved copy.
    connect(this, &QDialog::rejected, this, [this] { m_state.closeSettings(); });
}

// --- Screen --------------------------------------------------------------------------------------------

SharedTodoListView::SharedTodoListView(SharedTodoListState& state, std::function<void()> closeAction, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_close(std::move(closeAction))
{
    setAutoFillBackground(true);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(12, 10, 12, 10);
    m_dismiss = textButton(QStringLiteral("Fertig"), this);
    // The button has two roles. While drafts exist it discards them and the screen stays open;
    // without drafts it runs the optional callback and then emits closeRequested. refresh() keeps
    // its caption up to date.
    connect(m_dismiss, &QPushButton::clicked, this, [this] {
        if (!m_state.pendingTodos().isEmpty())
            m_state.cancelPendingTodos();
        else {
            if (m_close)
                m_close();
            emit closeRequested();
        }
    });
    toolbar->addWidget(m_dismiss);
    toolbar->addStretch();
    m_title = makeLabel(m_state.title(), Typography::font(TextStyle::Headline));
    toolbar->addWidget(m_title);
    toolbar->addStretch();
    m_send = textButton(QStringLiteral("Senden"), this, true);
    connect(m_send, &QPushButton::clicked, this, [this] { m_state.sendPendingTodos(); });
    toolbar->addWidget(m_send);
    m_gear = new QPushButton(this);
    m_gear->setFlat(true);
    m_gear->setIcon(Icons::icon(QStringLiteral("gearshape"), AppTheme::accent()));
    m_gear->setIconSize({20, 20});
    m_gear->setToolTip(QStringLiteral("To-Do Einstellungen"));
    m_gear->setAccessibleName(QStringLiteral("Einstellungen"));
    connect(m_gear, &QPushButton::clicked, this, [this] { m_state.openSettings(); });
    toolbar->addWidget(m_gear);
    root->addLayout(toolbar);

    m_error = errorLabel(this);
    m_error->setContentsMargins(16, 0, 16, 6);
    root->addWidget(m_error);

    m_stack = new QStackedWidget(this);
    auto* loading = makeLabel(QStringLiteral("Lade Aufgaben…"), Typography::font(TextStyle::Body), TextRole::Secondary);
    loading->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    loading->setContentsMargins(16, 24, 16, 16);
    // Page 0 is the loading text and page 1 the content. refresh() switches by these numbers, so
    // the order of the addWidget() calls matters.
    m_stack->addWidget(loading);

    auto* content = new QWidget(m_stack);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(8);
    QStringList tabNames;
    // The segments follow the order of allTodoTabs. refresh() selects a segment by the integer
    // value of the tab, so the order of the enum and of this list must agree.
    for (TodoTab tab : allTodoTabs)
        tabNames.append(rawValue(tab));
    m_tabs = new AnimatedSegmentedPicker(tabNames, 0, content);
    m_tabs->setAccessibleName(QStringLiteral("Tab"));
    connect(m_tabs, &AnimatedSegmentedPicker::selectionChanged, this,
            [this](int i) { m_state.setSelectedTab(allTodoTabs[size_t(std::clamp(i, 0, 2))]); });
    auto* tabsRow = new QHBoxLayout;
    tabsRow->setContentsMargins(16, 0, 16, 0);
    tabsRow->addWidget(m_tabs);
    contentLayout->addLayout(tabsRow);

    m_model = new TodoListModel(m_state, this);
    m_list = new QListView(content);
    m_list->setModel(m_model);
    // The view does not take ownership of a delegate, so the list is passed as its parent to have
    // it deleted. It also needs the model created above, since it reads rows directly from it.
    m_list->setItemDelegate(new TodoRowDelegate(m_state, *m_model, m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Titles wrap, so row heights depend on the width: the list is laid out again when it is
    // resized, and row heights are not assumed to be uniform.
    m_list->setResizeMode(QListView::Adjust);
    m_list->setUniformItemSizes(false);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setMouseTracking(true);
    connect(m_list, &QListView::customContextMenuRequested, this, &SharedTodoListView::showContextMenu);
    contentLayout->addWidget(m_list, 1);

    // The new-task bar.
    m_bar = new QWidget(content);
    auto* bar = new QVBoxLayout(m_bar);
    bar->setContentsMargins(0, 0, 0, 16);
    bar->setSpacing(12);
    auto* divider = new QFrame(m_bar);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::separator().name()));
    bar->addWidget(divider);
    auto* inputRow = new QHBoxLayout;
    inputRow->setContentsMargins(16, 0, 16, 0);
    m_titleField = new QLineEdit(m_bar);
    m_titleField->setPlaceholderText(QStringLiteral("Neue Aufgabe…"));
    m_titleField->setFont(Typography::font(TextStyle::Body));
    m_titleField->setMinimumHeight(40);
    m_titleField->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: none; border-radius: 12px; padding: 0 12px; }")
                                    .arg(AppTheme::system(SystemColor::Gray6).name()));
    // textEdited fires only when the user types, not on setText(), so refresh() can write to the
    // field without calling back into the state.
    connect(m_titleField, &QLineEdit::textEdited, this, [this](const QString& t) { m_state.setNewTaskTitle(t); });
    inputRow->addWidget(m_titleField, 1);
    m_add = new QPushButton(m_bar);
    m_add->setCursor(Qt::PointingHandCursor);
    m_add->setFont(Typography::systemFont(16, QFont::DemiBold));
    m_add->setMinimumHeight(40);
    const QColor accent = AppTheme::accent();
    // An alpha of 26 out of 255 gives a background of about 10 percent of the accent colour.
    const QString tint = QStringLiteral("rgba(%1, %2, %3, 26)").arg(accent.red()).arg(accent.green()).arg(accent.blue());
    m_add->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 12px; padding: 0 16px; }"
                                        "QPushButton:disabled { color: %3; }")
                             .arg(AppTheme::accent().name(), tint, AppTheme::textSecondary().name()));
    connect(m_add, &QPushButton::clicked, this, [this] { m_state.addTask(); });
    inputRow->addWidget(m_add);
    bar->addLayout(inputRow);

    // Starts on segment 1, volunteer; the refresh() at the end of the constructor corrects this if
    // the state says otherwise.
    m_modePicker = new AnimatedSegmentedPicker({label(TodoAssignmentMode::direct), label(TodoAssignmentMode::volunteer)},
                                               1, m_bar);
    m_modePicker->setAccessibleName(QStringLiteral("Zuweisung"));
    connect(m_modePicker, &AnimatedSegmentedPicker::selectionChanged, this, [this](int i) {
        m_state.setNewTaskMode(i == 0 ? TodoAssignmentMode::direct : TodoAssignmentMode::volunteer);
    });
    auto* modeRow = new QHBoxLayout;
    modeRow->setContentsMargins(16, 0, 16, 0);
    modeRow->addWidget(m_modePicker);
    bar->addLayout(modeRow);

    auto* personRow = new QHBoxLayout;
    personRow->setContentsMargins(16, 0, 16, 0);
    m_noMembers = makeLabel(QStringLiteral("Keine Mitglieder verfügbar"), Typography::font(TextStyle::Caption),
                            TextRole::Secondary);
    personRow->addWidget(m_noMembers);
    m_person = new QComboBox(m_bar);
    m_person->setAccessibleName(QStringLiteral("Person"));
    // m_refreshing marks changes made by refresh() itself. The person, deadline switch and date
    // handlers ignore them, so only user input reaches the state.
    connect(m_person, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_refreshing)
            m_state.setNewTaskAssigneeId(m_person->currentData().toString());
    });
    personRow->addWidget(m_person, 1);
    bar->addLayout(personRow);

    m_deadlineSwitch = new QCheckBox(QStringLiteral("Frist festlegen"), m_bar);
    m_deadlineSwitch->setFont(Typography::font(TextStyle::Subheadline));
    connect(m_deadlineSwitch, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_refreshing)
            m_state.setHasNewTaskDeadline(on);
    });
    auto* switchRow = new QHBoxLayout;
    switchRow->setContentsMargins(16, 0, 16, 0);
    switchRow->addWidget(m_deadlineSwitch);
    bar->addLayout(switchRow);

    m_deadlineRow = new QWidget(m_bar);
    auto* deadlineLayout = new QHBoxLayout(m_deadlineRow);
    deadlineLayout->setContentsMargins(16, 0, 16, 0);
    deadlineLayout->addWidget(makeLabel(QStringLiteral("Fällig bis:"), Typography::font(TextStyle::Caption),
                                        TextRole::Secondary));
    m_deadline = new QDateTimeEdit(m_deadlineRow);
    m_deadline->setDisplayFormat(QStringLiteral("dd.MM.yy, HH:mm"));
    m_deadline->setCalendarPopup(true);
    connect(m_deadline, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& dt) {
        if (!m_refreshing)
            m_state.setNewTaskDeadline(dt);
    });
    deadlineLayout->addWidget(m_deadline);
    deadlineLayout->addStretch();
    bar->addWidget(m_deadlineRow);
    contentLayout->addWidget(m_bar);

    m_stack->addWidget(content);
    root->addWidget(m_stack, 1);

    // Connected only after all widgets exist, because refresh() uses nearly all of them without
    // null checks.
    connect(&m_state, &SharedTodoListState::changed, this, &SharedTodoListView::refresh);
    refresh();
}

void SharedTodoListView::appear()
{
    m_state.startListening();
    m_state.loadMemberProfiles();
}

// Listening is tied to visibility: each show starts it and requests the member profiles again, and
// hideEvent() ends it, so a hidden screen does not keep listening.
void SharedTodoListView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    appear();
}

void SharedTodoListView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_state.stopListening();
}

// Copies the entire state into the widgets and is run for every change, however small. It must
// therefore leave alone what the user is working on and must not report its own writes back to the
// state.
void SharedTodoListView::refresh()
{
    m_refreshing = true;
    m_title->setText(m_state.title());
    const bool hasPending = !m_state.pendingTodos().isEmpty();
    m_dismiss->setText(m_state.dismissButtonTitle());
    m_send->setVisible(hasPending);
    m_gear->setVisible(m_state.inputs().isAdmin);
    m_stack->setCurrentIndex(m_state.isLoading() ? 0 : 1);
    m_error->setVisible(m_state.errorMessage().has_value());
    m_error->setText(m_state.errorMessage().value_or(QString()));
    // Set only when it differs. The handlers of this picker and the mode picker do not check
    // m_refreshing, so the comparison is what avoids setting the same selection on every refresh.
    if (m_tabs->selection() != int(m_state.selectedTab()))
        m_tabs->setSelection(int(m_state.selectedTab()));
    m_model->reload();

    m_bar->setVisible(m_state.canCreateTasks());
    // setText() puts the cursor at the end, so writing an unchanged title would disturb typing in
    // the middle of the text.
    if (m_titleField->text() != m_state.newTaskTitle())
        m_titleField->setText(m_state.newTaskTitle());
    m_add->setText(m_state.addButtonTitle());
    m_add->setEnabled(m_state.canAddTask());
    const bool direct = m_state.newTaskMode() == TodoAssignmentMode::direct;
    if (m_modePicker->selection() != (direct ? 0 : 1))
        m_modePicker->setSelection(direct ? 0 : 1);
    const bool noMembers = m_state.sortedMemberIds().isEmpty();
    // In direct mode either the hint or the picker is visible, depending on whether there are
    // members; in volunteer mode both are hidden.
    m_noMembers->setVisible(direct && noMembers);
    m_person->setVisible(direct && !noMembers);
    if (direct && !noMembers)
        fillPersonPicker(m_person, m_state, m_state.newTaskAssigneeId());
    m_deadlineSwitch->setChecked(m_state.hasNewTaskDeadline());
    m_deadlineRow->setVisible(m_state.hasNewTaskDeadline());
    m_deadline->setDateTime(m_state.newTaskDeadline());
    // Cleared before the sheets are opened, so that the guard covers only the widget writes above.
    m_refreshing = false;
    presentSheets();
}

// Opens the dialog the state asks for. It runs after every refresh, so the check on m_openSheet is
// what prevents a second sheet on top of the first. If both are requested, the settings come
// first.
void SharedTodoListView::presentSheets()
{
    if (m_openSheet)
        return;
    if (m_state.showSettings()) {
        m_openSheet = new TodoSettingsSheet(m_state, this);
    } else if (const auto& task = m_state.selectedTodoForAssignment()) {
        auto* sheet = new TodoAssignmentSheet(m_state, *task, this);
        // Closing the window by Escape or its frame must clear the selection as well; otherwise
        // the next refresh would open the sheet again. The settings sheet makes this connection
        // itself.
        connect(sheet, &QDialog::rejected, this, [this] { m_state.closeAssignment(); });
        m_openSheet = sheet;
    } else {
        return;
    }
    m_openSheet->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog deletes itself on closing, so the pointer has to be reset here; a stale one would
    // block every later sheet.
    connect(m_openSheet, &QDialog::finished, this, [this] { m_openSheet = nullptr; });
    // open() makes the dialog modal to its window and returns at once, so refresh() is not held up
    // while the sheet is showing.
    m_openSheet->open();
}

// Offers actions for sent tasks only; empty space, the placeholder, the header and drafts get no
// menu.
void SharedTodoListView::showContextMenu(const QPoint& pos)
{
    const QModelIndex index = m_list->indexAt(pos);
    if (!index.isValid() || m_model->kind(index.row()) != TodoListModel::Kind::Task)
        return;
    // Copied because exec() runs its own event loop: a change arriving while the menu is open
    // reloads the model and would invalidate the pointer. The actions capture this copy as well.
    const TodoItem task = *m_model->task(index.row());
    QMenu menu(this);
    menu.addAction(Icons::icon(task.isCompleted ? QStringLiteral("arrow.uturn.backward.circle")
                                                : QStringLiteral("checkmark.circle.fill"),
                               task.isCompleted ? AppTheme::system(SystemColor::Orange) : green()),
                   task.isCompleted ? QStringLiteral("Als unerledigt markieren") : QStringLiteral("Als fertig markieren"),
                   this, [this, task] { m_state.toggleComplete(task); });
    // Toggling completion is offered to everyone, while reassigning and deleting appear only if
    // the state lets the user modify this task.
    if (m_state.canModify(task)) {
        menu.addAction(Icons::icon(QStringLiteral("person.badge.gearshape"), AppTheme::textDark()),
                       QStringLiteral("Zuweisung ändern"), this, [this, task] { m_state.openAssignment(task); });
        menu.addAction(Icons::icon(QStringLiteral("trash"), red()), QStringLiteral("Löschen"), this,
                       [this, task] { m_state.deleteTodo(task); });
    }
    // The position is relative to the list's viewport, as indexAt() expects, so the viewport and
    // not the list itself maps it to the screen.
    menu.exec(m_list->viewport()->mapToGlobal(pos));
}
