/*
 * Turns a calendar entry into iCalendar text, writes it to a file and hands that file to the
 * registered calendar program. Text values pass through escapeText, then each property line
 * through foldLine, and icsText joins the results; exportFile puts them on disk under a fresh UID.
 * The desktop layer's save first clears old exports, then writes and opens a new file. Its look-up
 * answer sits in a shared optional that requestWriteOnlyAccess fills and hasDefaultCalendar reads,
 * so asking for access first spares the main thread a blocking look-up.
 */
#include "platform/os/SystemCalendar.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QUuid>

namespace {
// Not owned: whoever sets it keeps the object alive while it is set, and null brings the desktop
// calendar back.
SystemCalendar* g_shared = nullptr;

QByteArray utcStamp(const QDateTime& at)
{
    // The quoted T and Z are literal characters. 14:30 on 1 June 2024 at UTC+2 becomes
    // 20240601T123000Z.
    return at.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
}
} // namespace

SystemCalendar& SystemCalendar::shared()
{
    // Built on the first call even when another calendar is set, and destroyed at process exit,
    // which also removes its exported files.
    static DesktopSystemCalendar desktop;
    return g_shared ? *g_shared : desktop;
}

void SystemCalendar::setShared(SystemCalendar* calendar)
{
    g_shared = calendar;
}

QString SystemCalendar::escapeText(const QString& text)
{
    // Runs on the unescaped value, once: a second pass would double the backslashes. Property
    // names and separators must stay outside, or their own semicolons and commas would be escaped.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        switch (c.unicode()) {
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case ';':
            out += QStringLiteral("\\;");
            break;
        case ',':
            out += QStringLiteral("\\,");
            break;
        case '\r':
            // CRLF counts as one break, so its LF is skipped; "a;b", CRLF, "c" comes out as
            // a\;b\nc.
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            out += QStringLiteral("\\n");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        default:
            // Other control characters are not allowed in TEXT.
            if (c.unicode() < 0x20 && c.unicode() != '\t')
                break;
            out += c;
        }
    }
    return out;
}

QByteArray SystemCalendar::foldLine(const QByteArray& line)
{
    QByteArray out;
    qsizetype pos = 0;
    int limit = 75;
    // Counts bytes, not characters. A line of 200 ASCII bytes is cut into 75, 74 and 51; the space
    // that opens each continuation brings the second one back to 75.
    while (line.size() - pos > limit) {
        qsizetype cut = pos + limit;
        // Never split a UTF-8 sequence: step back over continuation bytes.
        while (cut > pos && (uchar(line.at(cut)) & 0xC0) == 0x80)
            --cut;
        out += line.mid(pos, cut - pos);
        out += "\r\n ";
        pos = cut;
        limit = 74; // the leading space counts
    }
    out += line.mid(pos);
    return out + "\r\n";
}

QByteArray SystemCalendar::icsText(const Entry& entry, const QString& uid, const QDateTime& stamp)
{
    QList<QByteArray> lines = {
        "BEGIN:VCALENDAR",
        "VERSION:2.0",
        "PRODID:-//Brisvaner//Kalender//DE",
        "BEGIN:VEVENT",
        "UID:" + escapeText(uid).toUtf8(),
        "DTSTAMP:" + utcStamp(stamp),
        "DTSTART:" + utcStamp(entry.start),
        "DTEND:" + utcStamp(entry.end),
        "SUMMARY:" + escapeText(entry.title).toUtf8(),
    };
    // An absent optional leaves the property out, while a present but empty one still writes the
    // bare property name.
    if (entry.location)
        lines << "LOCATION:" + escapeText(*entry.location).toUtf8();
    if (entry.notes)
        lines << "DESCRIPTION:" + escapeText(*entry.notes).toUtf8();
    lines << "END:VEVENT" << "END:VCALENDAR";
    // Folding comes last, on the escaped UTF-8 bytes, because escaping lengthens a line and would
    // spoil the count.
    QByteArray out;
    for (const QByteArray& line : lines)
        out += foldLine(line);
    return out;
}

