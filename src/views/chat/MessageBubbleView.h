#pragma once

// A thin widget that paints a short, fixed list of bubbles (previews, the
// gallery) through MessageBubble and routes clicks, double clicks, drags and
// context-menu requests to a MessageBubbleController. Long lists use the
// room's model/view list with the same classes instead.

#include "views/chat/MessageBubbleController.h"

#include <QWidget>

class MessageBubbleView : public QWidget {
    Q_OBJECT
public:
    explicit MessageBubbleView(MessageBubbleController* controller, QWidget* parent = nullptr);

    void setMessages(const QList<QPair<Message, MessageBubbleFacts>>& rows);
    QSize sizeHint() const override;
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct Row {
        Message message;
        MessageBubbleFacts facts;
        quint64 revision = 0;
    };
    int rowAt(const QPointF& pos, QPointF* local) const;
    MessageBubble& bubbleAt(int row) const;

    MessageBubbleController* m_controller;
    QList<Row> m_rows;
    mutable MessageBubbleCache m_cache;
    int m_pressRow = -1;
    QPointF m_pressPos;
    bool m_dragging = false;
};
