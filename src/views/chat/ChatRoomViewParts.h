#pragma once

// What the files of ChatRoomView share: its log category and the plain
// coloured background of its bars.

#include <QLoggingCategory>
#include <QPainter>
#include <QWidget>

#include <functional>

Q_DECLARE_LOGGING_CATEGORY(lcChatRoomView)

namespace ChatRoomViewParts {

// A background of one colour of the palette.
class Fill : public QWidget {
public:
    Fill(std::function<QColor()> color, QWidget* parent)
        : QWidget(parent)
        , m_color(std::move(color))
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), m_color());
    }

private:
    std::function<QColor()> m_color;
};

} // namespace ChatRoomViewParts
