#include "views/calendar/CalendarEventEditSheet.h"
#include "views/rooms/RoomSheetParts.h"

#include "core/theme/ActionText.h"
#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "core/theme/Typography.h"
#include "services/DatabaseService.h"
#include "views/components/Controls.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

EventEditForm::EventEditForm(Event event, CanSelect canSelect, DatabaseService& service, QObject* parent)
    : QObject(parent)
    , edited(std::move(event))
    , m_canSelect(std::move(canSelect))
    , m_service(service)
{
}

void EventEditForm::loadRooms()
{
    QPointer<EventEditForm> self(this);
    const QString churchId = edited.churchId;
    const QString eventId = edited.id.value_or(QString());
    m_service.db().collection(QStringLiteral("churches/%1/rooms").arg(churchId)).getDocuments(
        [self, churchId, eventId](const docdb::QuerySnapshot& rooms, const std::optional<docdb::Error>& error) {
            if (!self)
                return;
            if (error) {
                self->m_error = DatabaseService::databaseError(*error).localizedDescription();
                emit self->changed();
                return;
            }
            QList<ChurchRoom> decoded;
            for (const auto& doc : rooms.documents()) {
                QString why;
                auto room = ChurchRoom::fromDocument(doc.id(), doc.data(), &why);
                if (!room) {
                    self->m_error = DatabaseService::decodingError(why).localizedDescription();
                    emit self->changed();
                    return;
                }
                decoded.append(*room);
            }
            self->m_service.db()
                .collection(QStringLiteral("churches/%1/roomReservations").arg(churchId))
                .whereEqualTo(QStringLiteral("eventId"), eventId)
                .getDocuments(
                    [self, decoded](const docdb::QuerySnapshot& bookings, const std::optional<docdb::Error>& error) {
                        if (!self)
                            return;
                        if (error) {
                            self->m_error = DatabaseService::databaseError(*error).localizedDescription();
                            emit self->changed();
                            return;
                        }
                        self->m_rooms = decoded;
                        QSet<QString> known;
                        for (const ChurchRoom& room : decoded)
                            known.insert(room.id.value_or(QString()));
                        for (const auto& doc : bookings.documents()) {
                            const docdb::Value* roomId = doc.get(QStringLiteral("roomId"));
                            if (!roomId || !roomId->isString())
                                continue;
                            const QString id = roomId->toString();
                            self->m_selected.insert(id);
                            const bool listed = std::any_of(self->m_deletedRooms.begin(), self->m_deletedRooms.end(),
                                                            [&](const RoomRow& r) { return r.roomId == id; });
                            if (!known.contains(id) && !listed) {
                                const docdb::Value* name = doc.get(QStringLiteral("roomName"));
                                self->m_deletedRooms.append(
                                    {id, name && name->isString() ? name->toString() : id, true});
                            }
                        }
                        self->m_loaded = true;
                        emit self->changed();
                    },
                    docdb::Source::Server);
        },
        docdb::Source::Server);
}

QList<EventEditForm::RoomRow> EventEditForm::roomRows() const
{
    QList<RoomRow> rows;
    for (const ChurchRoom& room : m_rooms) {
        if (room.id)
            rows.append({*room.id, room.name, false});
    }
    for (const RoomRow& row : m_deletedRooms) {
        if (m_selected.contains(row.roomId))
            rows.append(row);
    }
    return rows;
}

bool EventEditForm::isFree(const QString& roomId) const
{
    return m_canSelect && m_canSelect(roomId, edited.startDate.toDateTime(), edited.endDate.toDateTime(), edited.id);
}

void EventEditForm::setRoomSelected(const QString& roomId, bool selected)
{
    if (m_saving)
        return;
    if (!selected) {
        m_selected.remove(roomId);
    } else {
        const bool exists = std::any_of(m_rooms.begin(), m_rooms.end(), [&](const ChurchRoom& r) { return r.id == roomId; });
        if (!exists || !isFree(roomId))
            return;
        m_selected.insert(roomId);
    }
    emit changed();
}

