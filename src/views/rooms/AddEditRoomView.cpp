#include "views/rooms/AddEditRoomView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "core/theme/Icons.h"
#include "services/DatabaseService.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <limits>

namespace {

// Whitespace and line breaks removed at both ends.
QString trimmed(const QString& text)
{
    return text.trimmed();
}

} // namespace

AddEditRoomState::AddEditRoomState(const QString& churchId, const std::optional<ChurchRoom>& editingRoom,
                                   DatabaseService& service, QObject* parent)
    : SheetState(parent)
    , m_service(service)
    , m_churchId(churchId)
    , m_editingRoom(editingRoom)
{
    if (editingRoom) {
        m_name = editingRoom->name;
        m_details = editingRoom->details;
        if (editingRoom->capacity)
            m_capacity = QString::number(*editingRoom->capacity);
    }
}

QString AddEditRoomState::navigationTitle() const
{
    return m_editingRoom ? QStringLiteral("Raum bearbeiten") : QStringLiteral("Raum hinzufügen");
}

void AddEditRoomState::setName(const QString& name)
{
    setField(m_name, name);
}

void AddEditRoomState::setDetails(const QString& details)
{
    setField(m_details, details);
}

void AddEditRoomState::setCapacity(const QString& capacity)
{
    setField(m_capacity, capacity);
}

bool AddEditRoomState::canSave() const
{
    return !trimmed(m_name).isEmpty();
}

std::optional<int64_t> AddEditRoomState::parseCapacity(const QString& text, bool* valid)
{
    const QString t = trimmed(text);
    *valid = true;
    if (t.isEmpty())
        return std::nullopt;
    *valid = false;
    qsizetype i = 0;
    bool negative = false;
    if (t[0] == QLatin1Char('+') || t[0] == QLatin1Char('-')) {
        negative = t[0] == QLatin1Char('-');
        i = 1;
    }
    if (i >= t.size())
        return std::nullopt;
    // Accumulated as a negative number so that the whole signed range fits.
    int64_t value = 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        if (value < (std::numeric_limits<int64_t>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == std::numeric_limits<int64_t>::min())
            return std::nullopt;
        value = -value;
    }
    if (value < 1)
        return std::nullopt;
    *valid = true;
    return value;
}

void AddEditRoomState::saveRoom()
{
    if (m_isSaving)
        return;
    bool valid = false;
    const std::optional<int64_t> capacity = parseCapacity(m_capacity, &valid);
    if (!valid) {
        m_errorText = capacityMessage;
        emit changed();
        return;
    }
    beginSave();

    ChurchRoom room;
    room.churchId = m_churchId;
    room.name = trimmed(m_name);
    room.details = trimmed(m_details);
    room.capacity = capacity;
    room.createdAt = m_editingRoom ? m_editingRoom->createdAt : docdb::Timestamp::fromDateTime(m_service.now());

    QPointer<AddEditRoomState> self(this);
    auto completion = [self](const std::optional<AppError>& error) {
        if (self)
            self->complete(error);
    };
    if (m_editingRoom && m_editingRoom->id)
        m_service.saveRoomWithUniqueName(m_churchId, m_editingRoom->id, room, completion);
    else
        m_service.addChurchRoom(m_churchId, room, completion);
}

void AddEditRoomState::deleteRoom()
{
    if (m_isSaving || !m_editingRoom || !m_editingRoom->id)
        return;
    beginSave();
    QPointer<AddEditRoomState> self(this);
    m_service.deleteChurchRoom(m_churchId, *m_editingRoom->id, [self](const std::optional<AppError>& error) {
        if (self)
            self->complete(error);
    });
}

void AddEditRoomState::complete(const std::optional<AppError>& error)
{
    if (finishSave(error))
        emit finished();
}

// --- Sheet -------------------------------------------------------------------

AddEditRoomView::AddEditRoomView(const QString& churchId, const std::optional<ChurchRoom>& editingRoom,
                                 DatabaseService& service, QWidget* parent)
    : GuardedSheet(parent)
    , m_state(new AddEditRoomState(churchId, editingRoom, service, this))
{
    setBusyCheck([this] { return m_state->isSaving(); });
    QVBoxLayout* column = buildFrame(m_state->navigationTitle(), QStringLiteral("Speichern"));

    QVBoxLayout* section = RoomSheets::addSection(column, QStringLiteral("Raumdetails"));
    QLineEdit* name = RoomSheets::lineField(QStringLiteral("Name"));
    name->setText(m_state->name());
    section->addWidget(name);
    QPlainTextEdit* details = RoomSheets::textArea(QStringLiteral("Ausstattung / Hinweis"), 3, 6);
    details->setPlainText(m_state->details());
    section->addWidget(details);
    QLineEdit* capacity = RoomSheets::lineField(QStringLiteral("Kapazität (optional)"));
    capacity->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    capacity->setText(m_state->capacity());
    section->addWidget(capacity);

    if (editingRoom) {
        QVBoxLayout* danger = RoomSheets::addSection(column, QString());
        m_delete = new QPushButton(Icons::icon(QStringLiteral("trash"), AppTheme::system(SystemColor::Red)),
                                   QStringLiteral("Raum löschen"));
        m_delete->setFlat(true);
        m_delete->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-align: left; border: none; }")
                                    .arg(AppTheme::system(SystemColor::Red).name()));
        danger->addWidget(m_delete);
        connect(m_delete, &QPushButton::clicked, this, &AddEditRoomView::confirmDelete);
    }
    column->addStretch();

    RoomSheets::bindLineEdit(name, m_state, [this](const QString& t) { m_state->setName(t); });
    RoomSheets::bindTextArea(details, m_state, [this](const QString& t) { m_state->setDetails(t); });
    RoomSheets::bindLineEdit(capacity, m_state, [this](const QString& t) { m_state->setCapacity(t); });
    connect(m_bar.confirm, &QPushButton::clicked, m_state, &AddEditRoomState::saveRoom);
    connect(m_state, &AddEditRoomState::changed, this, &AddEditRoomView::refresh);
    connect(m_state, &AddEditRoomState::finished, this, &AddEditRoomView::accept);
    applyDesktopSheetSize(this, 520, 560);
    refresh();
}

AddEditRoomView::AddEditRoomView(const QString& churchId, const std::optional<ChurchRoom>& editingRoom,
                                 QWidget* parent)
    : AddEditRoomView(churchId, editingRoom, DatabaseService::shared(), parent)
{
}

void AddEditRoomView::refresh()
{
    const bool saving = m_state->isSaving();
    showSaving(saving, m_state->canSave());
    if (m_delete)
        m_delete->setEnabled(!saving);
    alertError([this] { return m_state->errorMessage(); }, QStringLiteral("Aktion nicht möglich"),
               [this] { m_state->clearError(); });
}

void AddEditRoomView::confirmDelete()
{
    if (m_state->isSaving())
        return;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Raum löschen"),
                    QStringLiteral("Möchtest du diesen Raum wirklich löschen? Bereits gespeicherte Reservierungen "
                                   "werden nicht automatisch gelöscht."),
                    QMessageBox::NoButton, this);
    box.addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    QPushButton* confirm = box.addButton(QStringLiteral("Löschen"), QMessageBox::DestructiveRole);
    box.exec();
    if (box.clickedButton() == confirm)
        m_state->deleteRoom();
}
