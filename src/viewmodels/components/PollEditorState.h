#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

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
