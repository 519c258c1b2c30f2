#pragma once

// The chat's poll editor sheet "Umfrage erstellen": question, two to ten
// answers, multiple answers, an optional end. "Senden" hands the poll to the
// callback and closes the sheet; "Abbrechen" closes it without a call.

#include "viewmodels/chat/CreatePollState.h"

#include <QDialog>

#include <functional>

class PollEditor;

class CreatePollView : public QDialog {
    Q_OBJECT
public:
    CreatePollView(std::function<void(const Poll&)> onCreate, QWidget* parent = nullptr);

    CreatePollState& state() { return m_state; }
    // Runs "Senden".
    void createPoll();
    bool sendEnabled() const;
    // Re-reads the state into the form (after the state was changed directly).
    void rebuildOptions();

private:
    CreatePollState m_state;
    std::function<void(const Poll&)> m_onCreate;
    PollEditor* m_editor;
};
