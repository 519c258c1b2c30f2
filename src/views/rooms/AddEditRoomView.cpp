/*
 * Shows the sheet for creating a room or editing an existing one. The fields are filled from an
 * AddEditRoomState and bound to its setters, so the state holds the values that saveRoom() works
 * with. Each change of the state runs refresh(), which updates the buttons and reports errors, and
 * its finished signal closes the sheet.
 */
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

AddEditRoomView::AddEditRoomView(const QString& churchId, const std::optional<ChurchRoom>& editingRoom,
                                 DatabaseService& service, QWidget* parent)
    : GuardedSheet(parent)
    , m_state(new AddEditRoomState(churchId, editingRoom, service, this))
{
    // Passed as a function so that the base class gets the current saving state whenever it asks,
    // not the one at construction.
    setBusyCheck([this] { return m_state->isSaving(); });
    QVBoxLayout* column = buildFrame(m_state->navigationTitle(), QStringLiteral("Speichern"));

    QVBoxLayout* section = RoomSheets::addSection(column, QStringLiteral("Raumdetails"));
    QLineEdit* name = RoomSheets::lineField(QStringLiteral("Name"));
    // The fields get their values before they are bound further down, so filling them is not taken
    // for typing by the user.
    name->setText(m_state->name());
    section->addWidget(name);
    QPlainTextEdit* details = RoomSheets::textArea(QStringLiteral("Ausstattung / Hinweis"), 3, 6);
    details->setPlainText(m_state->details());
    section->addWidget(details);
    QLineEdit* capacity = RoomSheets::lineField(QStringLiteral("Kapazität (optional)"));
    // This is a hint for on-screen keyboards and does not restrict typing; the state can still
    // receive any text as capacity.
    capacity->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    capacity->setText(m_state->capacity());
    section->addWidget(capacity);

    // A new room has nothing to delete, so the button exists only when editing; refresh() tests
    // m_delete for this reason.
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
    // Pressing "Speichern" merely starts the save. The sheet stays open until the state emits
    // finished, so the input is still there if an error has to be shown.
    connect(m_state, &AddEditRoomState::finished, this, &AddEditRoomView::accept);
    applyDesktopSheetSize(this, 520, 560);
    // Sets the buttons for the initial values, as no change has been signalled yet.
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
    // Both steps are passed as functions: one reads the message from the state, the other clears
    // it there so that the same error need not be reported again by a later refresh.
    alertError([this] { return m_state->errorMessage(); }, QStringLiteral("Aktion nicht möglich"),
               [this] { m_state->clearError(); });
}

void AddEditRoomView::confirmDelete()
{
    // Backs up the disabled button: a delete must not start while a save is under way.
    if (m_state->isSaving())
        return;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Raum löschen"),
                    QStringLiteral("Möchtest du diesen Raum wirklich löschen? Bereits gespeicherte Reservierungen "
                                   "werden nicht automatisch gelöscht."),
                    QMessageBox::NoButton, this);
    box.addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    QPushButton* confirm = box.addButton(QStringLiteral("Löschen"), QMessageBox::DestructiveRole);
    box.exec();
    // Closing the box with Escape selects "Abbrechen", so the room is deleted only after an
    // explicit press of "Löschen".
    if (box.clickedButton() == confirm)
        m_state->deleteRoom();
}
