#pragma once

// A row of the message list: the day separator, the selection mark in
// selection mode and the message's bubble (MessageBubble). The painted list
// keeps the heights per message id and width and measures a row again when
// its revision changes (the row's facts, the room's facts, the bubble's view
// state, the appearance); rows it has not measured get an estimated height.
// Laid-out bubbles are kept for the rows on screen.

#include "views/chat/ChatMessageSource.h"
#include "views/chat/MessageBubble.h"
#include "views/components/PaintedListView.h"

#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>

class ChatRowDelegate : public QStyledItemDelegate, public PaintedListRows {
    Q_OBJECT
public:
    ChatRowDelegate(const ChatMessageSource* source, MessageBubbleStates* states, QObject* parent = nullptr);

    // What every bubble of the room is told (group, own id, names, avatars,
    // receipt members, callbacks given); the per-row flags are filled here.
    void setRoomFacts(const MessageBubbleFacts& facts);
    const MessageBubbleFacts& roomFacts() const { return m_room; }
    void setCurrentUserId(const QString& uid);
    void setMemberNames(const QMap<QString, QString>& names);
    void setIsDirect(bool isDirect);
    void setSelecting(bool selecting);
    // The width rows are laid out for (the list's viewport).
    void setWidthSource(QWidget* viewport) { m_viewport = viewport; }
    // Drops the laid-out bubbles and moves every row's revision on
    // (appearance or font changes).
    void clearCache();

    // The facts a row's bubble is built with.
    MessageBubbleFacts factsForRow(int row) const;
    // The laid-out bubble of a row drawn in `rowRect`, and where its origin
    // lies (in the coordinates of `rowRect`); nullptr outside the list.
    MessageBubble* bubbleForRow(int row, const QRect& rowRect, QPointF* origin) const;
    // The selection mark of a row in selection mode (empty otherwise).
    QRectF selectionMarkRect(int row, const QRect& rowRect) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The list model the rows come from (for reporting changed heights).
    void setModel(const QAbstractItemModel* model) { m_model = model; }

    // The rows of the room's painted list: keys are message ids; the
    // revision follows the row's facts, the room's facts, the bubble's view
    // state and the appearance.
    QString rowKey(int row) const override;
    quint64 rowRevision(int row) const override;
    quint64 paintStamp(int row) const override;
    int estimatedHeight(int row, int width) const override;
    int measureHeight(int row, int width) override;
    void paintRow(QPainter& painter, int row, const QRect& rect) override;

    static constexpr int columnWidth = 1100;
    static constexpr int selectionWidth = 40;

private:
    struct RowGeometry {
        QRectF separator;
        QPointF bubbleOrigin;
        qreal bubbleWidth = 0;
        QRectF check;
    };
    RowGeometry geometry(const QRect& rect, const ChatRowFacts& facts, qreal bubbleHeight) const;
    qreal separatorHeight() const;
    int widthFor(const QStyleOptionViewItem& option) const;
    QString keyOf(const Message& message, int row) const;
    quint64 stateGeneration(const Message& message) const;
    int estimatedHeight(const Message& message, const ChatRowFacts& facts, int width) const;
    int exactHeight(int row, const Message& message, const ChatRowFacts& facts, int width) const;

    const ChatMessageSource* m_source;
    MessageBubbleStates* m_states;
    MessageBubbleFacts m_room;
    quint64 m_roomRevision = 1;
    bool m_selecting = false;
    QFont m_captionFont;
    QPointer<QWidget> m_viewport;
    const QAbstractItemModel* m_model = nullptr;
    mutable MessageBubbleCache m_bubbles {120};
    // Rows as painted, drawn as they are while bubble, size and what the row
    // draws around it stay; the least recently painted go beyond a few
    // screens' worth.
    struct RowPicture {
        quint64 bubble = 0;
        bool highlighted = false;
        bool selected = false;
        QString separator;
        QSize size;
        qreal ratio = 0;
        bool selecting = false;
        qint64 avatar = 0;
        quint64 lastUse = 0;
        QPixmap pixmap;
    };
    static constexpr int maxRowPictures = 48;
    QHash<QString, RowPicture> m_pictures;
    quint64 m_paintClock = 0;
};
