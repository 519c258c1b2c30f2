#pragma once

// The sheet that creates a channel of the congregation with its join mode,
// an optional invite code and logo, together with the channel's read-only
// chat group and the creator's membership, all in one write.

#include "core/AppError.h"
#include "models/Channel.h"
#include "models/ChatGroup.h"
#include "viewmodels/conversations/MacConversationsState.h"
#include "viewmodels/groups/CreateChannelState.h"

#include <QDialog>
#include <QImage>
#include <QObject>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

class CreateChannelView : public QDialog {
    Q_OBJECT
public:
    CreateChannelView(const QString& churchId, const QString& creatorId, ConversationEnvironment environment = {},
                      QWidget* parent = nullptr);

    CreateChannelState& state() { return *m_state; }
    QLineEdit* inviteField() const { return m_invite; }
    QPushButton* createButton() const { return m_create; }

private:
    void refresh();
    void pickLogo();

    CreateChannelState* m_state;
    QLineEdit* m_name = nullptr;
    QPlainTextEdit* m_description = nullptr;
    QButtonGroup* m_modes = nullptr;
    QLabel* m_caption = nullptr;
    QLineEdit* m_invite = nullptr;
    QLabel* m_logo = nullptr;
    QPushButton* m_pick = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_create = nullptr;
};