bool EventEditForm::selectedRoomsAreAvailable() const
{
    return std::all_of(m_selected.begin(), m_selected.end(), [this](const QString& id) { return isFree(id); });
}

bool EventEditForm::canSave() const
{
    return m_loaded && !m_saving && selectedRoomsAreAvailable() && !edited.title.trimmed().isEmpty()
        && edited.endDate > edited.startDate;
}

void EventEditForm::save()
{
    if (!canSave())
        return;
    m_saving = true;
    m_error.reset();
    emit changed();
    QPointer<EventEditForm> self(this);
    m_service.changeCalendarEvent(edited, false, m_selected, [self](const std::optional<AppError>& error) {
        if (!self)
            return;
        self->m_saving = false;
        if (error)
            self->m_error = error->localizedDescription();
        emit self->changed();
        if (!error)
            emit self->saved();
    });
}

// --- Sheet -------------------------------------------------------------------------------

CalendarEventEditSheet::CalendarEventEditSheet(EventEditForm& form, std::function<void()> onSaved,
                                               AvailabilityLine line, QWidget* parent)
    : QDialog(parent)
    , m_form(form)
    , m_line(std::move(line))
{
    setWindowTitle(QStringLiteral("Termin bearbeiten"));
    applyDesktopSheetSize(this, 620, 720);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 12, 16, 4);
    m_cancel = new QPushButton(QStringLiteral("Abbrechen"));
    m_cancel->setFlat(true);
    m_save = new QPushButton(QStringLiteral("Speichern"));
    m_save->setFlat(true);
    m_save->setFont(Typography::font(TextStyle::Body, QFont::DemiBold));
    auto* title = makeLabel(QStringLiteral("Termin bearbeiten"), Typography::font(TextStyle::Headline));
    title->setAlignment(Qt::AlignCenter);
    bar->addWidget(m_cancel);
    bar->addWidget(title, 1);
    bar->addWidget(m_save);
    root->addLayout(bar);
    connect(m_cancel, &QPushButton::clicked, this, &CalendarEventEditSheet::reject);
    connect(m_save, &QPushButton::clicked, &m_form, &EventEditForm::save);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_formArea = new QWidget;
    auto* column = new QVBoxLayout(m_formArea);
    column->setContentsMargins(24, 12, 24, 24);
    column->setSpacing(10);
    auto header = [&](const QString& text) {
        column->addWidget(makeLabel(text.toUpper(), Typography::font(TextStyle::Caption, QFont::DemiBold), TextRole::Secondary));
    };
    header(QStringLiteral("Termin"));
    auto* titleField = new QLineEdit(form.edited.title);
    titleField->setPlaceholderText(QStringLiteral("Titel"));
    auto* description = new QPlainTextEdit(form.edited.description);
    description->setPlaceholderText(QStringLiteral("Beschreibung"));
    description->setFixedHeight(QFontMetrics(description->font()).lineSpacing() * 5 + 12);
    auto* place = new QLineEdit(form.edited.location.value_or(QString()));
    place->setPlaceholderText(QStringLiteral("Ort"));
    column->addWidget(titleField);
    column->addWidget(description);
    column->addWidget(place);
    connect(titleField, &QLineEdit::textEdited, this, [this](const QString& t) {
        m_form.edited.title = t;
        refresh();
    });
    connect(description, &QPlainTextEdit::textChanged, this,
            [this, description] { m_form.edited.description = description->toPlainText(); });
    connect(place, &QLineEdit::textEdited, this, [this](const QString& t) { m_form.edited.location = t; });

    header(QStringLiteral("Zeitraum"));
    const QLocale german(QLocale::German, QLocale::Germany);
    auto picker = [&](const QString& label, const docdb::Timestamp& value, bool start) {
        auto* row = new QHBoxLayout;
        row->addWidget(makeLabel(label, Typography::font(TextStyle::Body)));
        row->addStretch();
        auto* edit = new QDateTimeEdit(value.toDateTime().toLocalTime());
        edit->setLocale(german);
        edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm"));
        edit->setCalendarPopup(true);
        edit->setAccessibleName(label);
        row->addWidget(edit);
        column->addLayout(row);
        connect(edit, &QDateTimeEdit::dateTimeChanged, this, [this, start](const QDateTime& v) {
            (start ? m_form.edited.startDate : m_form.edited.endDate)
                = docdb::Timestamp::fromDateTime(RoomSheets::wholeMinute(v));
            rebuildRooms();
            refresh();
        });
    };
    picker(QStringLiteral("Beginn"), form.edited.startDate, true);
    picker(QStringLiteral("Ende"), form.edited.endDate, false);

    header(QStringLiteral("Räume für Reservierung"));
    auto* roomsBox = new QWidget;
    m_rooms = new QVBoxLayout(roomsBox);
    m_rooms->setContentsMargins(0, 0, 0, 0);
    column->addWidget(roomsBox);
    const QString red = AppTheme::system(SystemColor::Red).name();
    m_error = makeLabel(QString(), Typography::font(TextStyle::Footnote));
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(red));
    m_error->setWordWrap(true);
    m_warning = makeLabel(EventEditForm::Warning, Typography::font(TextStyle::Footnote));
    m_warning->setStyleSheet(QStringLiteral("color: %1;").arg(red));
    m_warning->setWordWrap(true);
    column->addWidget(m_error);
    column->addWidget(m_warning);
    column->addStretch();
    scroll->setWidget(m_formArea);
    root->addWidget(scroll, 1);

    connect(&m_form, &EventEditForm::changed, this, [this] {
        rebuildRooms();
        refresh();
    });
    connect(&m_form, &EventEditForm::saved, this, [this, onSaved] {
        accept();
        if (onSaved)
            onSaved();
    });
    rebuildRooms();
    refresh();
}

void CalendarEventEditSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_loadStarted) {
        m_loadStarted = true;
        m_form.loadRooms();
    }
}

void CalendarEventEditSheet::reject()
{
    if (!m_form.isSaving())
        QDialog::reject();
}

void CalendarEventEditSheet::rebuildRooms()
{
    while (QLayoutItem* item = m_rooms->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!m_form.roomsLoaded()) {
        m_rooms->addWidget(makeLabel(QStringLiteral("Räume laden…"), Typography::font(TextStyle::Caption), TextRole::Secondary));
        return;
    }
    const QDateTime start = m_form.edited.startDate.toDateTime();
    const QDateTime end = m_form.edited.endDate.toDateTime();
    for (const EventEditForm::RoomRow& room : m_form.roomRows()) {
        auto* row = new QWidget;
        auto* layout = new QVBoxLayout(row);
        layout->setContentsMargins(0, 4, 0, 4);
        layout->setSpacing(4);
        const bool selected = m_form.selectedRoomIds().contains(room.roomId);
        auto* toggle = new QCheckBox(ActionText::escaped(room.name));
        toggle->setChecked(selected);
        toggle->setEnabled(selected || (!room.deleted && m_form.isFree(room.roomId)));
        layout->addWidget(toggle);
        if (room.deleted)
            layout->addWidget(makeLabel(QStringLiteral("Raum gelöscht"), Typography::font(TextStyle::Caption), TextRole::Secondary));
        else if (m_line)
            layout->addWidget(m_line(room.roomId, start, end, m_form.edited.id));
        const QString id = room.roomId;
        connect(toggle, &QCheckBox::toggled, this, [this, id](bool on) {
            QMetaObject::invokeMethod(this, [this, id, on] { m_form.setRoomSelected(id, on); }, Qt::QueuedConnection);
        });
        m_rooms->addWidget(row);
    }
}

void CalendarEventEditSheet::refresh()
{
    m_error->setVisible(m_form.error().has_value());
    m_error->setText(m_form.error().value_or(QString()));
    m_warning->setVisible(!m_form.selectedRoomsAreAvailable());
    m_save->setEnabled(m_form.canSave());
    m_save->setText(m_form.isSaving() ? QStringLiteral("…") : QStringLiteral("Speichern"));
    m_cancel->setEnabled(!m_form.isSaving());
    m_formArea->setEnabled(!m_form.isSaving());
}
