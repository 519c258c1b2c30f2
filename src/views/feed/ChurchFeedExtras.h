#pragma once

#include "viewmodels/feed/ChurchFeedExtrasStore.h"
#include "viewmodels/feed/DailyWatchwords.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QBoxLayout;

// One tile of the feed extras: the tilted icon badge, the title and a
// one-line subtitle with a chevron, on the surface with an accent wash.
class ChurchFeedExtrasTile : public QAbstractButton {
    Q_OBJECT
public:
    ChurchFeedExtrasTile(const QString& title, const QString& subtitle, bool isWatchword, QWidget* parent = nullptr);
    void setSubtitle(const QString& subtitle);
    const QString& title() const { return m_title; }
    const QString& subtitle() const { return m_subtitle; }
    QSize sizeHint() const override { return {240, 82}; }
    QSize minimumSizeHint() const override { return {140, 82}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    QString m_subtitle;
    bool m_isWatchword;
};

// The row of tiles above the feed's posts: the daily watchword (opens the
// reader) and the newsletter (opens the PDF as a book). No tile: no height.
class ChurchFeedExtras : public QWidget {
    Q_OBJECT
public:
    // Without a store a new one on the default services; without a table
    // the app's watchwords; without a clock the device clock.
    explicit ChurchFeedExtras(const QString& churchId, ChurchFeedExtrasStore* store = nullptr,
                              const DailyWatchwordTable* table = nullptr, std::function<QDateTime()> clock = {},
                              QWidget* parent = nullptr);

    ChurchFeedExtrasStore& store() { return *m_store; }
    void setChurchId(const QString& churchId);
    const QString& churchId() const { return m_churchId; }
    ChurchFeedExtrasTile* dailyTile() const { return m_daily; }
    ChurchFeedExtrasTile* newsletterTile() const { return m_newsletter; }
    // Today's watchword reference, or "Für heute".
    QString dailySubtitle() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    QString m_churchId;
    ChurchFeedExtrasStore* m_store;
    const DailyWatchwordTable* m_table;
    std::function<QDateTime()> m_clock;
    QBoxLayout* m_row;
    ChurchFeedExtrasTile* m_daily;
    ChurchFeedExtrasTile* m_newsletter;
};
