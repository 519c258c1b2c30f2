#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class DatabaseService;

// The feed address editor's state: reads the congregation's "icsUrl" and
// writes it back trimmed (and nothing else), only for a member who may edit
// the congregation's details.
class EditICSUrlState : public QObject {
    Q_OBJECT
public:
    EditICSUrlState(QString churchId, DatabaseService& service, std::function<bool()> canEditChurchDetails,
                    QObject* parent = nullptr);

    void loadCurrentUrl();
    // Refuses (with the reason in errorMessage()) an address that is neither
    // empty nor a web address (https://, http:// or webcal://).
    void saveUrl();
    static std::optional<QString> addressProblem(const QString& address);
    // The address last saved (trimmed).
    const QString& savedUrl() const { return m_saved; }

    // What became of the saved address in the calendar's import: waiting,
    // read (with its number of events) or failed (with the reason).
    void awaitImport();
    void feedRead(const QString& url, int eventCount, const QString& error);
    std::optional<QString> importStatus() const { return m_importStatus; }
    bool importFailed() const { return m_importFailed; }
    bool isWaitingForImport() const { return m_waitingForImport; }

    // A congregation with a list of feed addresses ("icsUrls") is read from
    // that list: after a save each of its addresses reports here as its
    // check completes, waiting ones without a result.
    struct FeedCheck {
        QString url;
        std::optional<QString> result; // none while the check runs
        bool failed = false;
    };
    const QList<FeedCheck>& feedChecks() const { return m_feedChecks; }
    // One line per listed address, as the sheet shows them.
    QStringList feedCheckLines() const;
    const QStringList& listedFeeds() const { return m_listedFeeds; }

    QString icsUrlText() const { return m_text; }
    void setIcsUrlText(const QString& text);
    bool isLoading() const { return m_loading; }
    bool isSaving() const { return m_saving; }
    std::optional<QString> errorMessage() const { return m_error; }
    bool canSave() const { return !m_saving && !m_loading && m_canEdit(); }

signals:
    void changed();
    // After a successful write: the presenter restarts the calendar and closes.
    void saved();

private:
    QString m_churchId;
    DatabaseService& m_service;
    std::function<bool()> m_canEdit;
    QString m_text;
    bool m_loading = true;
    bool m_saving = false;
    std::optional<QString> m_error;
    QString m_saved;
    std::optional<QString> m_importStatus;
    bool m_importFailed = false;
    bool m_waitingForImport = false;
    std::optional<QStringList> m_listed; // the congregation's "icsUrls", when it has that field
    QStringList m_listedFeeds;           // those addresses trimmed, without empty ones
    QList<FeedCheck> m_feedChecks;
};
