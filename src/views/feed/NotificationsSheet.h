#pragma once

#include "viewmodels/feed/NotificationsSheetState.h"

#include <QWidget>

#include <functional>

class ChannelJoinRequestListModel;
class FeedActivityDelegate;
class FeedActivityListModel;
class FeedChatNotificationListModel;
class NotificationPictures;
class NotificationRowList;
class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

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
    // Texts of the four sections as shown (rows by their text), for tests.
    QStringList sectionTexts() const;
    // The lists of the three growing sections; hidden while a section is empty.
    QListView* activityList() const;
    QListView* joinRequestList() const;
    QListView* chatList() const;
    ChannelJoinRequestListModel& joinRequestModel() const { return *m_requestModel; }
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
    QWidget* listCard(NotificationRowList* list, QLabel** empty, const QString& emptyText);
    void push(QWidget* page, const QString& title);

    NotificationsSheetState* m_state;
    QStackedWidget* m_pages = nullptr;
    QStackedWidget* m_main = nullptr;
    QPushButton* m_back = nullptr;
    QLabel* m_title = nullptr;
    QVBoxLayout* m_status = nullptr;
    NotificationPictures* m_pictures = nullptr;
    FeedActivityListModel* m_activityModel = nullptr;
    FeedActivityDelegate* m_activityDelegate = nullptr;
    ChannelJoinRequestListModel* m_requestModel = nullptr;
    FeedChatNotificationListModel* m_chatModel = nullptr;
    NotificationRowList* m_activityList = nullptr;
    NotificationRowList* m_requestList = nullptr;
    NotificationRowList* m_chatList = nullptr;
    QLabel* m_activityEmpty = nullptr;
    QLabel* m_requestEmpty = nullptr;
    QLabel* m_chatEmpty = nullptr;
    QLabel* m_decisionMessage = nullptr;
};
