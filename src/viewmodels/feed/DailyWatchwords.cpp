#include "viewmodels/feed/DailyWatchwords.h"

#include "core/Settings.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>

#include <optional>

QString DailyWatchwordTable::dateKey(const QDate& date)
{
    return QString::asprintf("%04d-%02d-%02d", date.year(), date.month(), date.day());
}

QString DailyWatchwordTable::configuredPath()
{
    QString folder = Settings::shared().value(folderKey).toString();
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return QDir(folder).filePath(fileName);
}

DailyWatchwordTable DailyWatchwordTable::load(const QString& filePath)
{
    DailyWatchwordTable table;
    table.m_filePath = filePath;
    const auto fail = [&](Failure failure, const QString& text) {
        table.m_failure = failure;
        table.m_failureText = text;
        table.m_records.clear();
        return table;
    };
    QFile file(filePath);
    if (!file.exists())
        return fail(Failure::NoSuchFile, QStringLiteral("Die Datei %1 fehlt.").arg(filePath));
    if (!file.open(QIODevice::ReadOnly))
        return fail(Failure::ReadFailed, file.errorString());
    const QByteArray data = file.readAll();
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray())
        return fail(Failure::DecodeFailed, QStringLiteral("Die Datei ist kein JSON-Array."));
    static const char* const keys[] = {"date", "weekday", "occasion", "oldReference", "oldText", "newReference", "newText"};
    QList<DailyWatchword> records;
    for (const QJsonValue& value : doc.array()) {
        if (!value.isObject())
            return fail(Failure::DecodeFailed, QStringLiteral("Ein Eintrag ist kein Objekt."));
        const QJsonObject o = value.toObject();
        QStringList texts;
        for (const char* key : keys) {
            const QJsonValue v = o.value(QLatin1String(key));
            if (!v.isString())
                return fail(Failure::DecodeFailed, QStringLiteral("Feld „%1“ fehlt oder ist kein Text.").arg(key));
            texts << v.toString();
        }
        records.append({texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6]});
    }
    if (records.size() != 365)
        return fail(Failure::CorruptFile, QStringLiteral("Die Datei enthält %1 statt 365 Tage.").arg(records.size()));
    QSet<QString> expected;
    const QDate first(2026, 1, 1);
    for (int i = 0; i < 365; ++i)
        expected.insert(dateKey(first.addDays(i)));
    QSet<QString> dates;
    for (const auto& r : records)
        dates.insert(r.date);
    if (dates != expected)
        return fail(Failure::CorruptFile, QStringLiteral("Die Tage decken 2026 nicht genau ab."));
    for (const auto& r : records) {
        if (r.oldText.isEmpty() || r.newText.isEmpty() || r.oldReference.isEmpty() || r.newReference.isEmpty())
            return fail(Failure::CorruptFile, QStringLiteral("Am %1 fehlt ein Text.").arg(r.date));
    }
    table.m_failure = Failure::None;
    table.m_records = records;
    for (int i = 0; i < records.size(); ++i)
        table.m_byDate.insert(records[i].date, i);
    return table;
}

const DailyWatchwordTable& DailyWatchwordTable::shared()
{
    // A complete table stays for the run. Without one, the file is looked
    // for again at every use, and read again when it appeared or changed:
    // a member who puts it where the reader says finds it at the next look.
    struct Seen {
        QString path;
        bool exists = false;
        qint64 size = -1;
        QDateTime modified;
        bool operator==(const Seen&) const = default;
    };
    static DailyWatchwordTable table;
    static std::optional<Seen> seen;
    if (seen && !table.failed())
        return table;
    const QString path = configuredPath();
    const QFileInfo file(path);
    const Seen now{path, file.exists(), file.exists() ? file.size() : -1,
                   file.exists() ? file.lastModified() : QDateTime()};
    if (seen == now)
        return table;
    seen = now;
    table = load(path);
    if (table.failed())
        qWarning().noquote() << QStringLiteral("Losungen konnten nicht geladen werden: %1").arg(table.failureText());
    return table;
}

std::optional<DailyWatchword> DailyWatchwordTable::entry(const QDateTime& at, const QTimeZone& zone) const
{
    if (failed() || !at.isValid())
        return std::nullopt;
    const auto it = m_byDate.constFind(dateKey(at.toTimeZone(zone).date()));
    if (it == m_byDate.constEnd())
        return std::nullopt;
    return m_records[*it];
}
