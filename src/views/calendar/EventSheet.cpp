/*
 * Shows one dialog for both adding and editing an event, with the differences between the two
 * modes held in a table instead of in subclasses. The constructor builds the sections once from
 * that table and fills the text fields and date pickers from the form's draft; after that, input
 * flows from those widgets into the form. When the form reports a change, the room rows are
 * rebuilt and refresh updates buttons, hints, cover and overlay. Rooms are first requested when
 * the sheet is shown. A successful save closes the sheet and then runs the caller's callback.
 */
#include "views/calendar/EventSheet.h"

#include "core/theme/ActionText.h"
#include "platform/os/PictureDecoder.h"
#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "viewmodels/calendar/AddEventForm.h"
#include "views/calendar/CalendarEventEditSheet.h"
#include "views/components/Controls.h"
#include "views/components/UploadProgressOverlay.h"
#include "views/rooms/RoomSheetParts.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

// What sets the two modes apart.
struct EventSheet::Layout {
    // layoutOf fills these fields by position, so a field that is added or moved here has to be
    // added or moved in both tables there. Two neighbouring bools in the wrong order would still
    // compile.
    QString title;
    QSize size;
    QString detailsHeader;
    QString titlePlaceholder;
    QString descriptionPlaceholder;
    bool multiLineDescription; // a text area of five lines instead of one line
    bool withPlace;            // the "Ort" field
    bool withCover;            // the cover section and the upload overlay
    bool periodBeforeRooms;
    QString startLabel;
    int sectionGap;            // extra space above every section but the first
    int roomSpacing;           // -1: the style's
    QString noRooms;           // shown for an empty room list, when set
    bool checkRows;            // check boxes instead of tappable rows
    // Also decides whether the error label exists at all: addRooms creates it only when this is
    // set, and the alert is connected only when it is not.
    bool inlineErrors;         // a red line in the form instead of an alert
    QString unavailableHint;
};

// Returns a reference to a table that is built on the first call and lives until the program ends,
// so the sheet can keep the reference. Building it on first use also means the hint texts from the
// form classes are read at run time, not during static initialisation.
const EventSheet::Layout& EventSheet::layoutOf(Mode mode)
{
    // The first four flags read: one-line description, no place field, with cover, rooms before
    // the period. The last two choose tappable rows and an alert for errors.
    static const Layout add {QStringLiteral("Termin hinzufügen"),
                             QSize(640, 760),
                             QStringLiteral("Termin-Details"),
                             QStringLiteral("Titel des Events"),
                             QStringLiteral("Beschreibung (optional)"),
                             false,
                             false,
                             true,
                             false,
                             QStringLiteral("Start"),
                             10,
                             8,
                             QStringLiteral("Keine Räume verfügbar"),
                             false,
                             false,
                             AddEventForm::SelectionHint};
    // Each of the six flags is the opposite of the one in the add table. The empty text after -1
    // means that an empty room list shows no caption.
    static const Layout edit {QStringLiteral("Termin bearbeiten"),
                              QSize(620, 720),
                              QStringLiteral("Termin"),
                              QStringLiteral("Titel"),
                              QStringLiteral("Beschreibung"),
                              true,
                              true,
                              false,
                              true,
                              QStringLiteral("Beginn"),
                              0,
                              -1,
                              QString(),
                              true,
                              true,
                              EventEditForm::Warning};
    return mode == Mode::Add ? add : edit;
}

