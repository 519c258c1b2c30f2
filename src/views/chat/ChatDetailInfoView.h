#pragma once

// The details screen of a conversation: picture, name and description with
// the admins' edits, the to-do row, the write restriction, the media-saving
// switch, the media, link, document and event tabs, the painted member list
// with roles and rights, the error line, and leaving and deleting. Built on
// ChatDetailInfoState; the add-members picker, the to-do list and the
// viewers open as sheets without blocking.

#include "viewmodels/chat/ChatDetailInfoState.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QWidget>

#include <functional>

class QGridLayout;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QVBoxLayout;
class AnimatedSegmentedPicker;
class CachedAsyncImage;
class ChatDetailRowsModel;
class ChatDetailRowsView;
class ChatMediaGridModel;
class ChatMediaGridView;

class ChatMembersListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ChatMembersListModel(ChatDetailInfoState& state, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const MemberRowInfo& row(int index) const { return m_rows[index]; }
    void reload();

private:
    ChatDetailInfoState& m_state;
    QList<MemberRowInfo> m_rows;
};

class ChatDetailInfoView : public QWidget {
    Q_OBJECT
public:
    // Opens the member picker for a conversation id; the default opens
    // nothing.
    using AddMembersOpener = std::function<void(QWidget* parent, const QString& groupId)>;
    // Opens the to-do list sheet.
    using TodoOpener = std::function<void(QWidget* parent, const ChatDetailInfoState& state)>;

    // Opens a photo, video or document of the tabs.
    using ItemOpener = std::function<void(QWidget* parent, const ChatDetailAttachmentItem& item)>;

    ChatDetailInfoView(ChatDetailInfoState& state, AddMembersOpener addMembers = {}, TodoOpener todo = {},
                       QWidget* parent = nullptr);

    // Replaces how items of the tabs open; the default shows a PDF in the
    // media viewer, another document in the document viewer, and a photo or
    // video in the offline image or video view, each in a sheet.
    void setItemOpener(ItemOpener opener) { m_openItem = std::move(opener); }
    static void openItemInSheet(QWidget* parent, const ChatDetailAttachmentItem& item);
    // Opens the media tab's or the "Doks" tab's entry of a row.
    void openMediaAt(int row);
    void openDocumentAt(int row);
    void openLinkAt(int row);
    ChatMediaGridModel* mediaModel() const { return m_mediaModel; }
    ChatMediaGridView* mediaGrid() const { return m_mediaGrid; }
    ChatDetailRowsModel* linksModel() const { return m_linksModel; }
    ChatDetailRowsModel* documentsModel() const { return m_documentsModel; }
    // The text shown in place of an empty list or for the events tab; empty
    // while a list shows.
    QString tabNote() const;

    ChatDetailInfoState& state() { return m_state; }
    ChatMembersListModel* membersModel() const { return m_membersModel; }
    // Picks a new picture from a file (also the camera control's action).
    void pickPicture();
    void confirmLeave();
    void confirmDelete();
    void showMemberMenu(const QString& memberId, const QPoint& globalPosition);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void refreshMembers();
    void updateTab();
    void openAttachment(const ChatDetailAttachmentItem& item);

    ChatDetailInfoState& m_state;
    AddMembersOpener m_addMembers;
    TodoOpener m_todo;

    CachedAsyncImage* m_picture = nullptr;
    QWidget* m_pictureBusy = nullptr;
    QPushButton* m_camera = nullptr;
    QWidget* m_nameDisplay = nullptr;
    QLabel* m_name = nullptr;
    QPushButton* m_namePencil = nullptr;
    QWidget* m_nameEditor = nullptr;
    QLineEdit* m_nameField = nullptr;
    QWidget* m_descriptionCard = nullptr;
    QWidget* m_descriptionDisplay = nullptr;
    QLabel* m_description = nullptr;
    QPushButton* m_descriptionPencil = nullptr;
    QWidget* m_descriptionEditor = nullptr;
    QLineEdit* m_descriptionField = nullptr;
    QWidget* m_restrictionCard = nullptr;
    QPushButton* m_restriction = nullptr;
    AnimatedSegmentedPicker* m_tabs = nullptr;
    QLabel* m_tabNote = nullptr;
    ChatMediaGridModel* m_mediaModel = nullptr;
    ChatMediaGridView* m_mediaGrid = nullptr;
    ChatDetailRowsModel* m_linksModel = nullptr;
    ChatDetailRowsView* m_links = nullptr;
    ChatDetailRowsModel* m_documentsModel = nullptr;
    ChatDetailRowsView* m_documents = nullptr;
    int m_shownTab = -1;
    const void* m_shownMessages = nullptr;
    qsizetype m_shownCount = -1;
    ItemOpener m_openItem;
    QWidget* m_membersSection = nullptr;
    QLabel* m_membersHeader = nullptr;
    QPushButton* m_addButton = nullptr;
    ChatMembersListModel* m_membersModel = nullptr;
    QListView* m_members = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_leave = nullptr;
    QPushButton* m_delete = nullptr;
    QWidget* m_endSpace = nullptr;
};
