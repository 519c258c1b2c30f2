#pragma once

// The three growing lists of the notifications sheet as models with painted
// rows: recent activities (post previews and events), join requests with
// their two buttons, and unread chats.

#include "viewmodels/feed/NotificationsSheetState.h"
#include "views/feed/NotificationPostPreview.h"

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>
#include <QUrl>

#include <functional>
#include <memory>

// Pictures the painted rows show, by address: the last known picture at once
// from the app's image cache, and one download per address while the sheet
// lives. `arrived` tells the lists to repaint.
class NotificationPictures : public QObject {
    Q_OBJECT
public:
    explicit NotificationPictures(QObject* parent = nullptr);
    // The picture when known; otherwise a download starts (once).
    QImage picture(const std::optional<QUrl>& url);

signals:
    void arrived();

private:
    QHash<QUrl, QImage> m_known;
    QSet<QUrl> m_requested;
};

// --- Activities

class FeedActivityListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ItemRole = Qt::UserRole + 1, IsPostRole };
    using QAbstractListModel::QAbstractListModel;

    // Replaces the rows; returns false (and keeps them) when the ids are the same.
    bool setItems(const QList<FeedActivityItem>& items);
    const FeedActivityItem& item(int row) const { return m_items.at(row); }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_items.size()); }
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<FeedActivityItem> m_items;
};

// Events as an icon disc with title, time text and two lines; posts as the
// compact post card, its names refreshed once from the database when first
// painted.
class FeedActivityDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    FeedActivityDelegate(NotificationPictures* pictures, std::function<QDateTime()> now, docdb::Database* db,
                         QObject* parent = nullptr);

    static constexpr int gap = 10;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Forgets the post states of posts no longer listed.
    void retain(const QList<FeedActivityItem>& items);

signals:
    // A post's names or logos changed: its row repaints.
    void rowChanged(const QString& itemId);

private:
    // The post's preview state, made once (seeded from the caches); `refresh`
    // starts its one database read.
    NotificationPostPreviewState& previewState(const FeedActivityItem& item, bool refresh) const;
    static int eventHeight(const FeedActivityItem& item, int width);
    void paintEvent(QPainter& p, const QRect& rect, const FeedActivityItem& item, qreal dpr) const;

    NotificationPictures* m_pictures;
    std::function<QDateTime()> m_now;
    docdb::Database* m_db;
    mutable QHash<QString, std::shared_ptr<NotificationPostPreviewState>> m_previews;
    mutable QSet<QString> m_refreshed;
};

// --- Join requests

class ChannelJoinRequestListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { RequestRole = Qt::UserRole + 1, ProcessingRole };
    using Decide = std::function<void(const ChannelJoinRequest&, bool accept)>;

    explicit ChannelJoinRequestListModel(Decide decide, QObject* parent = nullptr);

    // Replaces the rows when the ids differ; a request that stays keeps its
    // processing mark.
    bool setRequests(const QList<ChannelJoinRequest>& requests);
    const ChannelJoinRequest& request(int row) const { return m_requests.at(row); }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_requests.size()); }
    QVariant data(const QModelIndex& index, int role) const override;

    bool isProcessing(int row) const;
    // The first tap of either button marks the row and runs the decision;
    // further taps are ignored until `finishProcessing`.
    bool decide(int row, bool accept);
    // The decision of `requestId` failed: the row takes taps again.
    void finishProcessing(const QString& requestId);

private:
    static QString keyOf(const ChannelJoinRequest& request);
    QList<ChannelJoinRequest> m_requests;
    QSet<QString> m_processing;
    Decide m_decide;
};

// The request card with "Annehmen" and "Ablehnen" painted as pills; a click
// on a pill (hit-tested here) decides, both pills dim while processing.
class ChannelJoinRequestDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    explicit ChannelJoinRequestDelegate(Clock now, QObject* parent = nullptr);

    static constexpr int gap = 10;
    enum class Button { Accept, Reject };
    // Where a pill lies inside a row's card drawn in `rowRect` (without the gap).
    static QRect buttonRect(const QRect& rowRect, Button button);
    // Where a pill of `index` lies when the list gives the row `itemRect`
    // (its visual rectangle, the gap to the next row included).
    static QRect pillRect(const QModelIndex& index, const QRect& itemRect, Button button);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    static int textWidth(int rowWidth);
    static int requestTextHeight(const ChannelJoinRequest& request, int rowWidth);
    Clock m_now;
};

// --- Chats

class FeedChatNotificationListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ChatRole = Qt::UserRole + 1, OpensRole };
    using QAbstractListModel::QAbstractListModel;

    bool setChats(const QList<FeedChatNotificationItem>& chats);
    const FeedChatNotificationItem& chat(int row) const { return m_chats.at(row); }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_chats.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    // A chat record without an id names no room to open.
    static bool opensRoom(const FeedChatNotificationItem& chat);

private:
    QList<FeedChatNotificationItem> m_chats;
};

class FeedChatNotificationDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit FeedChatNotificationDelegate(std::function<QDateTime()> now, QObject* parent = nullptr);
    static constexpr int rowHeight = 72;
    static constexpr int gap = 10;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    std::function<QDateTime()> m_now;
};

// A list as high as its rows up to `limit` (or always `limit` when fixed),
// transparent on its card, scrolling by pixels. Where `isLink` accepts the
// row and the point (in the viewport) under the pointer, the hand cursor shows.
class NotificationRowList : public QListView {
    Q_OBJECT
public:
    NotificationRowList(int limit, bool fixed, QWidget* parent = nullptr);
    using LinkTest = std::function<bool(const QModelIndex&, const QPoint&)>;
    void setLinkTest(LinkTest isLink) { m_isLink = std::move(isLink); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Recomputes the height after the rows or the width changed.
    void refit();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    int contentHeight(int width) const;
    int m_limit;
    bool m_fixed;
    int m_fittedWidth = -1;
    LinkTest m_isLink;
};
