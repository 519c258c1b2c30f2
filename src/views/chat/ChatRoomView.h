#pragma once

// The screen of one conversation: header, the "Chat"/"Dateien" tabs, the
// message list and, below it, the composer area (reply preview, upload
// tiles, input bar) or the selection bar. All state lives in ChatRoomState;
// this widget shows it and forwards input.

#include "viewmodels/chat/ChatRoomState.h"
#include "views/chat/ChatRoomViewScroll.h"

#include <QWidget>

class AnimatedSegmentedPicker;
class ChatGlassFrame;
class ChatMessageListModel;
class ChatRowDelegate;
class MentionInputView;
class MessageBubbleController;
class MessageBubbleStates;
class QDialog;
class QLabel;
class PaintedListView;
class QPushButton;
class QStackedWidget;
class QToolButton;
class UploadPreviewBar;

class ChatRoomView : public QWidget {
    Q_OBJECT
public:
    ChatRoomView(const QString& groupId, const QString& groupName, bool isDirect, ChatRoomContext context,
                 QWidget* parent = nullptr);
    ~ChatRoomView() override;

    ChatRoomState& state() { return *m_state; }
    ChatMessageListModel& listModel() { return *m_model; }
    PaintedListView* list() const { return m_list; }
    ChatRowDelegate& rowDelegate() { return *m_delegate; }
    // The bubbles' per-message view state and the actions behind them.
    MessageBubbleStates& bubbleStates() { return *m_bubbleStates; }
    MessageBubbleController& bubbleController() { return *m_bubbleController; }
    // The message ids whose rows touch the list's viewport (their to-do
    // cards listen while they do).
    const QSet<QString>& shownIds() const { return m_shownIds; }
    MentionInputView* composer() const { return m_composer; }
    // Scrolls the message to the centre of the list and marks it for a moment.
    // Made before the list shows, or before the message arrived, the jump
    // happens as soon as it can, and no earlier automatic scroll undoes it.
    void jumpToMessage(const QString& messageId);
    // The member's jump to the newest message (the same rule).
    void jumpToLatest();
    // Scrolls to the newest message.
    void scrollToLatest(bool animated);
    // The message ids at least half visible in the list's viewport.
    QSet<QString> visibleIds() const;
    // Whether sheets open as windows (off for pictures of the screen).
    void setPresentsSheets(bool presents) { m_presentsSheets = presents; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildHeader(QWidget* host);
    QWidget* buildComposerArea();
    QWidget* buildSelectionBar();
    void refreshHeader();
    void refreshComposer();
    void refreshUploads();
    void refreshSelection();
    void refreshMessages();
    void refreshTab();
    void updateVisibility();
    void presentSheet(ChatRoomSheet sheet);
    void showError();
    void showRowMenu(const QPoint& position);
    void refreshBubbleFacts();
    void wireBubbleController();
    bool handleListInput(QEvent* event);
    int bubbleRowAt(const QPoint& position, QPointF* local) const;
    void updateShownRows(bool onScreen = true);
    void loadPictures(const Message& message);
    void loadLinkPreviews(const Message& message);
    // Makes the owed jump when the list can show it; returns whether a jump
    // was owed (made now or still waiting).
    bool makeOwedJump();
    // The room's own scroll to the newest message, planned with `ticket`:
    // dropped when a jump came since.
    void autoScrollToLatest(quint64 ticket);
    void linkPreviewChanged(const QUrl& url);
    void showActionError(const QString& messageId);
    void presentDialog(QWidget* content, const QString& title, int width, int height);
    // Connects the content's done() or closeRequested() to the sheet's end.
    static void endsSheet(QWidget* content, QDialog* dialog);
    void openEditSheet(const Message& message);
    void confirmDelete(const Message& message);
    void pickMedia();
    void pickFiles();

    ChatRoomState* m_state;
    ChatMessageListModel* m_model;
    MessageBubbleStates* m_bubbleStates;
    MessageBubbleController* m_bubbleController;
    ChatRowDelegate* m_delegate;
    QSet<QString> m_shownIds;
    RoomScrollIntent m_scroll;
    int m_pressRow = -1;
    QPoint m_pressPos;
    bool m_dragging = false;
    QSet<QString> m_errorShownFor;
    QSet<QUrl> m_loadingPictures;
    bool m_presentsSheets = true;
    bool m_errorShown = false;

    QWidget* m_headerRow = nullptr;
    QPushButton* m_headerButton = nullptr;
    QWidget* m_headerAvatarSlot = nullptr;
    QWidget* m_headerAvatar = nullptr;
    QString m_headerAvatarKey;
    QLabel* m_headerTitle = nullptr;
    QLabel* m_headerSubtitle = nullptr;
    QPushButton* m_membersButton = nullptr;
    QWidget* m_selectionToolbar = nullptr;
    QLabel* m_selectionTitle = nullptr;
    QWidget* m_tabRow = nullptr;
    AnimatedSegmentedPicker* m_tabs = nullptr;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_filesPage = nullptr;
    PaintedListView* m_list = nullptr;

    QWidget* m_composerArea = nullptr;
    ChatGlassFrame* m_replyPreview = nullptr;
    QLabel* m_replyTitle = nullptr;
    QLabel* m_replyText = nullptr;
    UploadPreviewBar* m_uploadBar = nullptr;
    QWidget* m_inputRow = nullptr;
    ChatGlassFrame* m_plusFrame = nullptr;
    MentionInputView* m_composer = nullptr;
    ChatGlassFrame* m_lockedNotice = nullptr;
    QWidget* m_selectionBar = nullptr;
    ChatGlassFrame* m_selectionGlass = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QPushButton* m_forwardButton = nullptr;
};
