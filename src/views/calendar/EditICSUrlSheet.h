#pragma once

#include <QDialog>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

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
    void saveUrl();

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
};

// "Kalender importieren": the field for the congregation's public calendar
// link with the guide link and the error line.
class EditICSUrlSheet : public QDialog {
    Q_OBJECT
public:
    EditICSUrlSheet(const QString& churchId, std::function<void()> onSave, PermissionManager* permissions,
                    DatabaseService& service, QWidget* parent = nullptr);
    EditICSUrlState& state() { return m_state; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    EditICSUrlState m_state;
    QStackedWidget* m_pages;
    QLineEdit* m_field;
    QLabel* m_error;
    QPushButton* m_save;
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
