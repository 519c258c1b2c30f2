#pragma once

#include <QDialog>
#include <QObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class CalendarViewModel;
class DatabaseService;
class PermissionManager;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QPushButton;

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

// "Kalender importieren": the field for the congregation's public calendar
// link with the guide link and the error line.
class EditICSUrlSheet : public QDialog {
    Q_OBJECT
public:
    // With the calendar's view model the sheet stays open after saving an
    // address and says what the import made of it; without one it closes.
    EditICSUrlSheet(const QString& churchId, std::function<void()> onSave, PermissionManager* permissions,
                    DatabaseService& service, QWidget* parent = nullptr, CalendarViewModel* calendar = nullptr);
    EditICSUrlState& state() { return m_state; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    EditICSUrlState m_state;
    QStackedWidget* m_pages;
    QLineEdit* m_field;
    QLabel* m_error;
    QLabel* m_status;
    QPushButton* m_save;
    QPushButton* m_cancel;
};

// "ICS-Datei finden": how to get the public .ics link from Outlook, Google
// and Apple calendars.
class ICSGuideSheet : public QDialog {
    Q_OBJECT
public:
    struct Section {
        QString title;
        QStringList steps;
    };
    static QList<Section> sections();

    explicit ICSGuideSheet(QWidget* parent = nullptr);
};
