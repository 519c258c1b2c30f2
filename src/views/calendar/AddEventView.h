#pragma once

#include "views/calendar/AddEventForm.h"

#include <QDialog>

#include <functional>

class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class UploadProgressOverlay;

// "Termin hinzufügen": title and description, the rooms to book (only free
// ones can be chosen), an optional cover and the period. The rooms screens
// supply the availability line of each room row.
class AddEventView : public QDialog {
    Q_OBJECT
public:
    using AvailabilityLine = std::function<QWidget*(const ChurchRoom& room, const QDateTime& start, const QDateTime& end)>;

    AddEventView(AddEventForm& form, AvailabilityLine availabilityLine = {}, QWidget* parent = nullptr);

    AddEventForm& form() { return m_form; }
    QPushButton& saveButton() { return *m_save; }

protected:
    void reject() override;

private:
    void rebuildRooms();
    void refresh();
    void pickCover();

    AddEventForm& m_form;
    AvailabilityLine m_availabilityLine;
    QLineEdit* m_title;
    QLineEdit* m_description;
    QVBoxLayout* m_rooms;
    QLabel* m_roomHint;
    QLabel* m_preview;
    QPushButton* m_pick;
    QDateTimeEdit* m_start;
    QDateTimeEdit* m_end;
    QPushButton* m_save;
    QPushButton* m_cancel;
    QWidget* m_formArea;
    UploadProgressOverlay* m_overlay = nullptr;
};
