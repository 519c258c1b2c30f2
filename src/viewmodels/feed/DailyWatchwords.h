#pragma once

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <optional>

// The watchword and the teaching text of one day.
struct DailyWatchword {
    QString date; // YYYY-MM-DD
    QString weekday;
    QString occasion;
    QString oldReference;
    QString oldText;
    QString newReference;
    QString newText;
};

// The 2026 table, read from "Watchwords2026.json": a JSON array of exactly
// 365 records, one for each day 2026-01-01 to 2026-12-31, every record with
// the seven text keys and non-empty texts and references. The texts are not
// shipped with the app; the file's folder is the setting "watchwordsFolder"
// (default: the app's data folder). A file is accepted whole or not at all.
class DailyWatchwordTable {
public:
    enum class Failure { None, NoSuchFile, ReadFailed, DecodeFailed, CorruptFile };
    static inline const QString fileName = QStringLiteral("Watchwords2026.json");
    static inline const QString folderKey = QStringLiteral("watchwordsFolder");

    // Reads and checks the file; a failed table answers nothing.
    static DailyWatchwordTable load(const QString& filePath);
    // The app's table from the configured folder: read on first use, and
    // while it has no complete file, read again when the file there appeared
    // or changed. The main thread's.
    static const DailyWatchwordTable& shared();
    static QString configuredPath();

    bool failed() const { return m_failure != Failure::None; }
    Failure failure() const { return m_failure; }
    const QString& failureText() const { return m_failureText; }
    // The file the table was read from (or looked for).
    const QString& filePath() const { return m_filePath; }
    const QList<DailyWatchword>& records() const { return m_records; }

    // The record of the local calendar day `at` falls on (in `zone`; by
    // default the device's time zone).
    std::optional<DailyWatchword> entry(const QDateTime& at, const QTimeZone& zone = QTimeZone::systemTimeZone()) const;
    static QString dateKey(const QDate& date);

private:
    Failure m_failure = Failure::NoSuchFile;
    QString m_failureText;
    QString m_filePath;
    QList<DailyWatchword> m_records;
    QHash<QString, int> m_byDate;
};
