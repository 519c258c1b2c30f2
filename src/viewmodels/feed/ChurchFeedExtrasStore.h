#pragma once

#include "platform/docdb/Client.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class StorageService;

// The feed extras of one congregation (the daily watchword tile and the
// newsletter PDF): read live from churches/<id>, kept as an offline copy in
// the setting "feedExtras_<id>", written back as partial updates; checks and
// uploads a newsletter PDF. Each screen owns its own store. Main thread only.
class ChurchFeedExtrasStore : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maxFileSize = 52428800; // 50 MiB
    static inline const QString refusedFileText =
        QStringLiteral("Bitte wähle eine lesbare PDF-Datei mit maximal 50 MB.");
    static QString settingsKey(const QString& churchId) { return QStringLiteral("feedExtras_") + churchId; }

    // Without a database or storage the default ones.
    explicit ChurchFeedExtrasStore(docdb::Database* db = nullptr, StorageService* storage = nullptr,
                                   QObject* parent = nullptr);
    ~ChurchFeedExtrasStore() override;

    bool dailyEnabled() const { return m_dailyEnabled; }
    bool newsletterEnabled() const { return m_newsletterEnabled; }
    const std::optional<QString>& newsletterURL() const { return m_newsletterURL; }
    const QString& newsletterName() const { return m_newsletterName; }
    const std::optional<QString>& error() const { return m_error; }
    bool busy() const { return m_busy; }
    const QString& churchId() const { return m_churchId; }
    bool isListening() const { return m_listener.isActive(); }

    bool showsDailyTile() const { return m_dailyEnabled; }
    bool showsNewsletterTile() const { return m_newsletterEnabled && m_newsletterURL.has_value(); }

    // Serves `churchId` (again the same one: nothing happens).
    void listen(const QString& churchId);
    // A partial update of the congregation's document; `done` runs after.
    void update(const docdb::Map& fields, std::function<void()> done = {});
    // Checks the picked PDF and uploads it; a refused file sets `error`.
    void upload(const QString& filePath);
    void setError(const std::optional<QString>& error);

    // The check of a picked file: size at most 50 MiB, readable, a PDF with
    // a page and without a password. Returns the data or nothing.
    static std::optional<QByteArray> checkedPdf(const QString& filePath);

signals:
    void changed();

private:
    void apply(const QVariantMap& values);
    QVariantMap copy() const;

    docdb::Database* m_db;
    StorageService* m_storage;
    bool m_dailyEnabled = false;
    bool m_newsletterEnabled = false;
    std::optional<QString> m_newsletterURL;
    QString m_newsletterName = QStringLiteral("Gemeindebrief");
    std::optional<QString> m_error;
    bool m_busy = false;
    docdb::ListenerRegistration m_listener;
    QString m_churchId;
};
