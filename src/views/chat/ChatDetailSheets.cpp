/*
 * Registers the builders for three sheets of the chat room: the file area, the conversation
 * details and the member picker. A builder gets the room and a parent, makes a state object owned
 * by the widget it returns, and for the first two passes the room's later changes on to that
 * state. The details view opens two further dialogs, for adding members and for the to-do list,
 * through callbacks handed to it here. The auth pointer is kept in the builders and used whenever
 * a sheet is built, long after registration has returned.
 */
#include "views/chat/ChatDetailSheets.h"

#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "services/AuthService.h"
#include "services/DatabaseService.h"
#include "services/FileClipboardManager.h"
#include "viewmodels/chat/ChatRoomState.h"
#include "viewmodels/chat/ChatViewModel.h"
#include "viewmodels/chat/SharedTodoListState.h"
#include "views/chat/AttachmentOpener.h"
#include "views/chat/ChatActionSheets.h"
#include "views/chat/ChatDetailInfoView.h"
#include "views/chat/ChatFilesView.h"
#include "views/chat/ChatRoomSheets.h"
#include "views/chat/ChatSheetChrome.h"
#include "views/chat/SharedTodoListView.h"
#include "views/groups/AddMembersView.h"

#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

AddMembersState::ProfileProvider profileOf(AuthService* auth)
{
    // The provider may be called after the service is gone; the QPointer is null then and the
    // answer is an empty profile. A null auth gives the same result.
    QPointer<AuthService> guard(auth);
    return [guard]() -> std::optional<UserProfile> {
        return guard ? guard->userProfile() : std::nullopt;
    };
}

void openAddMembers(AuthService* auth, QWidget* parent, const QString& groupId)
{
    auto* picker = new AddMembersView(groupId, DatabaseService::shared(), profileOf(auth), parent);
    // The picker frees itself on closing, so no pointer to it is kept.
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->open();
}

// The to-do list names its decisions after the account's display name, else
// the profile's.
SharedTodoListState::Account todoAccount(const ChatRoomContext& context)
{
    SharedTodoListState::Account account;
    account.displayName = context.accountDisplayName;
    // The callable is copied, so the account does not depend on the context it came from. Without
    // a callable, or when it has no name to give, the result is an empty string.
    account.profileFullName = [profileName = context.profileName] {
        return profileName ? profileName().value_or(QString()) : QString();
    };
    return account;
}

void openTodoList(QWidget* parent, const ChatDetailInfoState& details, const SharedTodoListState::Account& account)
{
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("To-Do"));
    applyDesktopSheetSize(dialog, 720, 760);
    // The inputs are read from the details once, at opening. Members or rights that change
    // afterwards do not reach a list that is already open.
    SharedTodoListState::Inputs inputs;
    inputs.groupId = details.groupId();
    inputs.groupName = details.group().name;
    inputs.memberNames = details.todoMemberNames();
    inputs.memberIds = details.group().memberIds;
    inputs.isAdmin = details.isAdmin();
    auto* state = new SharedTodoListState(DatabaseService::shared(), inputs, account, {}, dialog);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SharedTodoListView(*state, [dialog] { dialog->accept(); }, dialog));
    dialog->open();
}

} // namespace

