#pragma once

#include "models/FeedPost.h"
#include "viewmodels/feed/FeedViewState.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>

class DatabaseService;
class InlinePostCard;

// The feed's rows: one per post, then the footer row (a progress row or the
// hint that more follow) while there is one.
class FeedPostListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { PostIdRole = Qt::UserRole + 1, IsFooterRole, FooterRole };
    using QAbstractListModel::QAbstractListModel;

    // Appended posts become inserted rows; any other change resets.
    void update(const QList<FeedPost>& posts, FeedViewState::Footer footer);
    const QList<FeedPost>& posts() const { return m_posts; }
    FeedViewState::Footer footer() const { return m_footer; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<FeedPost> m_posts;
    FeedViewState::Footer m_footer = FeedViewState::Footer::None;
};

// Draws each post as its card: one card per post kept while the list lives,
// painted from the card's snapshot; the row under the pointer gets the live
// card as its editor so taps, the comment field and the carousel work.
class FeedPostDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int maxCardWidth = 680;
    static constexpr int spacing = 16;

    explicit FeedPostDelegate(QListView* view, DatabaseService* service = nullptr);
    ~FeedPostDelegate() override;

    InlinePostCard* card(const QModelIndex& index) const;
    // The rectangle of the card inside a row.
    static QRect cardRect(const QRect& row);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    // Drops the cards of posts no longer listed.
    void prune(const QList<FeedPost>& posts);

private:
    int cardWidth() const;

    QListView* m_view;
    DatabaseService* m_service;
    mutable QHash<QString, QPointer<InlinePostCard>> m_cards;
};
