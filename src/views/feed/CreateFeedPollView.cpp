/*
 * Ties the shared poll form to this sheet's own state and passes the finished poll on.
 */
#include "views/feed/CreateFeedPollView.h"

#include "views/components/PollEditor.h"

CreateFeedPollView::CreateFeedPollView(std::function<void(const FeedPollDTO&)> onCreate, QWidget* parent)
    : QDialog(parent)
    , m_onCreate(std::move(onCreate))
{
    PollEditorState state = pollEditorState(m_state);
    state.optionTexts = [this] { return m_state.options; };
    state.setOption = [this](int index, const QString& text) { m_state.setOption(index, text); };

    PollEditorBehaviour behaviour;
    behaviour.confirmText = QStringLiteral("Hinzufügen");
    behaviour.barButtonsNeverDefault = true;
    behaviour.tabLeavesQuestion = true;
    m_editor = new PollEditor(this, std::move(state), behaviour, [this] { createPoll(); });
}

void CreateFeedPollView::rebuildOptions()
{
    m_editor->rebuild();
}

bool CreateFeedPollView::addEnabled() const
{
    return m_editor->confirmEnabled();
}

void CreateFeedPollView::createPoll()
{
    if (m_created)
        return;
    const std::optional<FeedPollDTO> poll = m_state.createPoll();
    // When the state yields no poll, the sheet stays open and "Hinzufügen" can be tried again.
    if (!poll)
        return;
    // Set before the callback, so that a second press while it runs can't hand the poll over
    // twice.
    m_created = true;
    if (m_onCreate)
        m_onCreate(*poll);
    accept();
}
