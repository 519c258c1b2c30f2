#include "views/chat/CreatePollView.h"

#include "views/components/PollEditor.h"

CreatePollView::CreatePollView(std::function<void(const Poll&)> onCreate, QWidget* parent)
    : QDialog(parent)
    , m_onCreate(std::move(onCreate))
{
    PollEditorState state;
    state.question = &m_state.question;
    state.allowMultipleAnswers = &m_state.allowMultipleAnswers;
    state.hasEndDate = &m_state.hasEndDate;
    state.endsAt = &m_state.endsAt;
    state.optionTexts = [this] {
        QStringList texts;
        for (const PollOption& option : m_state.options)
            texts.append(option.text);
        return texts;
    };
    state.placeholder = &CreatePollState::placeholder;
    state.setOption = [this](int index, const QString& text) { m_state.options[index].text = text; };
    state.addOption = [this] { m_state.addOption(); };
    state.removeOption = [this](int index) { m_state.removeOption(index); };
    // Up: before the row above; down: before the row after the next.
    state.moveOption = [this](int index, int step) { m_state.moveOption(index, step < 0 ? index - 1 : index + 2); };
    state.canSave = [this] { return m_state.canSave(); };
    state.canAddOption = [this] { return m_state.canAddOption(); };
    state.canRemoveOptions = [this] { return m_state.canRemoveOptions(); };
    state.canMoveOptions = [this] { return m_state.canMoveOptions(); };

    PollEditorBehaviour behaviour;
    behaviour.confirmText = QStringLiteral("Senden");
    behaviour.boundEndOnOpen = true;
    m_editor = new PollEditor(this, std::move(state), behaviour, [this] { createPoll(); });
}

void CreatePollView::rebuildOptions()
{
    m_editor->rebuild();
}

bool CreatePollView::sendEnabled() const
{
    return m_editor->confirmEnabled();
}

void CreatePollView::createPoll()
{
    const std::optional<Poll> poll = m_state.createPoll();
    if (!poll)
        return;
    if (m_onCreate)
        m_onCreate(*poll);
    accept();
}
