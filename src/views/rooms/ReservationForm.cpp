/*
 * Builds the booking form shared by the new and edit sheets and keeps it in step with a
 * ReservationFormState. Data moves in a loop: a field passes the user's input to the state, the
 * state signals changed, and refresh writes the state back into the widgets. Programmatic writes
 * block the widget's signals, so the loop ends there. A fixed layout record per mode supplies the
 * texts, sizes and the choice between room cards and switches. Showing and hiding the sheet starts
 * and stops the state's activity.
 */
#include "views/rooms/ReservationForm.h"

#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "core/theme/Icons.h"
#include "services/DatabaseService.h"
#include "views/rooms/RoomAvailabilityLabel.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

// What sets the two modes apart.
struct ReservationSheet::Layout {
    QString title;
    QString confirmText;
    // Width and height passed to applyDesktopSheetSize.
    QSize size;
    QString roomsHeader;
    QString detailsHeader;
    QString notesPlaceholder;
    // Lower line limit of the notes field; the upper one is 6 in both modes.
    int notesMinLines;
    bool pickRows;       // tappable room cards instead of switches
    QString errorAlert;  // the alert's title; a red line in the form when empty
    // Shown while the state reports that the selected rooms are not all available.
    QString unavailableHint;
};

// The two records are static, so the reference kept in m_layout stays valid for the life of a
// sheet. They are filled by position: a field added to or moved within Layout must be added or
// moved in both lists too, or texts end up in the wrong place.
const ReservationSheet::Layout& ReservationSheet::layoutOf(Mode mode)
{
    static const Layout added {QStringLiteral("Raum reservieren"),
                              QStringLiteral("Reservieren"),
                              QSize(560, 720),
                              QStringLiteral("Räume auswählen"),
                              QStringLiteral("Deine Reservierung"),
                              QStringLiteral("Hinweis (optional)"),
                              2,
                              true,
                              QString(),
                              QStringLiteral("Bitte ändere den Zeitraum oder entferne belegte Räume aus der Auswahl.")};
    static const Layout edited {
        QStringLiteral("Reservierung bearbeiten"),
        QStringLiteral("Speichern"),
        QSize(560, 680),
        QStringLiteral("Raum"),
        QStringLiteral("Details"),
        QStringLiteral("Notizen (optional)"),
        3,
        false,
        QStringLiteral("Reservierung nicht gespeichert"),
        QStringLiteral(
            "Bitte ändere den Zeitraum oder entferne belegte Räume. Die bisherige Reservierung bleibt unverändert.")};
    return mode == Mode::New ? added : edited;
}

namespace {

// One room as a card: check mark, name, details, capacity and the room's
// availability line, on a rounded fill that shows the selection.
class RoomPickRow : public QWidget {
public:
    // The row never changes its own selection on a tap. It only calls onTap; the new look arrives
    // later through setSelected, when the sheet refreshes from the state.
    RoomPickRow(const ChurchRoom& room, const RoomAvailabilityStore& store, std::function<void()> onTap)
        : m_onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(12);
        m_mark = new QLabel;
        m_mark->setFixedSize(22, 22);
        row->addWidget(m_mark, 0, Qt::AlignVCenter);
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        column->addWidget(makeLabel(room.name, Typography::font(TextStyle::Subheadline, QFont::Medium)));
        if (!room.details.isEmpty()) {
            QLabel* details = makeLabel(room.details, Typography::font(TextStyle::Caption), TextRole::Secondary);
            details->setWordWrap(true);
            column->addWidget(details);
        }
        // Tests whether a capacity is present, not how large it is. A room with 40 places gets the
        // line "Bis zu 40 Personen", one without a capacity gets no line.
        if (room.capacity)
            column->addWidget(makeLabel(QStringLiteral("Bis zu %1 Personen").arg(*room.capacity),
                                        Typography::font(TextStyle::Caption), TextRole::Secondary));
        label = new RoomAvailabilityLabel(store, room.id.value_or(QString()));
        column->addWidget(label);
        row->addLayout(column, 1);
        setAccessibleName(room.name);
    }

    // The mark is a ready-made pixmap and is replaced here, rendered for the screen's pixel ratio.
    // The card's fill is drawn in paintEvent from m_selected, so it needs the explicit update.
    void setSelected(bool selected)
    {
        m_selected = selected;
        const QColor color = selected ? AppTheme::accent() : AppTheme::textSecondary();
        m_mark->setPixmap(Icons::pixmap(selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
                                        color, 22, devicePixelRatioF()));
        update();
    }

