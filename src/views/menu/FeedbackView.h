#pragma once

#include "viewmodels/menu/FeedbackForm.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The screen "Feedback": kind of feedback, message with its counter, the
// steps to reproduce an error (only for "Fehler melden"), a note on what is
// sent and to whom, the send button and the result line. Its state is a
// FeedbackForm.
class FeedbackView : public QWidget {
    Q_OBJECT
public:
    FeedbackView(FeedbackForm::Environment environment, const QString& supportContact, QWidget* parent = nullptr);

    FeedbackForm& form() { return *m_form; }
    QPushButton* sendButton() const { return m_send; }
    QPlainTextEdit* messageEditor() const { return m_messageEdit; }
    QPlainTextEdit* stepsEditor() const { return m_stepsEdit; }
    QComboBox* categoryPicker() const { return m_category; }
    QLabel* counterLabel() const { return m_counter; }
    QLabel* statusLabel() const { return m_status; }

private:
    void refresh();

    FeedbackForm* m_form;
    QWidget* m_column;
    QComboBox* m_category;
    QPlainTextEdit* m_messageEdit;
    QLabel* m_counter;
    QWidget* m_stepsBlock;
    QPlainTextEdit* m_stepsEdit;
    QPushButton* m_send;
    QLabel* m_status;
};
