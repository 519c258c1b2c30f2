#include "views/rooms/ReservationDetailSheet.h"

#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "core/theme/Icons.h"
#include "services/DatabaseService.h"
#include "views/rooms/EditReservationSheet.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

#include <memory>

namespace {

// A German date and/or time by an ICU skeleton (every text of the app is German).
QString formatBySkeleton(const docdb::Timestamp& when, const char16_t* skeleton)
{
    const QDateTime local = when.toDateTime().toLocalTime();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale("de", "DE");
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status))
        return QLocale(QLocale::German, QLocale::Germany).toString(local, QLocale::ShortFormat);
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status))
        return QLocale(QLocale::German, QLocale::Germany).toString(local, QLocale::ShortFormat);
    icu::UnicodeString text;
    format.format(static_cast<UDate>(local.toMSecsSinceEpoch()), text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

QWidget* symbolRow(const QString& symbol, QLabel*& label)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* icon = new QLabel;
    icon->setPixmap(Icons::pixmap(symbol, AppTheme::textDark(), 14));
    icon->setFixedWidth(18);
    layout->addWidget(icon, 0, Qt::AlignTop);
    label = makeLabel(QString(), Typography::font(TextStyle::Subheadline));
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    return row;
}

} // namespace

ReservationDetailState::ReservationDetailState(const RoomReservation& reservation, const QString& churchId,
                                               const QList<ChurchRoom>& rooms,
                                               const QList<RoomReservation>& allReservations,
                                               const QString& currentUserId, bool isAdmin, bool canReserveRooms,
                                               DatabaseService& service, QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_reservation(reservation)
    , m_churchId(churchId)
    , m_rooms(rooms)
    , m_allReservations(allReservations)
    , m_currentUserId(currentUserId)
    , m_isAdmin(isAdmin)
    , m_canReserveRooms(canReserveRooms)
{
}

QString ReservationDetailState::periodText() const
{
    return formatBySkeleton(m_reservation.startDate, u"yMMMdjmm") + QStringLiteral(" – ")
        + formatBySkeleton(m_reservation.endDate, u"jmm");
}

QString ReservationDetailState::roomNames() const
{
    const QString key = m_reservation.seriesKey();
    for (const RoomReservation& series : RoomReservation::grouped(m_allReservations)) {
        if (series.seriesKey() == key)
            return series.roomName;
    }
    return m_reservation.roomName;
}

QString ReservationDetailState::durationText(const docdb::Timestamp& start, const docdb::Timestamp& end)
{
    // Whole seconds of the interval, truncated toward zero.
    __int128 nanos = (static_cast<__int128>(end.seconds) - start.seconds) * 1'000'000'000
        + (end.nanoseconds - start.nanoseconds);
    const qint64 seconds = static_cast<qint64>(nanos / 1'000'000'000);
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds % 3600) / 60;
    return QStringLiteral("Dauer: %1h %2min").arg(hours).arg(minutes);
}

QString ReservationDetailState::durationText() const
{
    return durationText(m_reservation.startDate, m_reservation.endDate);
}

QString ReservationDetailState::reservedByText() const
{
    return QStringLiteral("Reserviert von: ") + m_reservation.reservedByName;
}

void ReservationDetailState::follow(const QList<ChurchRoom>& rooms, const QList<RoomReservation>& allReservations)
{
    m_rooms = rooms;
    m_allReservations = allReservations;
    if (m_reservation.id) {
        for (const RoomReservation& stored : allReservations) {
            if (stored.id == m_reservation.id) {
                m_reservation = stored;
                break;
            }
        }
    }
    emit changed();
}

bool ReservationDetailState::canManage() const
{
    if (m_isAdmin || m_canReserveRooms)
        return true;
    return !m_currentUserId.isEmpty() && m_reservation.reservedBy == m_currentUserId;
}

void ReservationDetailState::deleteReservation()
{
    if (!m_reservation.id || m_isDeleting)
        return;
    m_isDeleting = true;
    emit changed();
    QPointer<ReservationDetailState> self(this);
    m_service.deleteRoomReservation(m_churchId, *m_reservation.id, [self](const std::optional<AppError>& error) {
        if (!self)
            return;
        self->m_isDeleting = false;
        emit self->changed();
        if (error) {
            qWarning().noquote() << QStringLiteral("⚠️ Reservierung nicht gelöscht: ")
                    + error->localizedDescription();
            return;
        }
        emit self->deleted();
    });
}

ReservationDetailSheet::ReservationDetailSheet(const RoomReservation& reservation, const QString& churchId,
                                               const QList<ChurchRoom>& rooms,
                                               const QList<RoomReservation>& allReservations,
                                               const QString& currentUserId, bool isAdmin, bool canReserveRooms,
                                               DatabaseService& service, QWidget* parent)
    : GuardedSheet(parent)
    , m_state(new ReservationDetailState(reservation, churchId, rooms, allReservations, currentUserId, isAdmin,
                                         canReserveRooms, service, this))
{
    setWindowTitle(QStringLiteral("Reservierungsdetails"));
    setLocale(QLocale(QStringLiteral("de_DE")));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    RoomSheets::SheetBar bar =
        RoomSheets::sheetBar(QStringLiteral("Reservierungsdetails"), QStringLiteral("Schließen"), QString());
    outer->addWidget(bar.widget);
    connect(bar.cancel, &QPushButton::clicked, this, &ReservationDetailSheet::reject);
    QVBoxLayout* column = RoomSheets::scrollColumn(this, outer);

    QVBoxLayout* details = RoomSheets::addSection(column, QStringLiteral("Reservierungsdetails"));
    details->setSpacing(8);
    m_title = makeLabel(QString(), Typography::font(TextStyle::Title2, QFont::DemiBold));
    m_title->setWordWrap(true);
    details->addWidget(m_title);
    auto* period = new QWidget;
    auto* periodRow = new QHBoxLayout(period);
    periodRow->setContentsMargins(0, 0, 0, 0);
    periodRow->setSpacing(6);
    auto* calendar = new QLabel;
    calendar->setPixmap(Icons::pixmap(QStringLiteral("calendar"), AppTheme::textSecondary(), 12));
    periodRow->addWidget(calendar);
    m_period = makeLabel(QString(), Typography::font(TextStyle::Subheadline), TextRole::Secondary);
    periodRow->addWidget(m_period, 1);
    details->addWidget(period);

    QVBoxLayout* info = RoomSheets::addSection(column, QStringLiteral("Informationen"));
    info->addWidget(symbolRow(QStringLiteral("building.2"), m_rooms));
    info->addWidget(symbolRow(QStringLiteral("clock"), m_duration));
    info->addWidget(symbolRow(QStringLiteral("person"), m_reservedBy));
    m_notes = new QWidget;
    auto* notes = new QVBoxLayout(m_notes);
    notes->setContentsMargins(0, 0, 0, 0);
    notes->setSpacing(4);
    notes->addWidget(makeLabel(QStringLiteral("Notizen:"), Typography::font(TextStyle::Caption), TextRole::Secondary));
    m_notesText = makeLabel(QString(), Typography::font(TextStyle::Subheadline));
    m_notesText->setWordWrap(true);
    notes->addWidget(m_notesText);
    info->addWidget(m_notes);
    showTexts();
    connect(m_state, &ReservationDetailState::changed, this, &ReservationDetailSheet::showTexts);

    if (m_state->canManage()) {
        QVBoxLayout* actions = RoomSheets::addSection(column, QString());
        m_manage = actions->parentWidget();
        auto* edit = new QPushButton(Icons::icon(QStringLiteral("pencil"), AppTheme::accent()),
                                     QStringLiteral("Reservierung bearbeiten"));
        edit->setFlat(true);
        edit->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-align: left; border: none; }")
                                .arg(AppTheme::accent().name()));
        auto* remove = new QPushButton(Icons::icon(QStringLiteral("trash"), AppTheme::system(SystemColor::Red)),
                                       QStringLiteral("Löschen"));
        remove->setFlat(true);
        remove->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-align: left; border: none; }")
                                  .arg(AppTheme::system(SystemColor::Red).name()));
        actions->addWidget(edit);
        actions->addWidget(remove);
        connect(edit, &QPushButton::clicked, this, &ReservationDetailSheet::openEditSheet);
        connect(remove, &QPushButton::clicked, this, &ReservationDetailSheet::confirmDelete);
        connect(m_state, &ReservationDetailState::changed, remove,
                [this, remove] { remove->setEnabled(!m_state->isDeleting()); });
    }
    column->addStretch();
    connect(m_state, &ReservationDetailState::deleted, this, &ReservationDetailSheet::accept);
    applyDesktopSheetSize(this, 520, 600);
}

