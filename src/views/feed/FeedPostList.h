#pragma once

#include "models/FeedPost.h"
#include "viewmodels/feed/FeedViewState.h"
#include "views/components/PaintedListView.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <memory>

class DatabaseService;
class PostCardLayout;
class PostCardLiveParts;
class PostCardMedia;
class PostCardStates;

// The feed's rows: the header row while there is one (the tiles above the
// posts, which scroll with them), one row per post, then the footer row (a
// progress row or the hint that more follow) while there is one.
class FeedPostListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { PostIdRole = Qt::UserRole + 1, IsFooterRole, FooterRole, IsHeaderRole };
    using QAbstractListModel::QAbstractListModel;

    // Appended posts become inserted rows and changed posts changed rows;
    // any other change resets.
    void update(const QList<FeedPost>& posts, FeedViewState::Footer footer);
    const QList<FeedPost>& posts() const { return m_posts; }
    FeedViewState::Footer footer() const { return m_footer; }
    void setHasHeader(bool header);
    bool hasHeader() const { return m_header; }
    bool isHeader(int row) const { return m_header && row == 0; }
    // The row of the post at `index` of posts().
    int postRow(int index) const { return index + (m_header ? 1 : 0); }
    // The post of a row; nullptr for the header and the footer.
    const FeedPost* postAt(int row) const;
    // The key of a post row (its id), empty for the header and the footer.
    QString keyAt(int row) const;
    // The row of a post key, -1 when it is not listed.
    int rowOf(const QString& key) const
    {
        const int index = m_rowByKey.value(key, -1);
        return index < 0 ? -1 : postRow(index);
    }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    void reindex();

    QList<FeedPost> m_posts;
    QHash<QString, int> m_rowByKey; // key -> index in m_posts
    FeedViewState::Footer m_footer = FeedViewState::Footer::None;
    bool m_header = false;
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
    // The widget shown as the list's first row, scrolling with the posts
    // (nullptr: none). The list shows it in its viewport; its height follows
    // its layout. A header taken away is handed back without a parent.
    void setHeader(QWidget* header);
    QWidget* header() const { return m_header; }

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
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
    int headerHeight(int width) const;
    void placeHeader();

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
    QPointer<QWidget> m_header;
};
