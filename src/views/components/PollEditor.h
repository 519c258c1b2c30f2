#pragma once

#include "viewmodels/components/PollEditorState.h"

// The body of a poll editor sheet "Umfrage erstellen": a bar with "Abbrechen"
// and the confirming button, the question, two to ten answer rows with
// "Option hinzufügen", "Mehrere Antworten erlauben" and "Mit Endzeit". The
// editor builds itself into its sheet and reads and writes the screen's state
// through a PollEditorState; the finished poll is the screen's business.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QCheckBox;
class QDateTime;
class QDateTimeEdit;
class QDialog;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

// Where the sheets differ in how they behave.
struct PollEditorBehaviour {
    QString confirmText;
    // Return never presses a bar button.
    bool barButtonsNeverDefault = false;
    // Tab leaves the question instead of typing a tab.
    bool tabLeavesQuestion = false;
    // The end time's lower bound is set when the sheet opens, not only when
    // "Mit Endzeit" is switched on.
    bool boundEndOnOpen = false;
};

class PollEditor : public QObject {
public:
    // `onConfirm` runs on the confirming button; "Abbrechen" rejects the sheet.
    PollEditor(QDialog* sheet, PollEditorState state, const PollEditorBehaviour& behaviour,
               std::function<void()> onConfirm);

    // Re-reads the state into the form (after the state was changed directly).
    void rebuild();
    bool confirmEnabled() const;

private:
    void build(QDialog* sheet, const QDateTime& endsAt);
    void refresh();
    QWidget* optionRow(int index, int count, const QString& text);

    PollEditorState m_state;
    PollEditorBehaviour m_behaviour;
    QPushButton* m_confirm = nullptr;
    QPushButton* m_cancel = nullptr;
    QPlainTextEdit* m_question = nullptr;
    QVBoxLayout* m_optionRows = nullptr;
    QWidget* m_optionsBox = nullptr;
    QPushButton* m_addOption = nullptr;
    QCheckBox* m_multiple = nullptr;
    QCheckBox* m_hasEnd = nullptr;
    QWidget* m_endBox = nullptr;
    QDateTimeEdit* m_endsAt = nullptr;
};
