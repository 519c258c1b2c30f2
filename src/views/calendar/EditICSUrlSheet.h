#pragma once

#include "viewmodels/calendar/EditICSUrlState.h"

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