namespace {

// A tappable room row: the check mark, name, details, capacity and the
// availability line; the whole row is the tap target.
class RoomRow : public QWidget {
public:
    // Takes a snapshot of the room: the mark and the tint show the selection at construction and
    // do not follow later changes. rebuildRooms replaces the whole row instead. The availability
    // widget may be null; otherwise it becomes a child of this row through the layout and is
    // deleted with it.
    RoomRow(const EventSheetForm::RoomChoice& room, QWidget* availability, std::function<void()> tap)
        : m_selected(room.selected)
        , m_tap(std::move(tap))
    {
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(room.name);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 8, 8, 8);
        auto* mark = new QLabel;
        mark->setPixmap(Icons::pixmap(m_selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
                                      m_selected ? AppTheme::accent() : AppTheme::textSecondary(), 20, 2.0));
        mark->setFixedSize(20, 20);
        mark->setScaledContents(true);
        row->addWidget(mark, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(makeLabel(room.name, Typography::font(TextStyle::Subheadline, QFont::Medium)));
        if (!room.details.isEmpty())
            texts->addWidget(makeLabel(room.details, Typography::font(TextStyle::Caption), TextRole::Secondary));
        if (room.capacity)
            texts->addWidget(makeLabel(QStringLiteral("Bis zu %1 Personen").arg(*room.capacity),
                                       Typography::font(TextStyle::Caption), TextRole::Secondary));
        if (availability)
            texts->addWidget(availability);
        row->addLayout(texts, 1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // An unselected row paints nothing, so the background of the form shows through.
        if (!m_selected)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 10, 10);
        p.fillPath(shape, AppTheme::withOpacity(AppTheme::accent(), 0.08));
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The tap counts on release, and only inside the row, so a press can still be called off
        // by dragging away before letting go. m_tap is called unchecked and must not be empty.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_tap();
    }

private:
    bool m_selected;
    std::function<void()> m_tap;
};

// A room row with a check box, and "Raum gelöscht" in place of the
// availability line for a room whose document is gone.
QWidget* checkRow(const EventSheetForm::RoomChoice& room, QWidget* availability, std::function<void(bool)> toggled)
{
    auto* row = new QWidget;
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(4);
    // A single & in check box text marks a keyboard shortcut and is not drawn, so a name such as
    // "Saal & Foyer" needs escaping to appear in full.
    auto* toggle = new QCheckBox(ActionText::escaped(room.name));
    toggle->setChecked(room.selected);
    toggle->setEnabled(room.selectable);
    layout->addWidget(toggle);
    // The deleted notice wins over the availability line. A line passed in together with a deleted
    // room would end up in no layout and without an owner; rebuildRooms avoids this by creating
    // none for such rooms.
    if (room.deleted)
        layout->addWidget(makeLabel(QStringLiteral("Raum gelöscht"), Typography::font(TextStyle::Caption), TextRole::Secondary));
    else if (availability)
        layout->addWidget(availability);
    // Connected after setChecked, so setting the initial state is not reported as a choice by the
    // user. The row as context ends the connection when the row is deleted.
    QObject::connect(toggle, &QCheckBox::toggled, row, std::move(toggled));
    return row;
}

} // namespace

// The form is used by reference and must outlive the sheet. The sections are built first, then the
// form's signals are connected, and the first rebuildRooms and refresh come last because they use
// widgets the sections create.
EventSheet::EventSheet(Mode mode, EventSheetForm& form, AvailabilityLine line, std::function<void()> onSaved,
                       QWidget* parent)
    : QDialog(parent)
    , m_layout(layoutOf(mode))
    , m_sheetForm(form)
    , m_line(std::move(line))
{
    setWindowTitle(m_layout.title);
    applyDesktopSheetSize(this, m_layout.size.width(), m_layout.size.height());
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 12, 16, 4);
    m_cancel = new QPushButton(QStringLiteral("Abbrechen"));
    m_cancel->setFlat(true);
    m_save = new QPushButton(QStringLiteral("Speichern"));
    m_save->setFlat(true);
    m_save->setFont(Typography::font(TextStyle::Body, QFont::DemiBold));
    auto* title = makeLabel(m_layout.title, Typography::font(TextStyle::Headline));
    title->setAlignment(Qt::AlignCenter);
    bar->addWidget(m_cancel);
    bar->addWidget(title, 1);
    bar->addWidget(m_save);
    root->addLayout(bar);
    // Goes through the overridden reject, so the button obeys the same rule during a save as the
    // Escape key.
    connect(m_cancel, &QPushButton::clicked, this, &EventSheet::reject);
    connect(m_save, &QPushButton::clicked, &m_sheetForm, &EventSheetForm::save);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_formArea = new QWidget;
    auto* column = new QVBoxLayout(m_formArea);
    column->setContentsMargins(24, 12, 24, 24);
    column->setSpacing(10);
    addDetails(column);
    // The cover section is only added in the order with rooms first. A layout that sets both
    // withCover and periodBeforeRooms would get the upload overlay but no picker.
    if (m_layout.periodBeforeRooms) {
        addPeriod(column);
        addRooms(column);
    } else {
        addRooms(column);
        addCover(column);
        addPeriod(column);
    }
    column->addStretch();
    scroll->setWidget(m_formArea);
    root->addWidget(scroll, 1);

    if (m_layout.withCover) {
        // The overlay is a child of the dialog but sits in no layout, so it can cover the whole
        // sheet; refresh gives it its size and brings it to the front.
        m_overlay = new UploadProgressOverlay(0, QStringLiteral("Termin & Bild werden hochgeladen..."), this);
        m_overlay->hide();
    }

    // Changes can affect the list of rooms as well as the buttons, so both are renewed. The text
    // fields and date pickers are left alone, which keeps the cursor and focus of someone typing.
    connect(&m_sheetForm, &EventSheetForm::changed, this, [this] {
        rebuildRooms();
        refresh();
    });
    // The sheet is accepted before the callback runs, so whatever onSaved opens or reloads does
    // not compete with this dialog.
    connect(&m_sheetForm, &EventSheetForm::saved, this, [this, onSaved] {
        accept();
        if (onSaved)
            onSaved();
    });
    if (!m_layout.inlineErrors) {
        connect(&m_sheetForm, &EventSheetForm::failed, this, [this](const QString& message) {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Fehler beim Speichern"),
                            message.isEmpty() ? QStringLiteral("Unbekannter Fehler beim Speichern des Termins.") : message,
                            QMessageBox::Ok, this);
            // Keeps Qt from treating a message that contains markup as rich text; it is shown
            // literally.
            box.setTextFormat(Qt::PlainText);
            box.exec();
        });
    }
    rebuildRooms();
    refresh();
}

