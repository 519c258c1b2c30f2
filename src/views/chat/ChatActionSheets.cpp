/*
 * Builds the sheets behind a chat room's actions and the rooms opened from outside a conversation.
 * registerChatActionSheets gives ChatRoomSheets one builder per action; a builder reads what it
 * needs from the ChatRoomState, creates the sheet's own state, passes it to the sheet by reference
 * and makes the sheet its owner. Where the room lacks the data for a sheet, a notice takes its
 * place. buildChatRoom depends on the process-wide context provider, which has to be set before a
 * room can open.
 */
#include "views/chat/ChatActionSheets.h"

#include "services/AuthService.h"

#include "viewmodels/chat/ChatRoomState.h"
#include "viewmodels/chat/MessageBubbleRules.h"
#include "views/chat/ChatRoomSheets.h"
#include "views/chat/ChatRoomView.h"
#include "views/chat/ChatSenderProfileSheet.h"
#include "views/chat/MessageForwardSheet.h"
#include "views/chat/NewChatView.h"
#include "views/chat/SendChatEventView.h"
#include "views/chat/ShareLocationSheet.h"
#include "views/chat/SharedTodoListView.h"
#include "views/components/AppEmptyState.h"

#include <QDialog>
#include <QLoggingCategory>
#include <QPointer>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcChatActionSheets, "brisvaner.chat.sheets")

namespace {

// A sheet's state lives as long as its sheet.
template <class State>
State* ownedBy(State* state, QObject* sheet)
{
    // The parent deletes the state together with the sheet. This comes after the sheet's
    // construction because the sheet needs the state first and the state needs the finished sheet
    // as its parent.
    state->setParent(sheet);
    return state;
}

QWidget* noticeSheet(const QString& symbol, const QString& title, const QString& text, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(new AppEmptyState(symbol, title, text, std::nullopt, {}, box), 0, Qt::AlignCenter);
    return box;
}

std::function<ChatRoomContext()>& roomContextProvider()
{
    static std::function<ChatRoomContext()> provider;
    return provider;
}

// A room opened from another room: the same account and services, its own
// messages.
ChatRoomContext nestedRoomContext(const ChatRoomState& room)
{
    ChatRoomContext context = room.context();
    // Without this reset the new room would be handed the view model of the room it was opened
    // from.
    context.viewModel = nullptr;
    return context;
}

} // namespace

ChatRoomContext chatRoomContext(AuthService& auth)
{
    // The callbacks below may outlive the account service. Once it is gone the guard is null and
    // they answer with an empty text or no value instead of touching freed memory.
    QPointer<AuthService> guard(&auth);
    ChatRoomContext context;
    context.currentUid = [guard] { return guard ? guard->uid() : QString(); };
    context.profileName = [guard]() -> std::optional<QString> {
        // A profile that is not loaded gives no value, which callers can tell apart from a loaded
        // profile with an empty name.
        if (!guard || !guard->userProfile())
            return std::nullopt;
        return guard->userProfile()->fullName;
    };
    context.profileChurchId = [guard]() -> std::optional<QString> {
        return guard && guard->userProfile() ? guard->userProfile()->churchId : std::nullopt;
    };
    context.accountDisplayName = [guard] {
        return guard && guard->currentUser() ? guard->currentUser()->displayName : QString();
    };
    return context;
}

void setChatRoomContextProvider(std::function<ChatRoomContext()> provider)
{
    roomContextProvider() = std::move(provider);
}

QWidget* buildChatRoom(const QString& groupId, const QString& name, bool isDirect, QWidget* parent)
{
    if (!roomContextProvider()) {
        qCWarning(lcChatActionSheets) << "chat room not opened, no signed-in account registered:" << groupId;
        auto* notice = noticeSheet(QStringLiteral("exclamationmark.bubble"), name,
                                   QStringLiteral("Dieser Chat kann gerade nicht geöffnet werden."), parent);
        return notice;
    }
    // The provider is asked anew for each room, so a room gets the context that is valid when it
    // opens.
    return new ChatRoomView(groupId, name, isDirect, roomContextProvider()(), parent);
}

