#include "views/rooms/NewRoomReservationView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "core/theme/Icons.h"
#include "services/DatabaseService.h"
#include "views/rooms/RoomAvailabilityLabel.h"

#include <QDateTimeEdit>
#include <QSignalBlocker>

#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

// --- State -------------------------------------------------------------------

NewRoomReservationState::NewRoomReservationState(const QString& churchId, const QList<ChurchRoom>& rooms,
                                                 DatabaseService& service, QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_availability(&service.db())
    , m_churchId(churchId)
    , m_rooms(rooms)
    , m_start(RoomSheets::wholeMinute(service.now()))
    , m_end(m_start.addSecs(3600))
{
    m_account = [this]() -> std::optional<BookingAccount> {
        const QString uid = m_service.currentUserId();
        if (uid.isEmpty())
            return std::nullopt;
        return BookingAccount{uid, std::nullopt};
    };
    connect(&m_availability, &RoomAvailabilityStore::changed, this, &NewRoomReservationState::changed);
}

NewRoomReservationState::NewRoomReservationState(const QString& churchId, const QList<ChurchRoom>& rooms,
                                                 QObject* parent)
    : NewRoomReservationState(churchId, rooms, DatabaseService::shared(), parent)
{
}

void NewRoomReservationState::setAccountProvider(std::function<std::optional<BookingAccount>()> provider)
{
    m_account = std::move(provider);
}

void NewRoomReservationState::setTitle(const QString& title)
{
    if (m_isSaving || title == m_title)
        return;
    m_title = title;
    emit changed();
}

void NewRoomReservationState::setNotes(const QString& notes)
{
    if (m_isSaving || notes == m_notes)
        return;
    m_notes = notes;
    emit changed();
}

void NewRoomReservationState::setStart(const QDateTime& picked)
{
    const QDateTime start = RoomSheets::wholeMinute(picked);
    if (m_isSaving || start == m_start)
        return;
    m_start = start;
    emit changed();
}

void NewRoomReservationState::setEnd(const QDateTime& picked)
{
    const QDateTime end = RoomSheets::wholeMinute(picked);
    if (m_isSaving || end == m_end)
        return;
    m_end = end;
    emit changed();
}

void NewRoomReservationState::appear()
{
    m_availability.watch(m_churchId);
}

void NewRoomReservationState::disappear()
{
    m_availability.stop();
}

void NewRoomReservationState::toggleRoom(const QString& roomId)
{
    if (roomId.isEmpty() || m_isSaving)
        return;
    if (m_selectedRoomIds.contains(roomId))
        m_selectedRoomIds.remove(roomId);
    else if (m_availability.canSelect(roomId, m_start, m_end))
        m_selectedRoomIds.insert(roomId);
    else
        return;
    emit changed();
}

bool NewRoomReservationState::selectedRoomsAreAvailable() const
{
    for (const QString& id : m_selectedRoomIds) {
        if (!m_availability.canSelect(id, m_start, m_end))
            return false;
    }
    return true;
}

bool NewRoomReservationState::canReserve() const
{
    return !m_selectedRoomIds.isEmpty() && selectedRoomsAreAvailable() && !m_title.trimmed().isEmpty()
        && m_start < m_end;
}

void NewRoomReservationState::reserve()
{
    if (m_isSaving)
        return;
    if (m_selectedRoomIds.isEmpty() || !selectedRoomsAreAvailable())
        return;
    const auto account = m_account ? m_account() : std::nullopt;
    if (!account || account->uid.isEmpty())
        return;
    m_isSaving = true;
    emit changed();

    const docdb::Timestamp createdAt = docdb::Timestamp::fromDateTime(m_service.now());
    QList<RoomReservation> bookings;
    for (const QString& roomId : m_selectedRoomIds) {
        const auto room = std::find_if(m_rooms.begin(), m_rooms.end(),
                                       [&roomId](const ChurchRoom& r) { return r.id && *r.id == roomId; });
        if (room == m_rooms.end())
            continue;
        RoomReservation booking;
        booking.churchId = m_churchId;
        booking.roomId = roomId;
        booking.roomName = room->name;
        booking.title = m_title.trimmed();
        booking.notes = m_notes;
        booking.startDate = docdb::Timestamp::fromDateTime(m_start);
        booking.endDate = docdb::Timestamp::fromDateTime(m_end);
        booking.reservedBy = account->uid;
        booking.reservedByName = account->displayName.value_or(QStringLiteral("Mitglied"));
        booking.status = QStringLiteral("confirmed");
        booking.createdAt = createdAt;
        bookings.append(booking);
    }
    QPointer<NewRoomReservationState> self(this);
    m_service.saveRoomReservations(bookings, m_churchId, std::nullopt, std::nullopt, m_selectedRoomIds, {},
                                   [self](const std::optional<AppError>& error) {
                                       if (!self)
                                           return;
                                       self->m_isSaving = false;
                                       if (error)
                                           self->m_error = error->localizedDescription();
                                       emit self->changed();
                                       if (!error)
                                           emit self->reserved();
                                   });
}

// --- Sheet -------------------------------------------------------------------

namespace {

// One room of the form: check mark, name, details, capacity and the room's
// availability line, on a rounded fill that shows the selection.
class RoomPickRow : public QWidget {
public:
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
        if (room.capacity)
            column->addWidget(makeLabel(QStringLiteral("Bis zu %1 Personen").arg(*room.capacity),
                                        Typography::font(TextStyle::Caption), TextRole::Secondary));
        label = new RoomAvailabilityLabel(store, room.id.value_or(QString()));
        column->addWidget(label);
        row->addLayout(column, 1);
        setAccessibleName(room.name);
    }

    void setSelected(bool selected)
    {
        m_selected = selected;
        const QColor color = selected ? AppTheme::accent() : AppTheme::textSecondary();
        m_mark->setPixmap(Icons::pixmap(selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
                                        color, 22, devicePixelRatioF()));
        update();
    }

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

struct NewRoomReservationView::RoomRowWidgets {
    QString roomId;
    RoomPickRow* row;
};

NewRoomReservationView::NewRoomReservationView(const QString& churchId, const QList<ChurchRoom>& rooms,
                                               DatabaseService& service, QWidget* parent)
    : GuardedSheet(parent)
    , m_state(new NewRoomReservationState(churchId, rooms, service, this))
{
    build();
}

NewRoomReservationView::NewRoomReservationView(const QString& churchId, const QList<ChurchRoom>& rooms,
                                               QWidget* parent)
    : NewRoomReservationView(churchId, rooms, DatabaseService::shared(), parent)
{
}

NewRoomReservationView::~NewRoomReservationView()
{
    for (RoomRowWidgets* row : m_rows)
        delete row;
}

void NewRoomReservationView::build()
{
    setWindowTitle(QStringLiteral("Raum reservieren"));
    setLocale(QLocale(QStringLiteral("de_DE")));
    setBusyCheck([this] { return m_state->isSaving(); });
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_bar = RoomSheets::sheetBar(QStringLiteral("Raum reservieren"), QStringLiteral("Abbrechen"),
                                 QStringLiteral("Reservieren"));
    outer->addWidget(m_bar.widget);
    QVBoxLayout* column = RoomSheets::scrollColumn(this, outer);
    m_content = column->parentWidget();

    QVBoxLayout* rooms = RoomSheets::addSection(column, QStringLiteral("Räume auswählen"));
    if (m_state->rooms().isEmpty()) {
        rooms->addWidget(makeLabel(QStringLiteral("Keine Räume verfügbar"), Typography::font(TextStyle::Caption),
                                   TextRole::Secondary));
    }
    for (const ChurchRoom& room : m_state->rooms()) {
        const QString id = room.id.value_or(QString());
        auto* row = new RoomPickRow(room, m_state->availability(), [this, id] { m_state->toggleRoom(id); });
        rooms->addWidget(row);
        m_rows.push_back(new RoomRowWidgets{id, row});
    }

    QVBoxLayout* yours = RoomSheets::addSection(column, QStringLiteral("Deine Reservierung"));
    m_titleField = RoomSheets::lineField(QStringLiteral("Titel"));
    yours->addWidget(m_titleField);
    m_notesField = RoomSheets::textArea(QStringLiteral("Hinweis (optional)"), 2, 6);
    yours->addWidget(m_notesField);

    QVBoxLayout* period = RoomSheets::addSection(column, QStringLiteral("Zeitraum"));
    m_startPicker = RoomSheets::dateTimePicker(m_state->start());
    m_endPicker = RoomSheets::dateTimePicker(m_state->end());
    period->addWidget(RoomSheets::pickerRow(QStringLiteral("Beginn"), m_startPicker));
    period->addWidget(RoomSheets::pickerRow(QStringLiteral("Ende"), m_endPicker));

    m_error = RoomSheets::redHint();
    column->addWidget(m_error);
    m_unavailable = RoomSheets::redHint(NewRoomReservationState::unavailableHint);
    column->addWidget(m_unavailable);
    column->addStretch();

    RoomSheets::bindLineEdit(m_titleField, m_state, [this](const QString& t) { m_state->setTitle(t); });
    RoomSheets::bindTextArea(m_notesField, m_state, [this](const QString& t) { m_state->setNotes(t); });
    connect(m_startPicker, &QDateTimeEdit::dateTimeChanged, m_state, &NewRoomReservationState::setStart);
    connect(m_endPicker, &QDateTimeEdit::dateTimeChanged, m_state, &NewRoomReservationState::setEnd);
    connect(m_bar.cancel, &QPushButton::clicked, this, &NewRoomReservationView::reject);
    connect(m_bar.confirm, &QPushButton::clicked, m_state, &NewRoomReservationState::reserve);
    connect(m_state, &NewRoomReservationState::changed, this, &NewRoomReservationView::refresh);
    connect(m_state, &NewRoomReservationState::reserved, this, &NewRoomReservationView::accept);
    applyDesktopSheetSize(this, 560, 720);
    refresh();
}

void NewRoomReservationView::showEvent(QShowEvent* event)
{
    GuardedSheet::showEvent(event);
    if (!m_state->availability().isWatching())
        m_state->appear();
}

void NewRoomReservationView::hideEvent(QHideEvent* event)
{
    GuardedSheet::hideEvent(event);
    m_state->disappear();
}

void NewRoomReservationView::refresh()
{
    for (RoomRowWidgets* row : m_rows) {
        row->row->setSelected(m_state->isSelected(row->roomId));
        row->row->label->setPeriod(m_state->start(), m_state->end());
    }
    // The state may change outside the fields (the presenter, tests).
    if (m_titleField->text() != m_state->title()) {
        const QSignalBlocker block(m_titleField);
        m_titleField->setText(m_state->title());
    }
    if (m_notesField->toPlainText() != m_state->notes()) {
        const QSignalBlocker block(m_notesField);
        m_notesField->setPlainText(m_state->notes());
    }
    for (auto [picker, value] : {std::pair{m_startPicker, m_state->start()}, std::pair{m_endPicker, m_state->end()}}) {
        if (picker->dateTime() != value) {
            const QSignalBlocker block(picker);
            picker->setDateTime(value);
        }
    }
    const bool saving = m_state->isSaving();
    m_content->setEnabled(!saving);
    m_bar.cancel->setEnabled(!saving);
    m_bar.confirm->setVisible(!saving);
    m_bar.busy->setVisible(saving);
    m_bar.confirm->setEnabled(m_state->canReserve());
    const QString error = m_state->error().value_or(QString());
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
    m_unavailable->setVisible(!m_state->selectedRoomsAreAvailable());
}