ReservationDetailSheet::ReservationDetailSheet(const RoomReservation& reservation, const QString& churchId,
                                               const QList<ChurchRoom>& rooms,
                                               const QList<RoomReservation>& allReservations,
                                               const QString& currentUserId, bool isAdmin, bool canReserveRooms,
                                               QWidget* parent)
    : ReservationDetailSheet(reservation, churchId, rooms, allReservations, currentUserId, isAdmin,
                             canReserveRooms, DatabaseService::shared(), parent)
{
}

void ReservationDetailSheet::showTexts()
{
    const RoomReservation& reservation = m_state->reservation();
    m_title->setText(reservation.title);
    m_period->setText(m_state->periodText());
    m_rooms->setText(m_state->roomNames());
    m_duration->setText(m_state->durationText());
    m_reservedBy->setText(m_state->reservedByText());
    m_notesText->setText(reservation.notes);
    m_notes->setVisible(!reservation.notes.isEmpty());
}

void ReservationDetailSheet::confirmDelete()
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Reservierung löschen"),
                    QStringLiteral("Möchtest du diese Reservierung wirklich löschen?"), QMessageBox::NoButton, this);
    box.addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    QPushButton* confirm = box.addButton(QStringLiteral("Löschen"), QMessageBox::DestructiveRole);
    box.exec();
    if (box.clickedButton() == confirm)
        m_state->deleteReservation();
}

void ReservationDetailSheet::openEditSheet()
{
    auto* sheet = new EditReservationSheet(m_state->reservation(), m_state->churchId(), m_state->rooms(),
                                           m_state->allReservations(), m_state->service(), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}
