#pragma once

#include "viewmodels/feed/NotificationsSheetState.h"

#include <QWidget>

#include <functional>

class ChannelJoinRequestRow;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

// One event (or any activity without a post): the icon on its disc, the
// title with the time text and two lines of subtitle.
class FeedActivityRow : public QWidget {
    Q_OBJECT
public:
    FeedActivityRow(FeedActivityItem item, std::function<QString(const QDateTime&)> formatDate,
                    QWidget* parent = nullptr);
    const FeedActivityItem& item() const { return m_item; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {360, heightForWidth(360)}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    FeedActivityItem m_item;
    std::function<QString(const QDateTime&)> m_formatDate;
};

// One unread chat: the golden disc, the chat's name with the time text and
// "<sender>: <preview>". A click opens the chat.
class FeedChatNotificationRow : public QWidget {
    Q_OBJECT
public:
    explicit FeedChatNotificationRow(FeedChatNotificationItem chat, QWidget* parent = nullptr);
    const FeedChatNotificationItem& chat() const { return m_chat; }
    QString formatDate(const QDateTime& date) const;
    QSize sizeHint() const override { return {360, 72}; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    FeedChatNotificationItem m_chat;
};

// The sheet the bell opens: "Benachrichtigungen" with "Fertig", a spinner
// while loading, then four sections (activities, join requests, chats,
// status). Posts open a page "Beitrag" with the full card and chats open
// the chat room, both inside the sheet with a way back.
class NotificationsSheet : public QWidget {
    Q_OBJECT
public:
    explicit NotificationsSheet(const QString& churchId, QWidget* parent = nullptr);
    // With a prepared state (tests and the gallery).
    explicit NotificationsSheet(NotificationsSheetState* state, QWidget* parent = nullptr);
    ~NotificationsSheet() override;

    NotificationsSheetState& state() { return *m_state; }
    bool isShowingSpinner() const;
    // Texts of the four sections as shown, for tests.
    QStringList sectionTexts() const;
    QList<ChannelJoinRequestRow*> joinRows() const;
    QString decisionMessage() const;
    // Pushes the pages a row opens.
    QWidget* openPost(const FeedPost& post);
    QWidget* openChat(const FeedChatNotificationItem& chat);
    QWidget* currentPage() const;
    void goBack();

signals:
    void doneRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    void refresh();
    QWidget* section(const QString& heading, QWidget* card);
    void fillActivities();
    void fillJoinRequests();
    void fillChats();
    void fillStatus();
    void push(QWidget* page, const QString& title);

    NotificationsSheetState* m_state;
    QStackedWidget* m_pages = nullptr;
    QStackedWidget* m_main = nullptr;
    QPushButton* m_back = nullptr;
    QLabel* m_title = nullptr;
    QVBoxLayout* m_activities = nullptr;
    QVBoxLayout* m_requests = nullptr;
    QVBoxLayout* m_chats = nullptr;
    QVBoxLayout* m_status = nullptr;
    QWidget* m_activityScroll = nullptr;
    QWidget* m_requestScroll = nullptr;
    QWidget* m_chatScroll = nullptr;
    QLabel* m_decisionMessage = nullptr;
    QStringList m_shownActivities;
    QStringList m_shownRequests;
    QStringList m_shownChats;
    bool m_filledOnce = false;
};
