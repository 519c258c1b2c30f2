#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "viewmodels/feed/FeedPollViewModel.h"

#include <functional>
#include <optional>

// The poll card: the question, a row per answer with count, percentage and
// bar, the footer. It holds no votes of its own: a tap hands the option id
// to `onSelectOption` unless the poll has ended (checked again at the tap),
// and the owner gives it a new model.
class FeedPollView : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    FeedPollView(FeedPollViewModel poll, std::function<void(const QString&)> onSelectOption,
                 QWidget* parent = nullptr, Clock clock = {});

    void setPoll(FeedPollViewModel poll);
    const FeedPollViewModel& poll() const { return m_poll; }
    // What a tap on the option does; false when the poll has ended.
    bool selectOption(const QString& optionId);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {420, heightForWidth(420)}; }
    QSize minimumSizeHint() const override { return {240, heightForWidth(240)}; }

    // Paints the card at `width` into `painter` from (0, 0); what the widget
    // itself paints, for list delegates.
    static void paint(QPainter& painter, const FeedPollViewModel& poll, int width, const QDateTime& now);
    static int height(const FeedPollViewModel& poll, int width);
    // The id of the answer row at `point` of a card `width` wide; empty
    // when the point is on none.
    static QString optionAt(const FeedPollViewModel& poll, int width, const QPoint& point);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }
    static QList<QRect> rowRects(const FeedPollViewModel& poll, int width);

    FeedPollViewModel m_poll;
    std::function<void(const QString&)> m_onSelect;
    Clock m_clock;
};
