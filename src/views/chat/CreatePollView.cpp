/*
 * Connects the shared PollEditor to the poll state: the editor reads and writes m_state through
 * callbacks, and its confirm action comes back to createPoll().
 */
#include "views/chat/CreatePollView.h"

#include "views/components/PollEditor.h"

CreatePollView::CreatePollView(std::function<void(const Poll&)> onCreate, QWidget* parent)
    : QDialog(parent)
    , m_onCreate(std::move(onCreate))
{
    PollEditorState state = pollEditorState(m_state);
    // The callbacks read m_state afresh at each call and keep no copy, so a direct change of the
    // state needs no more than a rebuild() to show.
    state.optionTexts = [this] {
        QStringList texts;
        for (const PollOption& option : m_state.options)
            texts.append(option.text);
        return texts;
    };
    state.setOption = [this](int index, const QString& text) { m_state.options[index].text = text; };
    // Up: before the row above; down: before the row after the next.
    state.moveOption = [this](int index, int step) { m_state.moveOption(index, step < 0 ? index - 1 : index + 2); };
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
    // Without a poll from the state the sheet stays open and the callback is not run.
    if (!poll)
        return;
    if (m_onCreate)
        m_onCreate(*poll);
    accept();
}
