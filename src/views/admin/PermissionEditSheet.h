#pragma once

#include "viewmodels/admin/PermissionEditState.h"

#include <QDialog>

class QCheckBox;
class QDateTimeEdit;
class QPushButton;

// The rights sheet of one member: "Abbrechen", "Übernehmen", "Alle Rechte
// entziehen", the six rights and the time limit; for a founder only the
// notice that a founder's rights cannot be changed.
class PermissionEditSheet : public QDialog {
    Q_OBJECT
public:
    PermissionEditSheet(const ChurchMember& member, const QString& churchId, PermissionEditState::OnSave onSave,
                        docdb::Database* db = nullptr, QWidget* parent = nullptr);

    PermissionEditState& state() { return *m_state; }
    QPushButton* confirmButton() const { return m_confirm; }
    const QList<QCheckBox*>& toggles() const { return m_toggles; }
    QCheckBox* timeLimitToggle() const { return m_timeLimit; }
    QDateTimeEdit* expiryPicker() const { return m_expiry; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    PermissionEditState* m_state;
    QPushButton* m_confirm = nullptr;
    QList<QCheckBox*> m_toggles;
    QCheckBox* m_timeLimit = nullptr;
    QDateTimeEdit* m_expiry = nullptr;
    QWidget* m_expiryRow = nullptr;
    bool m_refreshing = false;
};
