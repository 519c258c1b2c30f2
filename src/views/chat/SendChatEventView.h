#pragma once

// The sheet that shares an event into the open conversation as a card: in a
// direct chat the card only, in a channel's chat a calendar event and a card
// in every chat of the channel, in a group a calendar event and the card, or
// the card only when "Nur im Chat" is on.

#include "core/AppError.h"
#include "models/Event.h"
#include "services/DatabaseService.h"
#include "viewmodels/chat/SendChatEventState.h"

#include <QByteArray>
#include <QDateTime>
#include <QDialog>
#include <QObject>

#include <functional>
#include <optional>

class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;

class SendChatEventView : public QDialog {
    Q_OBJECT
public:
    explicit SendChatEventView(SendChatEventState& state, QWidget* parent = nullptr);

private:
    void refresh();
    void pickImage();
    SendChatEventState& m_state;
    QPushButton* m_send = nullptr;
    QLineEdit* m_title = nullptr;
    QPlainTextEdit* m_description = nullptr;
    QLineEdit* m_location = nullptr;
    QDateTimeEdit* m_start = nullptr;
    QDateTimeEdit* m_end = nullptr;
    QPushButton* m_image = nullptr;
    QCheckBox* m_chatOnly = nullptr;
    QMessageBox* m_alert = nullptr;
};