    // Public so that the sheet can store it in its row record and give it the period and
    // exclusions.
    RoomAvailabilityLabel* label = nullptr;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(path, m_selected ? AppTheme::withOpacity(AppTheme::accent(), 0.08) : AppTheme::surface());
    }
    // Qt sends the release to the widget where the press began, so the position has to be checked:
    // pressing on a card and letting go outside it counts as a change of mind and selects nothing.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && isEnabled())
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
    QLabel* m_mark = nullptr;
    bool m_selected = false;
};

} // namespace

// Fields are built first, then filled, then connected, and refresh runs last. The subclasses
// connect their own closing signal after this constructor has returned.
ReservationSheet::ReservationSheet(Mode mode, ReservationFormState* form, QWidget* parent)
    : GuardedSheet(parent)
    , m_layout(layoutOf(mode))
    , m_form(form)
{
    // From here on the sheet owns the state, which callers hand over as a bare new object.
    m_form->setParent(this);
    setLocale(QLocale(QStringLiteral("de_DE")));
    // A function and not a value, so the answer reflects the state at the moment of asking.
    setBusyCheck([this] { return m_form->isSaving(); });
    QVBoxLayout* column = buildFrame(m_layout.title, m_layout.confirmText);

    QVBoxLayout* rooms = RoomSheets::addSection(column, m_layout.roomsHeader);
    if (!m_form->hasRooms()) {
        rooms->addWidget(makeLabel(QStringLiteral("Keine Räume verfügbar"), Typography::font(TextStyle::Caption),
                                   TextRole::Secondary));
    }
    addRoomRows(rooms);
    // The same ID is passed to the availability labels as an exclusion in refresh.
    if (m_form->ownEventId()) {
        rooms->addWidget(makeLabel(QStringLiteral("Änderungen gelten auch für den zugehörigen Termin."),
                                   Typography::font(TextStyle::Caption), TextRole::Secondary));
    }

    QVBoxLayout* details = RoomSheets::addSection(column, m_layout.detailsHeader);
    m_titleField = RoomSheets::lineField(QStringLiteral("Titel"));
    details->addWidget(m_titleField);
    m_notesField = RoomSheets::textArea(m_layout.notesPlaceholder, m_layout.notesMinLines, 6);
    details->addWidget(m_notesField);

    QVBoxLayout* period = RoomSheets::addSection(column, QStringLiteral("Zeitraum"));
    // The pickers start with the state's dates before their signals are connected, so this first
    // fill is not reported back as user input.
    m_startPicker = RoomSheets::dateTimePicker(m_form->startDate());
    m_endPicker = RoomSheets::dateTimePicker(m_form->endDate());
    period->addWidget(RoomSheets::pickerRow(QStringLiteral("Beginn"), m_startPicker));
    period->addWidget(RoomSheets::pickerRow(QStringLiteral("Ende"), m_endPicker));

    // m_error exists only for a layout without an alert title. refresh uses the null pointer to
    // choose the alert, so each sheet has exactly one way of showing errors.
    if (m_layout.errorAlert.isEmpty()) {
        m_error = RoomSheets::redHint();
        column->addWidget(m_error);
    }
    m_unavailable = RoomSheets::redHint(m_layout.unavailableHint);
    column->addWidget(m_unavailable);
    column->addStretch();

    RoomSheets::bindLineEdit(m_titleField, m_form, [this](const QString& t) { m_form->setTitle(t); });
    RoomSheets::bindTextArea(m_notesField, m_form, [this](const QString& t) { m_form->setNotes(t); });
    connect(m_startPicker, &QDateTimeEdit::dateTimeChanged, m_form, &ReservationFormState::setStartDate);
    connect(m_endPicker, &QDateTimeEdit::dateTimeChanged, m_form, &ReservationFormState::setEndDate);
    connect(m_bar.confirm, &QPushButton::clicked, m_form, &ReservationFormState::confirm);
    connect(m_form, &ReservationFormState::changed, this, &ReservationSheet::refresh);
    applyDesktopSheetSize(this, m_layout.size.width(), m_layout.size.height());
    // Brings rows, button and hints in line with the starting state, for which no changed signal
    // reaches this sheet.
    refresh();
}

