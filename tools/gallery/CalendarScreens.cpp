// The calendar tab for the gallery: the event list of today (covers, date
// badges), an empty day, and the room timeline with overlapping bookings, in
// the light and the dark appearance.
#include "core/Settings.h"
#include "core/theme/AppStyle.h"
#include "platform/docdb/Engine.h"
#include "platform/docdb/InProcessTransport.h"
#include "services/DatabaseService.h"
#include "views/calendar/AddEventView.h"
#include "views/calendar/CalendarEventDetailSheet.h"
#include "views/calendar/CalendarView.h"
#include "views/calendar/EditICSUrlSheet.h"

#include <QLabel>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <cstdio>

namespace {

bool save(QWidget& widget, const QDir& dir, const QString& name, QSize size)
{
    widget.resize(size);
    widget.show();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 600)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    widget.hide();
    return ok;
}

QDateTime demoNow()
{
    return QDateTime(QDate(2026, 3, 16), QTime(9, 30));
}

Event event(const QString& title, const QString& description, const QString& location, int days, int hour,
            int hours, const QString& image = {})
{
    Event e;
    e.id = title;
    e.churchId = QStringLiteral("c1");
    e.title = title;
    e.description = description;
    if (!location.isEmpty())
        e.location = location;
    const QDateTime start = demoNow().addDays(days);
    e.startDate = docdb::Timestamp::fromDateTime(QDateTime(start.date(), QTime(hour, 0)));
    e.endDate = docdb::Timestamp::fromDateTime(QDateTime(start.date(), QTime(hour, 0)).addSecs(3600 * hours));
    if (!image.isEmpty())
        e.imageUrl = image;
    return e;
}

RoomReservation booking(const QString& id, const QString& title, const QString& room, int hour, int minute,
                        int minutes, const QString& by)
{
    RoomReservation r;
    r.id = id;
    r.churchId = QStringLiteral("c1");
    r.roomId = room;
    r.roomName = room;
    r.title = title;
    r.status = QStringLiteral("confirmed");
    r.reservedByName = by;
    const QDateTime start(demoNow().date(), QTime(hour, minute));
    r.startDate = docdb::Timestamp::fromDateTime(start);
    r.endDate = docdb::Timestamp::fromDateTime(start.addSecs(60 * minutes));
    return r;
}

void fill(CalendarScreenState& state)
{
    state.setChurchId(QStringLiteral("c1"));
    state.setRights({true, true, true});
    state.setEvents({
        event(QStringLiteral("Gebetsabend"), QStringLiteral("Wir beten für die Gemeinde und die Stadt."),
              QStringLiteral("Gemeindesaal"), 0, 19, 1),
        event(QStringLiteral("Chorkonzert"), QStringLiteral("Der Gemeindechor singt Werke von Bach und Mendelssohn."),
              QStringLiteral("Gemeindehaus - Gemeindesaal"), 6, 17, 3, QStringLiteral("https://bilder.invalid/konzert.jpg")),
        event(QStringLiteral("Gemeindefreizeit am Edersee mit Familien, Kindern und allen Generationen"),
              QString(), QStringLiteral("Jugendherberge Waldeck"), 12, 16, 50),
        event(QStringLiteral("Osterfrühstück"), QStringLiteral("Bitte etwas zum Buffet mitbringen."), QString(), 20, 8, 2),
    });
    RoomReservation groupA = booking(QStringLiteral("g1"), QStringLiteral("Gemeindefest Aufbau"),
                                     QStringLiteral("Gemeindesaal"), 8, 0, 180, QStringLiteral("Thomas Keller"));
    groupA.eventId = QStringLiteral("fest");
    RoomReservation groupB = groupA;
    groupB.id = QStringLiteral("g2");
    groupB.roomId = groupB.roomName = QStringLiteral("Küche");
    state.setReservations({
        groupA,
        groupB,
        booking(QStringLiteral("a"), QStringLiteral("Chorprobe"), QStringLiteral("Jugendraum"), 9, 30, 90,
                QStringLiteral("Miriam Schulz")),
        booking(QStringLiteral("b"), QStringLiteral("Seelsorge"), QStringLiteral("Büro"), 10, 0, 20,
                QStringLiteral("Ruth Becker")),
        booking(QStringLiteral("c"), QStringLiteral("Teenkreis"), QStringLiteral("Jugendraum"), 12, 0, 45,
                QStringLiteral("Daniel Hoffmann")),
    });
}

