#pragma once

// MessageBubble: the layout, painting and hit-testing of one chat message
// row, built for a painted list (no widget per message).
//
// How a message list uses it:
//   - Facts: fill a MessageBubbleFacts from the room (group id, member maps,
//     own id, callbacks given) and the row's ChatRowFacts: startsRun gives
//     showSenderHeader, endsRun gives showSenderAvatar. The day separator
//     and the selection mark are the list's to draw above/around the row.
//   - Size: MessageBubbleCache::bubble(message, facts, revision,
//     states.find(id), width).size() is the row's size hint, where the
//     revision changes with whatever of the facts the bubble shows; the cache
//     keeps one laid-out bubble per message id, message, revision, state
//     generation, appearance and width.
//   - Paint: bubble.paint(painter, rowRect.topLeft()) in the delegate's paint.
//   - Hit-test: bubble.hitTest(pos - rowRect.topLeft()) tells what a click,
//     double click or context-menu request falls on; MessageBubbleController
//     turns it into the action (vote, open media, react, reply, menu ...).
//   - State: MessageBubbleStates keeps the per-message view state (optimistic
//     reactions, running action, live to-dos); call
//     states.messageDelivered(message) when the listener delivers a message,
//     rowBecameVisible/rowLeftView as rows scroll in and out, and repaint
//     the row on states.stateChanged(id).

#include "viewmodels/chat/MessageBubbleRules.h"
#include "viewmodels/chat/MessageBubbleState.h"

#include <QHash>
#include <QList>
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

struct BubbleHit {
    enum class Kind {
        None,        // outside the bubble column and avatar
        Bubble,      // inside the bubble box, on no control
        Avatar,
        ReplyQuote,
        Link,        // url
        Media,       // index into the shown media, url
        Attachment,  // index into attachmentUrls
        PollOption,  // key: option id
        PollVotes,
        EventDetails,
        AddToCalendar,
        TodoToggle,    // index into the displayed tasks
        TodoVolunteer, // index into the displayed tasks
        TodoOpenAll,
        Badge,         // key: emoji
        OverflowBadge,
    };
    Kind kind = Kind::None;
    QString key;
    int index = -1;
    QUrl url;
    QRectF rect;
};

// Where painted bubbles take their pictures from: memory or disk only, never
// the network (the list starts downloads for visible rows).
struct BubbleImages {
    std::function<std::optional<QImage>(const QString& senderId)> avatar;
    std::function<std::optional<QImage>(const QUrl& url)> image;
    // The app's image and avatar caches.
    static BubbleImages& shared();
};

class MessageBubble {
public:
    MessageBubble(const Message& message, const MessageBubbleFacts& facts, const MessageBubbleState* state = nullptr,
                  Appearance appearance = AppTheme::appearance());
    ~MessageBubble();
    MessageBubble(const MessageBubble&) = delete;
    MessageBubble& operator=(const MessageBubble&) = delete;

    // Lays the row out for a list `width` wide; the result is kept until
    // the next call with another width.
    QSizeF sizeForWidth(qreal width);
    QSizeF size() const;
    void paint(QPainter& painter, const QPointF& origin = {}) const;
    BubbleHit hitTest(const QPointF& point) const;

    // Geometry of the last layout, in row coordinates.
    QRectF boxRect() const;
    QRectF columnRect() const;
    std::optional<QRectF> avatarRect() const;
    std::optional<QRectF> reactionRowRect() const;
    // The to-do card's header: the count pill and one rect per line of the
    // title and the creator line, each as wide as its text; nothing for
    // other messages.
    struct TodoHeaderGeometry {
        QRectF pill;
        QList<QRectF> titleLines, creatorLines;
    };
    std::optional<TodoHeaderGeometry> todoHeaderGeometry() const;
    bool hasTail() const;
    qreal innerPadding() const; // 10 for regular messages, 7 for cards
    qreal offeredColumnWidth() const;
    BubbleContentKind contentKind() const;
    // Unique for each bubble made: a bubble never changes what it shows
    // (a changed message or state makes a new one).
    quint64 serial() const { return m_serial; }
    // Whether painting again gives the same picture while avatarKey() stays:
    // no media or event picture that may still arrive.
    bool paintsTheSameAgain() const;
    // The avatar picture the bubble shows beside it (its cache key); 0 when
    // none is shown or none has arrived yet (the initial is drawn).
    qint64 avatarKey() const;
    static qint64 avatarKey(const QString& senderId);

    const Message& message() const { return m_message; }
    // The address of an attached file that the bubble shows as a PDF card
    // (a first-page picture over the name) instead of a file row: one whose
    // name ends in ".pdf", encoded (older records hold spaces and umlauts as
    // typed). Empty for any other attachment.
    static QString pdfCardAddress(const QString& attachment);
    // Takes the receipts of a newer copy of the message; only for bubbles
    // that show none (another member's message), whose look stays.
    void takeReceipts(const Message& message);
    const MessageBubbleFacts& facts() const { return m_facts; }
    QMap<QString, QString> effectiveReactions() const;
    QList<TodoNotificationTask> displayedTasks() const;

private:
    struct Layout;
    void layout(qreal width);
    qreal idealInnerWidth() const;
    qreal buildContent(qreal innerWidth, Layout* out) const;

    Message m_message;
    MessageBubbleFacts m_facts;
    std::optional<QMap<QString, QString>> m_optimistic;
    QList<TodoItem> m_loadedTodos;
    qreal m_replyDrag = 0;
    bool m_actionInProgress = false;
    Appearance m_appearance;
    quint64 m_serial;
    std::unique_ptr<Layout> m_layout;
};

// Laid-out bubbles of a list, reused while message, the revision of its facts,
// state and width stay the same. Holds at most `capacity` bubbles.
class MessageBubbleCache {
public:
    explicit MessageBubbleCache(int capacity = 400);
    MessageBubble& bubble(const Message& message, const MessageBubbleFacts& facts, quint64 revision,
                          const MessageBubbleState* state, qreal width);
    void clear();
    int size() const { return int(m_entries.size()); }

private:
    struct Entry {
        quint64 revision = 0;
        quint64 stateGeneration = 0;
        Appearance appearance = Appearance::Light;
        qreal width = -1;
        quint64 lastUse = 0;
        std::shared_ptr<MessageBubble> bubble;
    };
    int m_capacity;
    quint64 m_clock = 0;
    QHash<QString, Entry> m_entries;
};