namespace {

// The gap comes on top of the column's own spacing, so with a gap of 10 and a spacing of 10 the
// header stands 20 below the previous section.
void addSectionHeader(QVBoxLayout* column, const QString& text, int gap)
{
    if (gap > 0)
        column->addSpacing(gap);
    column->addWidget(makeLabel(text.toUpper(), Typography::font(TextStyle::Caption, QFont::DemiBold), TextRole::Secondary));
}

} // namespace

// Fills each field from the draft once and then only passes edits on to the form. A draft value
// changed elsewhere would not show up in these fields.
void EventSheet::addDetails(QVBoxLayout* column)
{
    addSectionHeader(column, m_layout.detailsHeader, 0);
    auto* titleField = new QLineEdit(m_sheetForm.draftTitle());
    titleField->setPlaceholderText(m_layout.titlePlaceholder);
    column->addWidget(titleField);
    // Unlike the other text fields, a title edit also runs refresh, so the save button follows
    // canSave while the user types.
    connect(titleField, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_sheetForm.setDraftTitle(text);
        refresh();
    });
    if (m_layout.multiLineDescription) {
        auto* description = new QPlainTextEdit(m_sheetForm.draftDescription());
        description->setPlaceholderText(m_layout.descriptionPlaceholder);
        // Five text lines plus 12 pixels for frame and margins: with a line spacing of 17 that
        // gives 17 * 5 + 12 = 97.
        description->setFixedHeight(QFontMetrics(description->font()).lineSpacing() * 5 + 12);
        column->addWidget(description);
        // textChanged carries no text, so the handler reads it from the widget. The initial text
        // is set before this connection and therefore does not count as an edit.
        connect(description, &QPlainTextEdit::textChanged, this,
                [this, description] { m_sheetForm.setDraftDescription(description->toPlainText()); });
    } else {
        auto* description = new QLineEdit(m_sheetForm.draftDescription());
        description->setPlaceholderText(m_layout.descriptionPlaceholder);
        column->addWidget(description);
        connect(description, &QLineEdit::textEdited, this,
                [this](const QString& text) { m_sheetForm.setDraftDescription(text); });
    }
    if (m_layout.withPlace) {
        auto* place = new QLineEdit(m_sheetForm.draftLocation());
        place->setPlaceholderText(QStringLiteral("Ort"));
        column->addWidget(place);
        connect(place, &QLineEdit::textEdited, this, [this](const QString& text) { m_sheetForm.setDraftLocation(text); });
    }
}

// Creates the empty container for the room rows, with the hints below it. The rows themselves come
// from rebuildRooms, which clears only m_rooms, so the header and the hints survive each rebuild.
void EventSheet::addRooms(QVBoxLayout* column)
{
    addSectionHeader(column, QStringLiteral("Räume für Reservierung"), m_layout.sectionGap);
    auto* roomsBox = new QWidget;
    m_rooms = new QVBoxLayout(roomsBox);
    m_rooms->setContentsMargins(0, 0, 0, 0);
    if (m_layout.roomSpacing >= 0)
        m_rooms->setSpacing(m_layout.roomSpacing);
    column->addWidget(roomsBox);
    // Exists only with inline errors, which is why refresh tests m_error before using it.
    if (m_layout.inlineErrors) {
        m_error = RoomSheets::redHint(QString());
        column->addWidget(m_error);
    }
    m_roomHint = RoomSheets::redHint(m_layout.unavailableHint);
    column->addWidget(m_roomHint);
}