bool renderAppearance(const QDir& dir, const QString& suffix)
{
    bool ok = true;
    const QSize window(900, 900);
    {
        CalendarScreenState state(demoNow);
        fill(state);
        CalendarView view(state);
        ok &= save(view, dir, QStringLiteral("calendar-events") + suffix, window);
        state.setSelectedDate(demoNow().addDays(3));
        ok &= save(view, dir, QStringLiteral("calendar-empty-day") + suffix, window);
        state.setSelectedDate(demoNow());
        state.setMode(CalendarRules::CalendarViewMode::Reservations);
        ok &= save(view, dir, QStringLiteral("calendar-timeline") + suffix, window);
    }
    {
        CalendarScreenState state(demoNow);
        CalendarView view(state);
        ok &= save(view, dir, QStringLiteral("calendar-no-congregation") + suffix, window);
    }

    // Sheets, on a database of their own.
    auto engine = std::make_shared<docdb::Engine>(docdb::Engine::Options {});
    docdb::Database db(std::make_shared<docdb::InProcessTransport>(engine), docdb::Database::Options {});
    DatabaseService service(&db);
    {
        Event concert = event(QStringLiteral("Chorkonzert"),
                              QStringLiteral("Der Gemeindechor singt Werke von Bach und Mendelssohn.\nEintritt frei, "
                                             "Spenden für die Orgel sind willkommen."),
                              QStringLiteral("Gemeindehaus - Gemeindesaal"), 6, 17, 3);
        CalendarEventDetailSheet sheet(concert, true, service);
        ok &= save(sheet, dir, QStringLiteral("calendar-event-detail") + suffix, QSize(620, 720));
    }
    {
        EditICSUrlSheet sheet(QStringLiteral("c1"), {}, nullptr, service);
        sheet.state().setIcsUrlText(QStringLiteral("https://outlook.office365.com/owa/calendar/gemeinde/calendar.ics"));
        ok &= save(sheet, dir, QStringLiteral("calendar-feed-editor") + suffix, QSize(560, 520));
    }
    {
        ICSGuideSheet guide;
        ok &= save(guide, dir, QStringLiteral("calendar-feed-guide") + suffix, QSize(560, 900));
    }
    {
        AddEventForm::Availability availability {[](const QString& id, const QDateTime& s, const QDateTime& e) {
            return e > s && id == QStringLiteral("saal");
        }};
        AddEventForm::Services services;
        services.database = &service;
        services.clock = demoNow;
        AddEventForm form(QStringLiteral("c1"), std::nullopt, availability, services);
        ChurchRoom saal;
        saal.id = QStringLiteral("saal");
        saal.name = QStringLiteral("Gemeindesaal");
        saal.details = QStringLiteral("Beamer, Klavier, Küche nebenan");
        saal.capacity = 120;
        ChurchRoom jugend = saal;
        jugend.id = QStringLiteral("jugend");
        jugend.name = QStringLiteral("Jugendraum");
        jugend.details = QStringLiteral("Sofas, Kicker");
        jugend.capacity = 25;
        ChurchRoom buero = saal;
        buero.id = QStringLiteral("buero");
        buero.name = QStringLiteral("Büro");
        buero.details.clear();
        buero.capacity.reset();
        form.setAvailableRooms({buero, saal, jugend});
        form.title = QStringLiteral("Gemeindeabend");
        form.toggleRoom(saal);
        AddEventView view(form, [](const ChurchRoom& room, const QDateTime&, const QDateTime&) -> QWidget* {
            const QString text = room.id == QStringLiteral("saal") ? QStringLiteral("Im gewählten Zeitraum verfügbar")
                : room.id == QStringLiteral("jugend") ? QStringLiteral("Im gewählten Zeitraum belegt")
                                                      : QStringLiteral("Belegung wird online geprüft…");
            auto* label = new QLabel(text);
            label->setForegroundRole(QPalette::PlaceholderText);
            return label;
        });
        ok &= save(view, dir, QStringLiteral("calendar-new-event") + suffix, QSize(640, 760));
    }
    return ok;
}

} // namespace

bool renderCalendarScreens(const QDir& dir)
{
    bool ok = true;
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
        Settings::shared().setValue(AppStyle::appearanceKey, appearance);
        QApplication::processEvents();
        ok &= renderAppearance(dir, QLatin1Char('-') + appearance);
    }
    return ok;
}
