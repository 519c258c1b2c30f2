#pragma once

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

// How the editor reaches the screen's state. The pointers point into the
// screen, which outlives the editor.
struct PollEditorState {
    QString* question = nullptr;
    bool* allowMultipleAnswers = nullptr;
    bool* hasEndDate = nullptr;
    QDateTime* endsAt = nullptr;
    std::function<QStringList()> optionTexts;
    std::function<QString(int index)> placeholder;
    std::function<void(int index, const QString& text)> setOption;
    std::function<void()> addOption;
    std::function<void(int index)> removeOption;
    // One place up (step -1) or down (step 1); empty where rows stay put.
    std::function<void(int index, int step)> moveOption;
    std::function<bool()> canSave;
    std::function<bool()> canAddOption;
    std::function<bool()> canRemoveOptions;
    std::function<bool()> canMoveOptions;
};

// The parts of a poll state that read the same in every poll state: the
// fields, adding and removing rows, the checks and the placeholders. The
// rows' texts and moves are the screen's to add.
template <typename State>
PollEditorState pollEditorState(State& state)
{
    PollEditorState bound;
    bound.question = &state.question;
    bound.allowMultipleAnswers = &state.allowMultipleAnswers;
    bound.hasEndDate = &state.hasEndDate;
    bound.endsAt = &state.endsAt;
    bound.placeholder = &State::placeholder;
    bound.addOption = [&state] { state.addOption(); };
    bound.removeOption = [&state](int index) { state.removeOption(index); };
    bound.canSave = [&state] { return state.canSave(); };
    bound.canAddOption = [&state] { return state.canAddOption(); };
    bound.canRemoveOptions = [&state] { return state.canRemoveOptions(); };
    return bound;
}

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