void EventSheet::addCover(QVBoxLayout* column)
{
    if (!m_layout.withCover)
        return;
    addSectionHeader(column, QStringLiteral("Titelbild (optional)"), m_layout.sectionGap);
    m_pick = new QPushButton(Icons::icon(QStringLiteral("photo.on.rectangle"), AppTheme::accent()),
                             QStringLiteral("Bild aus Mediathek wählen"));
    m_pick->setFlat(true);
    connect(m_pick, &QPushButton::clicked, this, &EventSheet::pickCover);
    column->addWidget(m_pick, 0, Qt::AlignLeft);
    m_coverHint = RoomSheets::redHint();
    m_coverHint->hide();
    column->addWidget(m_coverHint);
    m_preview = new QLabel;
    m_preview->setFixedSize(110, 110);
    // Stays hidden until refresh finds a cover image in the form.
    m_preview->hide();
    column->addWidget(m_preview);
}

void EventSheet::addPeriod(QVBoxLayout* column)
{
    addSectionHeader(column, QStringLiteral("Zeitraum"), m_layout.sectionGap);
    const QLocale german(QLocale::German, QLocale::Germany);
    // This helper runs only within addPeriod, so capturing by reference is fine here. The inner
    // handler outlives the call and therefore copies start.
    auto picker = [&](const QString& label, const QDateTime& value, bool start) {
        auto* row = new QHBoxLayout;
        row->addWidget(makeLabel(label, Typography::font(TextStyle::Body)));
        row->addStretch();
        auto* edit = new QDateTimeEdit(value);
        // Fixes the language of the calendar popup to German, whatever the system locale is.
        edit->setLocale(german);
        edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm"));
        edit->setCalendarPopup(true);
        edit->setAccessibleName(label);
        row->addWidget(edit);
        column->addLayout(row);
        // Each picker moves only its own end of the period.
        connect(edit, &QDateTimeEdit::dateTimeChanged, this, [this, start](const QDateTime& picked) {
            const QDateTime value = RoomSheets::wholeMinute(picked);
            if (start)
                m_sheetForm.setDraftStart(value);
            else
                m_sheetForm.setDraftEnd(value);
            // The availability lines receive the period when their rows are created, so a new
            // start or end needs new rows.
            rebuildRooms();
            refresh();
        });
    };
    picker(m_layout.startLabel, m_sheetForm.draftStart(), true);
    picker(QStringLiteral("Ende"), m_sheetForm.draftEnd(), false);
}

void EventSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A show event can come more than once in the life of a dialog; the flag limits the room
    // request to the first. It is set before the call, so a nested show during loading does not
    // start a second one.
    if (!m_loadStarted) {
        m_loadStarted = true;
        m_sheetForm.loadRooms();
    }
}

// While a save is running the sheet cannot be dismissed. QDialog also sends Escape and the
// window's close button through reject, so this one check covers those as well as the cancel
// button.
void EventSheet::reject()
{
    if (!m_sheetForm.isSaving())
        QDialog::reject();
}

