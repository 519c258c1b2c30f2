#pragma once

// Routes what happens on a painted bubble (clicks, double clicks, drags and
// context-menu choices) to the per-message actions and to the room. The
// room wires the callbacks; views it owns (sheets, dialogs, media viewers)
// are asked for through the callbacks and signals, never built here.

#include "views/chat/ChatEventDetailSheet.h"
#include "views/chat/MessageBubble.h"

#include <QObject>
#include <QUrl>
#include <QUuid>

class QMenu;
class QWidget;

// A file attachment handed to the viewer: a new id for every tap.
struct ChatAttachmentItem {
    QUuid id;
    QString urlString;
    QString fileName;
};

enum class ChatMediaKind { Photo, Video, Pdf, File };

struct MessageBubbleCallbacks {
    std::function<void(const MessageReply&)> onReply;
    std::function<void(const QString& messageId)> onJumpToMessage;
    std::function<void(const Message&)> onSelectMessage;
    std::function<void(const Message&)> onDeleteForMe;
    std::function<void(const Message&, const QString& optionId)> onVoteInPoll;
    std::function<void(const ChatEventDetailInfo&)> onOpenEventDetail;
    std::function<void(const QString& groupId)> onOpenTodoDetail;
    // Views of other areas, opened by the room.
    std::function<void(const QUrl& url, ChatMediaKind kind)> openMedia;
    std::function<void(const ChatAttachmentItem&)> openAttachment;
    std::function<void(const QList<QUrl>& photos, int startIndex)> openGallery;
    std::function<void(const Message&)> openForward;
    std::function<void(const QString& userId, const QString& name, const std::optional<QString>& avatarUrl)>
        openSenderProfile;
    std::function<void(const ChatEventDetailInfo&)> addToCalendar;
    std::function<void(const QUrl&)> openLink;
    std::function<void(const QString&)> copyText;
};

class MessageBubbleController : public QObject {
    Q_OBJECT
public:
    explicit MessageBubbleController(MessageBubbleStates* states, QObject* parent = nullptr);

    MessageBubbleCallbacks callbacks;
    MessageBubbleStates& states() { return *m_states; }

    // `facts` with canReply/canSelect/canDeleteForMe filled from the callbacks.
    MessageBubbleFacts withCallbacks(MessageBubbleFacts facts) const;

    void click(const MessageBubble& bubble, const BubbleHit& hit);
    void doubleClick(const MessageBubble& bubble, const BubbleHit& hit);

    QList<BubbleMenuItem> menuItems(const Message& message, const MessageBubbleFacts& facts);
    void trigger(const Message& message, const MessageBubbleFacts& facts, const BubbleMenuItem& item);
    // The context menu as a real menu: quick reactions, reply, forward,
    // delete and "Mehr".
    QMenu* buildMenu(const Message& message, const MessageBubbleFacts& facts, QWidget* parent);

    void dragChanged(const Message& message, const MessageBubbleFacts& facts, qreal w, qreal h);
    void dragEnded(const Message& message, const MessageBubbleFacts& facts, qreal w, qreal h);

    // The delete confirmation's choices and the edit sheet's save.
    QStringList deleteChoices(const Message& message, const MessageBubbleFacts& facts) const;
    // The delete confirmation's message.
    static QString deleteQuestion(const MessageBubbleFacts& facts);
    void chooseDelete(const Message& message, const MessageBubbleFacts& facts, const QString& choice);
    void saveEdit(const Message& message, const MessageBubbleFacts& facts, const QString& text);
    void react(const Message& message, const MessageBubbleFacts& facts, const QString& emoji);

signals:
    void messageInfoRequested(const Message& message);
    void editRequested(const Message& message);
    void deleteConfirmationRequested(const Message& message);
    void reactionPickerRequested(const Message& message);
    void pollVotesRequested(const QString& groupId, const QString& messageId, const std::optional<Poll>& poll,
                            const std::optional<QMap<QString, QString>>& memberNames);

private:
    void reply(const Message& message, const MessageBubbleFacts& facts);
    MessageBubbleStates* m_states;
};
