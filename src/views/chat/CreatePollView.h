#pragma once

// The chat's poll editor sheet "Umfrage erstellen": question, two to ten
// answers, multiple answers, an optional end. "Senden" hands the poll to the
// callback and closes the sheet; "Abbrechen" closes it without a call.

#include "viewmodels/chat/CreatePollState.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QDateTimeEdit;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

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
    void refresh();

    CreatePollState m_state;
    std::function<void(const Poll&)> m_onCreate;
    QPlainTextEdit* m_question;
    QVBoxLayout* m_optionRows;
    QWidget* m_optionsBox;
    QPushButton* m_add;
    QCheckBox* m_multiple;
    QCheckBox* m_hasEnd;
    QDateTimeEdit* m_endsAt;
    QPushButton* m_send;
};
