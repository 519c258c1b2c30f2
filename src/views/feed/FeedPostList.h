#pragma once

#include "models/FeedPost.h"
#include "viewmodels/feed/FeedViewState.h"
#include "views/components/PaintedListView.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPixmap>
#include <QSet>
#include <QTimer>

#include <memory>

class DatabaseService;
class PostCardLayout;
class PostCardLiveParts;
class PostCardMedia;
class PostCardStates;

// The feed's rows: one per post, then the footer row (a progress row or the
// hint that more follow) while there is one.
class FeedPostListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { PostIdRole = Qt::UserRole + 1, IsFooterRole, FooterRole };
    using QAbstractListModel::QAbstractListModel;

    // Appended posts become inserted rows and changed posts changed rows;
    // any other change resets.
    void update(const QList<FeedPost>& posts, FeedViewState::Footer footer);
    const QList<FeedPost>& posts() const { return m_posts; }
    FeedViewState::Footer footer() const { return m_footer; }
    // The key of a post row (its id), empty for the footer.
    QString keyAt(int row) const;
    // The row of a post key, -1 when it is not listed.
    int rowOf(const QString& key) const { return m_rowByKey.value(key, -1); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    void reindex();

    QList<FeedPost> m_posts;
    QHash<QString, int> m_rowByKey;
    FeedViewState::Footer m_footer = FeedViewState::Footer::None;
};

// The feed's painted list: each post is a PostCardLayout painted in its row;
// the cards' state lives in PostCardStates by post id and outlives rows, the
// pictures, frames and PDF pages of the rows on screen in PostCardMedia. The
// card the member works in gets the live comment field and video
// (PostCardLiveParts); every other card is paint only.
class FeedPostListView : public PaintedListView, private PaintedListRows {
    Q_OBJECT
public:
    static constexpr int maxCardWidth = 680;
    static constexpr int spacing = 16;

    explicit FeedPostListView(DatabaseService* service = nullptr, QWidget* parent = nullptr);
    ~FeedPostListView() override;

    void setPosts(const QList<FeedPost>& posts, FeedViewState::Footer footer);
    FeedPostListModel& listModel() { return *m_model; }
    PostCardStates& states() { return *m_states; }
    PostCardMedia& media() { return *m_media; }
    PostCardLiveParts& liveParts() { return *m_live; }

    // The slot of the card inside a row.
    static QRect cardRect(const QRect& row);
    // The laid-out card of a post row at the list's width (nullptr for the
    // footer or outside the list).
    PostCardLayout* cardLayout(int row);
    // What a click at a viewport position does; tests and the mouse use it.
    void clickAt(const QPoint& position);
    // The card under the pointer moved to `position` (viewport).
    void pointAt(const QPoint& position);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    QString rowKey(int row) const override;
    int estimatedHeight(int row, int width) const override;
    int measureHeight(int row, int width) override;
    void paintRow(QPainter& painter, int row, const QRect& rect) override;

    int slotWidth(int width) const;
    bool isSettled(const PostCardLayout& card) const;
    void paintCard(QPainter& painter, const QString& key, const QRect& row);
    void rowsShown(int first, int last);
    void stateChanged(const QString& key);
    void mediaArrived(const QUrl& url);
    void updateLiveParts();

    DatabaseService* m_service;
    FeedPostListModel* m_model;
    PostCardStates* m_states;
    PostCardMedia* m_media;
    PostCardLiveParts* m_live;
    QHash<QString, std::shared_ptr<PostCardLayout>> m_layouts;
    // The painted cards of the rows on screen whose parts are all there: a
    // scroll step draws them as they are. A picture belongs to its layout
    // (a changed card gets a new one) and to the theme it was painted in.
    struct CardPicture {
        std::weak_ptr<PostCardLayout> layout;
        QPixmap pixmap;
        bool dark = false;
        QRgb accent = 0;
    };
    QHash<QString, CardPicture> m_pictures;
    QSet<QString> m_shown;
    QSet<QString> m_dirty;
    QString m_hovered;
    QTimer* m_spinnerTick;
};