void registerChatActionSheets(std::function<std::optional<UserProfile>()> profile)
{
    ChatRoomSheets::registerBuilder(ChatRoomSheet::forward, [profile](ChatRoomState& room, QWidget* parent) -> QWidget* {
        // Forwarding can finish after the room has closed; the guard then turns the callback into
        // nothing.
        QPointer<ChatRoomState> guard(&room);
        auto* state = new MessageForwardState(room.databaseService(), room.forwardingMessages(), room.groupId(),
                                              [guard] {
                                                  if (guard)
                                                      guard->forwardCompleted();
                                              },
                                              profile);
        auto* sheet = new MessageForwardSheet(*state, parent);
        ownedBy(state, sheet);
        return sheet;
    });

    ChatRoomSheets::registerBuilder(ChatRoomSheet::eventCard, [](ChatRoomState& room, QWidget* parent) -> QWidget* {
        const std::optional<ChatGroup> group = room.currentGroup();
        // An event card needs a church, so a missing group or a blank church id ends in the notice
        // before any state is created.
        if (!group || group->churchId.trimmed().isEmpty())
            return noticeSheet(QStringLiteral("calendar"), QStringLiteral("Ereignis"), ChatRoomState::noChurchText,
                               parent);
        SendChatEventState::Inputs inputs;
        inputs.groupId = room.groupId();
        inputs.churchId = group->churchId;
        inputs.channelId = group->channelId;
        // The group's own channel id wins; the related channel only fills the gap when the group
        // has none.
        if (!inputs.channelId && room.relatedChannel())
            inputs.channelId = room.relatedChannel()->id;
        inputs.isChannel = group->isChannel.value_or(false);
        inputs.isDirect = room.isDirect();
        auto* state = new SendChatEventState(room.databaseService(), inputs);
        auto* sheet = new SendChatEventView(*state, parent);
        ownedBy(state, sheet);
        return sheet;
    });

    ChatRoomSheets::registerBuilder(ChatRoomSheet::location, [](ChatRoomState& room, QWidget* parent) -> QWidget* {
        return new ShareLocationSheet(room.groupId(), [] {}, parent);
    });

    ChatRoomSheets::registerBuilder(ChatRoomSheet::todoList, [](ChatRoomState& room, QWidget* parent) -> QWidget* {
        const std::optional<ChatGroup> group = room.currentGroup();
        SharedTodoListState::Inputs inputs;
        inputs.groupId = room.groupId();
        // Falls back to the room's own name while the group is not loaded or has an empty name.
        inputs.groupName = group && !group->name.isEmpty() ? group->name : room.groupName();
        inputs.memberNames = room.effectiveMemberNames();
        inputs.memberIds = group ? group->memberIds : QStringList();
        // All three must hold: a loaded group, a known uid and that uid among the admins. Without
        // a signed-in uid nobody counts as admin.
        inputs.isAdmin = group && !room.uid().isEmpty() && group->adminIds.value_or(QStringList()).contains(room.uid());
        QPointer<ChatRoomState> guard(&room);
        SharedTodoListState::Account account;
        account.displayName = [guard] { return guard ? guard->accountDisplayName() : QString(); };
        account.profileFullName = [guard] {
            // The context's profileName has to be set, since calling an empty std::function
            // throws; chatRoomContext() sets it.
            return guard ? guard->context().profileName().value_or(QString()) : QString();
        };
        auto* state = new SharedTodoListState(room.databaseService(), inputs, account);
        auto* view = new SharedTodoListView(*state, {}, parent);
        ownedBy(state, view);
        return view;
    });

    ChatRoomSheets::registerBuilder(ChatRoomSheet::senderProfile, [](ChatRoomState& room, QWidget* parent) -> QWidget* {
        // Copied by value into the opener below, so a chat can still be opened from the contact
        // card after this room is gone.
        const ChatRoomContext context = nestedRoomContext(room);
        const auto target = room.senderProfileTarget();
        if (!target)
            return noticeSheet(QStringLiteral("person.crop.circle"), QStringLiteral("Kontakt"),
                               QStringLiteral("Dieses Profil ist nicht verfügbar."), parent);
        auto* state = new ChatSenderProfileState(room.databaseService(), target->userId, target->name,
                                                 target->avatarUrl);
        auto* sheet = new ChatSenderProfileSheet(
            *state,
            [context](const QString& chatId, const QString& name, QWidget* host) -> QWidget* {
                // The true marks the new room as a direct chat, as it is a conversation with the
                // one sender.
                return new ChatRoomView(chatId, name, true, context, host);
            },
            parent);
        ownedBy(state, sheet);
        return sheet;
    });

    ChatRoomSheets::registerBuilder(ChatRoomSheet::newChat, [profile](ChatRoomState& room, QWidget* parent) -> QWidget* {
        // The state gets the profile function, not a profile, so it can ask for the member at the
        // time it needs one.
        auto* state = new NewChatState(room.databaseService(), profile);
        auto* sheet = new NewChatView(*state, parent);
        ownedBy(state, sheet);
        return sheet;
    });
}

void setChatStorageAddress(const QUrl& base)
{
    MessageBubbleRules::setStorageBaseUrl(base);
}
