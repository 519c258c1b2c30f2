#pragma once

#include "viewmodels/calendar/EventSheetForm.h"

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;
class UploadProgressOverlay;

// The sheet of an event, new or edited: title, description (and place when
// editing), the rooms to book, the cover of a new event and the period. The
// mode decides texts, order and what each mode adds; the form behind it
// decides the rules. The rooms screens supply each room row's availability
// line.
class EventSheet : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Add, Edit };
    using AvailabilityLine = std::function<QWidget*(const QString& roomId, const QDateTime& start, const QDateTime& end,
                                                    const std::optional<QString>& excludingEventId)>;

    EventSheet(Mode mode, EventSheetForm& form, AvailabilityLine line = {}, std::function<void()> onSaved = {},
               QWidget* parent = nullptr);

    QPushButton& saveButton() { return *m_save; }
    // Takes the picture file as the cover; one that cannot be used (too
    // large, not a picture this app reads) is named under the button.
    bool useCoverFile(const QString& path);
    QLabel* coverHint() const { return m_coverHint; }

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    struct Layout;
    static const Layout& layoutOf(Mode mode);

    void addDetails(QVBoxLayout* column);
    void addRooms(QVBoxLayout* column);
    void addCover(QVBoxLayout* column);
    void addPeriod(QVBoxLayout* column);
    void rebuildRooms();
    void refresh();
    void pickCover();

    const Layout& m_layout;
    EventSheetForm& m_sheetForm;
    AvailabilityLine m_line;
    QVBoxLayout* m_rooms = nullptr;
    QLabel* m_error = nullptr;
    QLabel* m_roomHint = nullptr;
    QLabel* m_preview = nullptr;
    QLabel* m_coverHint = nullptr;
    QPushButton* m_pick = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_cancel = nullptr;
    QWidget* m_formArea = nullptr;
    UploadProgressOverlay* m_overlay = nullptr;
    bool m_loadStarted = false;
};
