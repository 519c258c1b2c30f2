#pragma once

#include "viewmodels/feed/FeedViewState.h"

#include <QAbstractButton>
#include <QPersistentModelIndex>
#include <QWidget>

#include <functional>

class AuthService;
class DatabaseService;
class FeedPostListModel;
class FeedPostListView;
class PermissionManager;
class QListView;
class QStackedWidget;
class QVBoxLayout;
class AppEmptyState;
class ChurchFeedExtras;

// The bell of the feed's toolbar with its badge (the count, "9+" from 10
// on, nothing at 0).
class FeedBellButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit FeedBellButton(QWidget* parent = nullptr);
    void setCount(int count);
    int count() const { return m_count; }
    QString badgeText() const { return FeedViewState::badgeText(m_count); }
    // Wide enough for the badge beside the bell, which reaches up to 15 points past it.
    QSize sizeHint() const override { return {48, 36}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_count = 0;
};

// The congregation's feed: the title row with the bell and, for members who
// may post, the compose button; the feed extras; then the posts as cards,
// newest first, with more read while the member scrolls. All state is in
// FeedViewState; this widget shows it.
class FeedView : public QWidget {
    Q_OBJECT
public:
    // The app's screen: follows the signed-in user and the profile's
    // congregation, and starts over whenever either changes.
    FeedView(AuthService& auth, PermissionManager& permissions, int pageSize, QWidget* parent = nullptr);
    // With a prepared state (tests and the gallery); `canPostNews` is asked
    // on every refresh. `start` runs the flow when the screen is first shown.
    FeedView(FeedViewState* state, std::function<bool()> canPostNews, DatabaseService* service = nullptr,
             QWidget* parent = nullptr);
    ~FeedView() override;

    FeedViewState& state() { return *m_state; }
    FeedBellButton* bell() const { return m_bell; }
    QAbstractButton* composeButton() const { return m_compose; }
    FeedPostListView* list() const { return m_list; }
    // The extras above the cards; nullptr until a congregation is known.
    ChurchFeedExtras* extras() const { return m_extras; }
    FeedPostListModel& listModel();
    // 0 loading, 1 posts, 2 empty (may post), 3 empty (read only).
    int shownBody() const;

    // The start-up task: rights listener, the feed flow and the badge.
    void startTask();
    // The composer sheet (or "Fehler beim Laden des Profils.").
    QWidget* openCreatePost();
    // The bell's action: the sheet (or "Keine Gemeinde zugeordnet."), the
    // last look remembered and the badge counted again.
    QWidget* openNotifications();
    // Reacts to the rights changing.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void build();
    void placeHeader();
    void checkVisibleTail();
    QString taskKey() const;

    FeedViewState* m_state;
    std::function<bool()> m_canPostNews;
    DatabaseService* m_service;
    AuthService* m_auth = nullptr;
    PermissionManager* m_permissions = nullptr;
    QString m_taskKey;
    bool m_started = false;

    QVBoxLayout* m_column = nullptr;
    QWidget* m_header = nullptr;
    ChurchFeedExtras* m_extras = nullptr;
    QString m_headerChurch;
    bool m_headerShown = false;
    FeedBellButton* m_bell = nullptr;
    QAbstractButton* m_compose = nullptr;
    QStackedWidget* m_body = nullptr;
    FeedPostListView* m_list = nullptr;
};
