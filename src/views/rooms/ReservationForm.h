#pragma once

#include "viewmodels/rooms/ReservationFormState.h"
#include "views/rooms/RoomSheetParts.h"

#include <QString>

#include <functional>
#include <vector>

class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class RoomAvailabilityLabel;

// The sheet of a booking form: the rooms, title and notes, the period and
// the hints. The mode decides the texts, the look of the room rows and
// whether a failure shows as a red line or in an alert. Refuses to close
// while it saves.
class ReservationSheet : public RoomSheets::GuardedSheet {
    Q_OBJECT
public:
    enum class Mode { New, Edit };

    // Takes `form` as its child.
    ReservationSheet(Mode mode, ReservationFormState* form, QWidget* parent);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    ReservationFormState& form() { return *m_form; }

private:
    struct Layout;
    static const Layout& layoutOf(Mode mode);
    void addRoomRows(QVBoxLayout* section);
    void refresh();

    const Layout& m_layout;
    ReservationFormState* m_form;
    struct Row {
        QString id;
        std::function<void(bool selected, bool enabled)> show;
        RoomAvailabilityLabel* label;
    };
    std::vector<Row> m_rows;
    QLineEdit* m_titleField = nullptr;
    QPlainTextEdit* m_notesField = nullptr;
    QDateTimeEdit* m_startPicker = nullptr;
    QDateTimeEdit* m_endPicker = nullptr;
    QLabel* m_error = nullptr;
    QLabel* m_unavailable = nullptr;
};