DesktopSystemCalendar::DesktopSystemCalendar(QString folder, Opener opener, DefaultApp defaultApp)
    : m_folder(std::move(folder))
    , m_opener(std::move(opener))
    , m_defaultApp(std::move(defaultApp))
{
    // Empty arguments fall back to the real desktop, so a test can replace the folder, the opener
    // or the look-up separately.
    if (m_folder.isEmpty())
        m_folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/calendar-export");
    if (!m_opener)
        m_opener = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    if (!m_defaultApp) {
        // Yields an empty string when xdg-mime is missing, takes over three seconds or names no
        // application; trimming drops the line end, so that "nothing registered" is really empty.
        // The process object is local, which lets the function run on a pool thread.
        m_defaultApp = [] {
            QProcess process;
            process.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                                       QStringLiteral("text/calendar")});
            if (!process.waitForFinished(3000))
                return QString();
            return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        };
    }
}

DesktopSystemCalendar::~DesktopSystemCalendar()
{
    // Without a date this removes every export, however recent.
    removeExports();
}

void DesktopSystemCalendar::requestWriteOnlyAccess(std::function<void(bool, const std::optional<QString>&)> done)
{
    // The desktop has no calendar permission: access is always granted once
    // the registered application is known. The look-up may wait seconds for
    // xdg-mime, so it runs on a pool thread.
    std::shared_ptr<std::optional<QString>> lookedUp = m_lookedUp;
    // Captures copies and the shared pointer instead of the layer itself, so the layer may be
    // destroyed while the look-up runs.
    QThreadPool::globalInstance()->start([lookedUp, lookUp = m_defaultApp, done] {
        QString app = lookUp();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [lookedUp, app, done] {
                *lookedUp = app;
                // The answer is stored before this call, so hasDefaultCalendar can be asked inside
                // the callback without starting another look-up.
                done(true, std::nullopt);
            },
            Qt::QueuedConnection);
    });
}

bool DesktopSystemCalendar::hasDefaultCalendar()
{
    // With no answer yet, the look-up runs right here and can block for its full timeout. The
    // answer is then kept until another access request replaces it.
    if (!m_lookedUp->has_value())
        *m_lookedUp = m_defaultApp();
    return !m_lookedUp->value().isEmpty();
}

std::optional<QString> SystemCalendar::exportFile(const Entry& entry, const QString& path)
{
    const QString uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // QSaveFile collects the data in a temporary file and moves it to the path on commit. A failed
    // open or write returns before that, so an existing file at the path keeps its content.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(icsText(entry, uid + QStringLiteral("@brisvaner"), QDateTime::currentDateTimeUtc())) < 0
        || !file.commit())
        return QStringLiteral("Die Kalenderdatei konnte nicht geschrieben werden.");
    return std::nullopt;
}

std::optional<QString> DesktopSystemCalendar::save(const Entry& entry)
{
    // With 600 seconds, a save at 12:00 removes files last changed before 11:50; younger ones may
    // still be waiting to be read.
    removeExports(QDateTime::currentDateTimeUtc().addSecs(-keepExportsSeconds));
    if (!QDir().mkpath(m_folder))
        return QStringLiteral("Der Ordner für Kalenderdateien konnte nicht angelegt werden.");
    const QString path = QDir(m_folder).filePath(
        QStringLiteral("termin-%1.ics").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    if (auto failure = exportFile(entry, path))
        return failure;
    // Success means the file was handed over, not that the entry was added. The file stays in both
    // cases and goes with a later clean-up.
    if (!m_opener(path))
        return QStringLiteral("Die Kalender-App konnte nicht geöffnet werden.");
    return std::nullopt;
}

void DesktopSystemCalendar::removeExports(const QDateTime& before)
{
    const QDir dir(m_folder);
    // The pattern must match the names save gives its files; anything else in the folder is left
    // alone. A folder that does not exist yet gives an empty list.
    const QFileInfoList files = dir.entryInfoList({QStringLiteral("termin-*.ics")}, QDir::Files);
    for (const QFileInfo& info : files) {
        if (!before.isValid() || info.lastModified() < before)
            QFile::remove(info.absoluteFilePath());
    }
}
