#pragma once

// The contact card of a message's sender: avatar, name and public user name,
// and "Nachricht schreiben", which opens (or creates) the direct chat and
// shows it inside the sheet.

#include "models/UserProfile.h"
#include "services/DatabaseService.h"
#include "viewmodels/chat/ChatSenderProfileState.h"

#include <QDialog>
#include <QObject>

#include <functional>
#include <optional>

class CachedAvatarView;
class QLabel;
class QPushButton;
class QStackedWidget;

class ChatSenderProfileSheet : public QDialog {
    Q_OBJECT
public:
    // Builds the chat room for a direct chat id and the contact's name.
    using RoomBuilder = std::function<QWidget*(const QString& chatId, const QString& name, QWidget* parent)>;
    ChatSenderProfileSheet(ChatSenderProfileState& state, RoomBuilder roomBuilder = {}, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    ChatSenderProfileState& m_state;
    RoomBuilder m_roomBuilder;
    QStackedWidget* m_stack = nullptr;
    CachedAvatarView* m_avatar = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_handle = nullptr;
    QPushButton* m_button = nullptr;
    QLabel* m_error = nullptr;
    QWidget* m_room = nullptr;
    bool m_loaded = false;
};
