#pragma once

// The feed poll editor sheet "Umfrage erstellen": question, two to ten
// answers, multiple answers, an optional end time. "Hinzufügen" hands the
// poll to the callback once and closes the sheet; "Abbrechen" closes it
// without a call.

#include "models/FeedPollDTO.h"
#include "viewmodels/feed/CreateFeedPollState.h"

#include <QDialog>

#include <functional>

class PollEditor;

class CreateFeedPollView : public QDialog {
    Q_OBJECT
public:
    explicit CreateFeedPollView(std::function<void(const FeedPollDTO&)> onCreate, QWidget* parent = nullptr);

    CreateFeedPollState& state() { return m_state; }
    // Runs "Hinzufügen".
    void createPoll();
    bool addEnabled() const;
    // Re-reads the state into the form (after the state was changed directly).
    void rebuildOptions();

private:
    CreateFeedPollState m_state;
    std::function<void(const FeedPollDTO&)> m_onCreate;
    bool m_created = false;
    PollEditor* m_editor;
};