void registerChatDetailSheets(AuthService* auth)
{
    // Without an account service the context provider and the clipboard wiring are left out, while
    // the three sheets below are registered either way. The room context is worked out once, here,
    // and the provider hands out copies of it.
    if (auth) {
        // Rooms opened from notifications write as the signed-in account.
        setChatRoomContextProvider([context = chatRoomContext(*auth)] { return context; });
        // Records copied by one account are never pasted by the next.
        QObject::connect(auth, &AuthService::currentUserChanged, &FileClipboardManager::shared(),
                         [] { FileClipboardManager::shared().clear(); });
    }

    ChatRoomSheets::registerBuilder(ChatRoomSheet::filesTab, [](ChatRoomState& room, QWidget* parent) -> QWidget* {
        // Without a group there is nothing to list, and the room gets an empty holder back instead
        // of a null pointer.
        const std::optional<ChatGroup> group = room.currentGroup();
        auto* holder = new QWidget(parent);
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        if (!group)
            return holder;
        auto* state = new ChatFilesState(room.groupId(), *group, room.relatedChannel(), {}, holder);
        layout->addWidget(new ChatFilesView(*state, holder));
        QPointer<ChatRoomState> roomGuard(&room);
        // The state is the context object of the connection, so the connection ends with the sheet
        // even though the room lives on.
        QObject::connect(&room, &ChatRoomState::changed, state, [roomGuard, state] {
            if (!roomGuard)
                return;
            // If the room has no group at the moment, the sheet keeps showing the last one it
            // knew.
            if (const std::optional<ChatGroup> now = roomGuard->currentGroup())
                state->setGroup(*now, roomGuard->relatedChannel());
        });
        return holder;
    });

    ChatRoomSheets::registerBuilder(ChatRoomSheet::details, [auth](ChatRoomState& room, QWidget* parent) -> QWidget* {
        auto* dialog = new QDialog(parent);
        dialog->setWindowTitle(QStringLiteral("Details"));
        applyDesktopSheetSize(dialog, 640, 820);
        auto* layout = ChatSheetChrome::column(dialog);
        // "Schließen" in the cancelling corner, as every sheet of the room has.
        auto* close = new QPushButton(QStringLiteral("Schließen"), dialog);
        close->setObjectName(QStringLiteral("detailsClose"));
        close->setFlat(true);
        close->setCursor(Qt::PointingHandCursor);
        close->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 8px; }")
                                 .arg(AppTheme::accent().name()));
        // "Schließen" rejects the dialog, while a dismissRequested from the state accepts it; both
        // close it.
        QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
        ChatSheetChrome::addTitleBar(layout, close, new QWidget(dialog));
        const std::optional<ChatGroup> group = room.currentGroup();
        // The title bar is already in place here, so a dialog without a group can still be closed
        // with its button.
        if (!group)
            return dialog;
        // The messages are those the room holds at opening; the connection below renews the group
        // but not the messages.
        auto* state = new ChatDetailInfoState(*group, room.isDirect(), room.viewModel().messages(), {}, dialog);
        // The room keeps the conversation live: members added or removed
        // while the details are open show at once.
        QPointer<ChatRoomState> roomGuard(&room);
        QObject::connect(&room, &ChatRoomState::changed, state, [roomGuard, state] {
            if (!roomGuard)
                return;
            if (const std::optional<ChatGroup> now = roomGuard->currentGroup())
                state->setGroup(*now);
        });
        // Copied into the callback below, so opening the to-do list later does not need the room.
        const SharedTodoListState::Account account = todoAccount(room.context());
        auto* view = new ChatDetailInfoView(
            *state, [auth](QWidget* p, const QString& id) { openAddMembers(auth, p, id); },
            [account](QWidget* p, const ChatDetailInfoState& details) { openTodoList(p, details, account); }, dialog);
        // Items of the tabs open in the same viewers as the room's bubbles.
        view->setItemOpener([](QWidget* p, const ChatDetailAttachmentItem& item) {
            using Kind = ChatDetailAttachmentItem::Kind;
            // Maps the kind of the item to the kind the viewer expects. Whatever is not an image,
            // a video or a PDF opens as a plain file.
            const ChatMediaKind kind = item.kind == Kind::image ? ChatMediaKind::Photo
                : item.kind == Kind::video                      ? ChatMediaKind::Video
                : item.kind == Kind::pdf                        ? ChatMediaKind::Pdf
                                                                : ChatMediaKind::File;
            openChatAttachment(p, QUrl(item.urlString), item.fileName, kind);
        });
        layout->addWidget(view);
        QObject::connect(state, &ChatDetailInfoState::dismissRequested, dialog, &QDialog::accept);
        return dialog;
    });

    // Here the picker goes back to the room unopened, unlike in openAddMembers(), which opens it
    // itself.
    ChatRoomSheets::registerBuilder(ChatRoomSheet::addMembers, [auth](ChatRoomState& room, QWidget* parent) -> QWidget* {
        return new AddMembersView(room.groupId(), DatabaseService::shared(), profileOf(auth), parent);
    });
}