// Fills m_rows in one of two ways. Cards and switches both end up as a record with an ID, a show
// function and an availability label, so refresh can treat them alike without knowing which kind
// it has.
void ReservationSheet::addRoomRows(QVBoxLayout* section)
{
    if (m_layout.pickRows) {
        for (const ChurchRoom& room : m_form->rooms()) {
            const QString id = room.id.value_or(QString());
            // Selection is looked up at the time of the tap, not when the card is built: if the
            // room is selected by then, the tap passes false, otherwise true. The ID is captured
            // by value because the loop variable is gone by then.
            auto* row = new RoomPickRow(room, m_form->availability(),
                                        [this, id] { m_form->setRoomSelected(id, !m_form->isSelected(id)); });
            section->addWidget(row);
            // Cards leave out the enabled flag; only the switches below act on it.
            m_rows.push_back({id, [row](bool selected, bool) { row->setSelected(selected); }, row->label});
        }
        return;
    }
    for (const auto& info : m_form->roomRows()) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 2, 0, 2);
        auto* text = new QVBoxLayout;
        text->setSpacing(4);
        text->addWidget(makeLabel(info.name, Typography::font(TextStyle::Body)));
        auto* label = new RoomAvailabilityLabel(m_form->availability(), info.id);
        text->addWidget(label);
        layout->addLayout(text, 1);
        auto* toggle = new QCheckBox;
        toggle->setAccessibleName(info.name);
        layout->addWidget(toggle, 0, Qt::AlignVCenter);
        section->addWidget(row);
        const QString id = info.id;
        connect(toggle, &QCheckBox::toggled, m_form, [this, id](bool on) { m_form->setRoomSelected(id, on); });
        const auto show = [toggle](bool selected, bool enabled) {
            // Without the blocker, setChecked would emit toggled and send the value just read from
            // the state back into it, in the middle of a refresh.
            const QSignalBlocker block(toggle);
            toggle->setChecked(selected);
            toggle->setEnabled(enabled);
        };
        m_rows.push_back({id, show, label});
    }
}

// A sheet can be shown more than once, for instance after being minimised, so appear is called
// only if the availability store is not already watching.
void ReservationSheet::showEvent(QShowEvent* event)
{
    GuardedSheet::showEvent(event);
    if (!m_form->availability().isWatching())
        m_form->appear();
}

// Counterpart of showEvent; the next show calls appear again if the store has stopped watching.
void ReservationSheet::hideEvent(QHideEvent* event)
{
    GuardedSheet::hideEvent(event);
    m_form->disappear();
}

// Writes the whole state into the widgets and runs at every change, including those caused by
// typing. It therefore touches a field only if its content differs, and blocks the field's signals
// while doing so.
void ReservationSheet::refresh()
{
    for (const Row& row : m_rows) {
        row.show(m_form->isSelected(row.id), m_form->isRoomEnabled(row.id));
        // Each of these two setters redraws the label by itself, so with three rooms one refresh
        // causes six redraws. The first still uses the previous period; the second leaves the
        // final result.
        row.label->setExclusions(m_form->ownEventId(), m_form->ownBookingIds());
        row.label->setPeriod(m_form->startDate(), m_form->endDate());
    }
    // The state may change outside the fields (the presenter, tests).
    if (m_titleField->text() != m_form->title()) {
        const QSignalBlocker block(m_titleField);
        m_titleField->setText(m_form->title());
    }
    // After a keystroke the state usually holds the same text already and nothing is written.
    // Setting it anyway would move the cursor and clear the undo history while the user types.
    if (m_notesField->toPlainText() != m_form->notes()) {
        const QSignalBlocker block(m_notesField);
        m_notesField->setPlainText(m_form->notes());
    }
    for (auto [picker, value] :
         {std::pair{m_startPicker, m_form->startDate()}, std::pair{m_endPicker, m_form->endDate()}}) {
        // If the state holds 12:00 as the end and the picker shows 11:00, the picker is set to
        // 12:00 without setEndDate being called again.
        if (picker->dateTime() != value) {
            const QSignalBlocker block(picker);
            picker->setDateTime(value);
        }
    }
    showSaving(m_form->isSaving(), m_form->canConfirm());
    if (m_error) {
        // No error becomes an empty text, which also hides the line.
        const QString error = m_form->errorText().value_or(QString());
        m_error->setText(error);
        m_error->setVisible(!error.isEmpty());
    } else {
        // The alert gets functions to read and clear the error, so the sheet keeps no copy of the
        // message.
        alertError([this] { return m_form->errorText(); }, m_layout.errorAlert, [this] { m_form->clearErrorText(); });
    }
    m_unavailable->setVisible(!m_form->selectedRoomsAreAvailable());
}
