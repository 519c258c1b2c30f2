#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

struct FeedPollDTO;

// One answer as shown: its id, text, voters and whether the signed-in
// member is among them.
struct FeedPollOptionViewModel {
    QString id;
    QString text;
    QStringList voterIds;
    bool isSelectedByCurrentUser = false;

    bool operator==(const FeedPollOptionViewModel&) const = default;
};

// A feed poll as shown. Built by its owner (the post card marks the
// signed-in member's answers, the composer's preview marks none).
struct FeedPollViewModel {
    QString question;
    QList<FeedPollOptionViewModel> options;
    bool allowMultipleAnswers = false;
    std::optional<QDateTime> endsAt;

    // `userId` empty marks nothing.
    static FeedPollViewModel from(const FeedPollDTO& poll, const QString& userId);
    static QList<FeedPollOptionViewModel> optionsFrom(const FeedPollDTO& poll, const QString& userId);

    int totalVotes() const;
    // count / total * 100 rounded half up; 0 without votes.
    int percentage(const FeedPollOptionViewModel& option) const;
    bool hasEnded(const QDateTime& now) const { return endsAt && now > *endsAt; }

    // "3 Stimmen", "1 Stimme".
    static QString votesText(int count);
    // "1 Stimme · 50%", or "Noch keine Stimmen" while nobody voted.
    QString countLine(const FeedPollOptionViewModel& option) const;
    // The footer's texts in order: total, the multiple-answers note, the end.
    QStringList footerParts(const QDateTime& now) const;
    // "heute, 18:00 Uhr", "morgen, 09:30 Uhr" or "05.03.2026, 14:07 Uhr",
    // in local time.
    static QString formattedEndDate(const QDateTime& date, const QDateTime& now);
};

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