// Throws away the current rows and builds them again from the form. The area shows a loading
// caption until the rooms are there, then the caption for an empty list if the layout has one,
// otherwise one row per room.
void EventSheet::rebuildRooms()
{
    // takeAt hands over the layout item but not the widget in it, so both are deleted. It returns
    // null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = m_rooms->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto caption = [this](const QString& text) {
        m_rooms->addWidget(makeLabel(text, Typography::font(TextStyle::Caption), TextRole::Secondary));
    };
    if (!m_sheetForm.roomsLoaded()) {
        caption(QStringLiteral("Räume laden…"));
        return;
    }
    const QList<EventSheetForm::RoomChoice> rooms = m_sheetForm.roomChoices();
    if (rooms.isEmpty() && !m_layout.noRooms.isEmpty()) {
        caption(m_layout.noRooms);
        return;
    }
    const QDateTime start = m_sheetForm.draftStart();
    const QDateTime end = m_sheetForm.draftEnd();
    for (const EventSheetForm::RoomChoice& room : rooms) {
        // m_line is optional, and a deleted room gets no line. Each widget made here is handed to
        // a row below, which takes ownership.
        QWidget* line = !room.deleted && m_line ? m_line(room.id, start, end, m_sheetForm.ownEventId()) : nullptr;
        // A copy, because the queued handlers run after this list of rooms is gone.
        const QString id = room.id;
        // The rows change later, so no row is deleted inside its own event handler.
        if (m_layout.checkRows) {
            // The check box reports its new state, so the queued call can pass it on as it is.
            // With the sheet as context, a call still waiting when the sheet is destroyed is
            // dropped.
            m_rooms->addWidget(checkRow(room, line, [this, id](bool on) {
                QMetaObject::invokeMethod(this, [this, id, on] { m_sheetForm.setRoomSelected(id, on); },
                                          Qt::QueuedConnection);
            }));
        } else {
            m_rooms->addWidget(new RoomRow(room, line, [this, id] {
                QMetaObject::invokeMethod(
                    this,
                    [this, id] {
                        // The tap carries no state, so the selection is looked up when the queued
                        // call runs. Two quick taps on an unselected room then select and deselect
                        // it; with the value from when the row was built, both would select it.
                        const QList<EventSheetForm::RoomChoice> now = m_sheetForm.roomChoices();
                        const auto it = std::find_if(now.begin(), now.end(),
                                                     [&](const EventSheetForm::RoomChoice& c) { return c.id == id; });
                        // The room may have left the list between the tap and this call; then
                        // nothing happens.
                        if (it != now.end())
                            m_sheetForm.setRoomSelected(id, !it->selected);
                    },
                    Qt::QueuedConnection);
            }));
        }
    }
}

// Brings everything except the room rows in line with the form. Parts that belong to one mode are
// tested for null first, so the same code serves both layouts.
void EventSheet::refresh()
{
    const bool saving = m_sheetForm.isSaving();
    if (m_error) {
        m_error->setVisible(m_sheetForm.saveError().has_value());
        m_error->setText(m_sheetForm.saveError().value_or(QString()));
    }
    m_roomHint->setVisible(!m_sheetForm.selectedRoomsAreAvailable());
    m_save->setEnabled(m_sheetForm.canSave());
    m_save->setText(saving ? QStringLiteral("…") : QStringLiteral("Speichern"));
    m_cancel->setEnabled(!saving);
    // Disabling the container locks the fields, pickers and room rows together, so the draft
    // cannot be edited from this sheet while it is being saved.
    m_formArea->setEnabled(!saving);
    const QImage cover = m_sheetForm.coverPreview();
    // Without an image the label and button text stay as they are.
    if (m_pick && !cover.isNull()) {
        m_pick->setText(QStringLiteral("Bild ändern"));
        // Scales until the shorter side fills 110 and then cuts from the top left: a 400 x 200
        // image becomes 220 x 110 and its left half is shown, a 200 x 400 image its upper half.
        m_preview->setPixmap(
            QPixmap::fromImage(cover.scaled(110, 110, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation))
                .copy(0, 0, 110, 110));
        m_preview->show();
    }
    if (m_overlay) {
        m_overlay->setVisible(saving);
        if (saving) {
            // The overlay takes the current size of the dialog on each refresh during a save, as
            // no layout does that for it.
            m_overlay->setGeometry(rect());
            m_overlay->raise();
            m_overlay->setProgress(m_sheetForm.uploadProgress());
        }
    }
}

void EventSheet::pickCover()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Bild aus Mediathek wählen"), QString(),
                                                      PictureDecoder::nameFilter());
    // The dialog returns an empty path when the user cancels; the current cover and hint then stay
    // untouched.
    if (!path.isEmpty())
        useCoverFile(path);
}

// Hands the file to the form and reports whether it was accepted. It is separate from the file
// dialog, so a path from elsewhere takes the same route; pickCover can ignore the result because
// the hint already tells the user.
bool EventSheet::useCoverFile(const QString& path)
{
    const bool used = m_sheetForm.setCoverFromFile(path);
    // The hint exists only in a layout with a cover section. A usable file also clears the message
    // of an earlier failed attempt.
    if (m_coverHint) {
        m_coverHint->setText(used ? QString()
                                  : QStringLiteral("Das Bild „%1“ kann nicht verwendet werden: Es ist zu groß oder "
                                                   "kein lesbares Bild (höchstens 25 MB).")
                                        .arg(QFileInfo(path).fileName()));
        m_coverHint->setVisible(!used);
    }
    if (!used)
        qWarning().noquote() << "⚠️ Titelbild nicht verwendbar:" << QFileInfo(path).fileName();
    return used;
}
