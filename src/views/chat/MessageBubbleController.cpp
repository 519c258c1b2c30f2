/*
 * Routes hits on a painted bubble, drags and menu choices to a room callback, a signal or an
 * action on the shared per-message states. Callbacks may be unset, so the ones called here are
 * checked first and the input is dropped without one. The states object holds what must outlast a
 * single event: the drag offset, the edit text and the action in progress. Deleting and editing
 * take two steps: trigger emits a signal for the dialog or sheet, and chooseDelete or saveEdit
 * later carries out the answer.
 */
#include "views/chat/MessageBubbleController.h"

#include "cache/EmojiReactions.h"
#include "cache/FeedMediaCacheStore.h"
#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>
#include <QWidgetAction>

// The states are borrowed: they are not deleted here and are used without a null check, so they
// must be non-null and outlive this controller.
MessageBubbleController::MessageBubbleController(MessageBubbleStates* states, QObject* parent)
    : QObject(parent)
    , m_states(states)
{
}

MessageBubbleFacts MessageBubbleController::withCallbacks(MessageBubbleFacts facts) const
{
    // The three flags are overwritten whatever they held. Since facts came by value, the caller's
    // copy stays as it was.
    facts.canReply = bool(callbacks.onReply);
    facts.canSelect = bool(callbacks.onSelectMessage);
    facts.canDeleteForMe = bool(callbacks.onDeleteForMe);
    return facts;
}

void MessageBubbleController::reply(const Message& message, const MessageBubbleFacts& facts)
{
    // A message without an id cannot be quoted, because the reply refers back to it by that id.
    if (!callbacks.onReply || !message.id)
        return;
    callbacks.onReply(MessageBubbleRules::replyFrom(message, *message.id, facts.memberNames));
}

void MessageBubbleController::react(const Message& message, const MessageBubbleFacts& facts, const QString& emoji)
{
    // The positional arguments are, as the calls in this class use them: new text, delete for
    // everyone, emoji, and a last flag that only the double click sets.
    m_states->performAction(message, facts, std::nullopt, false, emoji, false);
}

void MessageBubbleController::click(const MessageBubble& bubble, const BubbleHit& hit)
{
    const Message& m = bubble.message();
    const MessageBubbleFacts& f = bubble.facts();
    // No id or no stored state both count as no action running.
    const bool inProgress = m.id && m_states->find(*m.id) && m_states->find(*m.id)->actionInProgress;
    switch (hit.kind) {
    case BubbleHit::Kind::Avatar:
        if (callbacks.openSenderProfile)
            callbacks.openSenderProfile(m.senderId, MessageBubbleRules::senderDisplayName(m, f.memberNames),
                                        m.senderAvatarUrl ? m.senderAvatarUrl
                                                          : (f.memberAvatars && f.memberAvatars->contains(m.senderId)
                                                                 ? std::optional<QString>(f.memberAvatars->value(m.senderId))
                                                                 : std::nullopt));
        break;
    case BubbleHit::Kind::ReplyQuote:
        if (callbacks.onJumpToMessage && m.replyTo)
            callbacks.onJumpToMessage(m.replyTo->messageId);
        break;
    case BubbleHit::Kind::Link:
        if (callbacks.openLink)
            callbacks.openLink(hit.url);
        break;
    case BubbleHit::Kind::Media: {
        const QString s = hit.url.toString();
        // Videos leave the case here, so the gallery lookup below runs only for other media.
        if (FeedMediaCacheStore::isVideoURL(s)) {
            if (callbacks.openMedia)
                callbacks.openMedia(hit.url, ChatMediaKind::Video);
            break;
        }
        // The index must count positions in the list galleryPhotos builds, as it becomes the
        // gallery's start index. Both calls therefore get the same address list. A picture that
        // isn't found opens nothing.
        const auto index = MessageBubbleRules::galleryIndexFor(m.mediaUrls.value_or(QStringList()), hit.url);
        if (index && callbacks.openGallery)
            callbacks.openGallery(MessageBubbleRules::galleryPhotos(m.mediaUrls.value_or(QStringList())), *index);
        break;
    }
    case BubbleHit::Kind::Attachment: {
        // The key's meaning depends on the hit kind: an attachment address here, the option id for
        // a poll vote and the emoji for a badge.
        ChatAttachmentItem item { QUuid::createUuid(), hit.key, MessageBubbleRules::attachmentFileName(hit.key) };
        if (callbacks.openAttachment)
            callbacks.openAttachment(item);
        break;
    }
    case BubbleHit::Kind::PollOption:
        // Options of an ended poll are still painted and can be hit, so the vote is stopped here.
        if (!MessageBubbleRules::pollEnded(m) && callbacks.onVoteInPoll)
            callbacks.onVoteInPoll(m, hit.key);
        break;
    case BubbleHit::Kind::PollVotes: {
        const auto group = MessageBubbleRules::effectiveGroupId(m, f.chatGroupId);
        // A missing group or message id is sent as an empty string, which receivers must expect.
        emit pollVotesRequested(group.value_or(QString()), m.id.value_or(QString()), m.poll, f.memberNames);
        break;
    }
    case BubbleHit::Kind::EventDetails:
        if (callbacks.onOpenEventDetail)
            callbacks.onOpenEventDetail(ChatEventRules::detailInfo(m));
        break;
    case BubbleHit::Kind::AddToCalendar:
        if (callbacks.addToCalendar)
            callbacks.addToCalendar(ChatEventRules::detailInfo(m));
        break;
    case BubbleHit::Kind::TodoToggle:
        // The hit index picks the task in the list. The detail callback is handed on unchecked and
        // may be empty.
        m_states->toggleTodoCompletion(m, f, hit.index, f.currentUserId, callbacks.onOpenTodoDetail);
        break;
    case BubbleHit::Kind::TodoVolunteer:
        m_states->toggleVolunteer(m, f, hit.index, f.currentUserId, callbacks.onOpenTodoDetail);
        break;
    case BubbleHit::Kind::TodoOpenAll:
        if (const auto group = MessageBubbleRules::effectiveGroupId(m, f.chatGroupId); group && callbacks.onOpenTodoDetail)
            callbacks.onOpenTodoDetail(*group);
        break;
    case BubbleHit::Kind::Badge:
        // Own messages take no reaction, and a click while an earlier action is still running is
        // ignored, so quick clicks don't start overlapping ones.
        if (!inProgress && !f.isCurrentUser)
            react(m, f, hit.key);
        break;
    case BubbleHit::Kind::OverflowBadge:
        emit messageInfoRequested(m);
        break;
    // A single click on the plain bubble does nothing; doubleClick handles that area.
    case BubbleHit::Kind::Bubble:
    case BubbleHit::Kind::None:
        break;
    }
}

void MessageBubbleController::doubleClick(const MessageBubble& bubble, const BubbleHit& hit)
{
    // Links count too, so a double click on linked text still reacts. Avatars, media, badges and
    // cards do not.
    if (hit.kind != BubbleHit::Kind::Bubble && hit.kind != BubbleHit::Kind::Link)
        return;
    if (bubble.facts().isCurrentUser)
        return;
    m_states->performAction(bubble.message(), bubble.facts(), std::nullopt, false, QStringLiteral("👍"), true);
}

QList<BubbleMenuItem> MessageBubbleController::menuItems(const Message& message, const MessageBubbleFacts& facts)
{
    const bool inProgress = message.id && m_states->find(*message.id) && m_states->find(*message.id)->actionInProgress;
    // The facts pass through withCallbacks first, so the menu rules know which actions the room
    // has wired up.
    return MessageBubbleRules::menuItems(message, withCallbacks(facts), inProgress,
                                         EmojiReactions::shortcuts(facts.currentUserId));
}

void MessageBubbleController::trigger(const Message& message, const MessageBubbleFacts& facts,
                                      const BubbleMenuItem& item)
{
    switch (item.action) {
    case BubbleMenuAction::React:
        // For a reaction entry the label is the emoji itself.
        react(message, facts, item.label);
        break;
    case BubbleMenuAction::MoreReactions:
        emit reactionPickerRequested(message);
        break;
    case BubbleMenuAction::Reply:
        reply(message, facts);
        break;
    case BubbleMenuAction::Forward:
        if (callbacks.openForward)
            callbacks.openForward(message);
        break;
    case BubbleMenuAction::Delete:
        // Nothing is deleted yet: the answer to this request comes back through chooseDelete.
        emit deleteConfirmationRequested(message);
        break;
    case BubbleMenuAction::Copy:
        // The system clipboard is only the fallback for a room that sets no copyText.
        if (callbacks.copyText)
            callbacks.copyText(message.actionPreview());
        else if (QGuiApplication::clipboard())
            QGuiApplication::clipboard()->setText(message.actionPreview());
        break;
    case BubbleMenuAction::Edit:
        if (message.id) {
            // The state is filled before the signal goes out, so a directly connected slot already
            // finds the text and no old error. Without an id the signal is still sent, but no
            // state is prepared.
            MessageBubbleState& s = m_states->state(*message.id);
            s.actionError.reset();
            s.editText = message.text.value_or(QString());
            s.showMessageEdit = true;
        }
        emit editRequested(message);
        break;
    case BubbleMenuAction::Select:
        if (callbacks.onSelectMessage)
            callbacks.onSelectMessage(message);
        break;
    case BubbleMenuAction::Info:
        emit messageInfoRequested(message);
        break;
    }
}

QMenu* MessageBubbleController::buildMenu(const Message& message, const MessageBubbleFacts& facts, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    // The menu deletes itself once closed, so a caller must not keep the pointer beyond that.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QMenu* more = nullptr;
    const QColor iconColor = AppTheme::textDark();
    const QList<BubbleMenuItem> items = menuItems(message, facts);
    // The quick reactions share one row at the top: a strip of emoji buttons.
    QWidget* strip = nullptr;
    // The items are walked twice, reactions first, so the strip stands at the top wherever they
    // occur in the list.
    for (const BubbleMenuItem& item : items) {
        if (item.action != BubbleMenuAction::React)
            continue;
        // Built at the first reaction, so a menu without reactions gets no empty row.
        if (!strip) {
            strip = new QWidget(menu);
            strip->setObjectName(QStringLiteral("quickReactions"));
            auto* row = new QHBoxLayout(strip);
            row->setContentsMargins(8, 4, 8, 4);
            row->setSpacing(2);
            auto* action = new QWidgetAction(menu);
            action->setDefaultWidget(strip);
            menu->addAction(action);
        }
        auto* button = new QToolButton(strip);
        button->setText(item.label);
        button->setAccessibleName(item.label);
        button->setAutoRaise(true);
        button->setEnabled(item.enabled);
        button->setFont(Typography::systemFont(20));
        button->setFixedSize(36, 36);
        button->setCursor(Qt::PointingHandCursor);
        // Clicking a button inside a widget action does not close the menu, so it is closed by
        // hand. Its deletion is deferred to the event loop, which keeps the captures alive for
        // trigger. Message, facts and item are copied because the caller's references may be gone
        // by then.
        connect(button, &QToolButton::clicked, this, [this, menu, message, facts, item] {
            menu->close();
            trigger(message, facts, item);
        });
        static_cast<QHBoxLayout*>(strip->layout())->addWidget(button);
    }
    for (const BubbleMenuItem& item : items) {
        if (item.action == BubbleMenuAction::React)
            continue;
        QMenu* target = menu;
        if (item.inMoreMenu) {
            // The submenu appears at the position of its first entry and is never created empty.
            if (!more) {
                more = menu->addMenu(Icons::icon(QStringLiteral("ellipsis"), iconColor), QStringLiteral("Mehr"));
            }
            target = more;
        }
        QAction* action = item.symbol.isEmpty()
            ? target->addAction(item.label)
            : target->addAction(Icons::icon(item.symbol,
                                            item.destructive ? AppTheme::system(SystemColor::Red) : iconColor),
                                item.label);
        action->setEnabled(item.enabled);
        connect(action, &QAction::triggered, this, [this, message, facts, item] { trigger(message, facts, item); });
        if (item.action == BubbleMenuAction::MoreReactions)
            menu->addSeparator();
    }
    return menu;
}

void MessageBubbleController::dragChanged(const Message& message, const MessageBubbleFacts&, qreal w, qreal h)
{
    if (!message.id)
        return;
    // No value means the drag doesn't move the bubble, and the stored offset is left alone.
    const auto offset = MessageBubbleRules::replyDragOffset(w, h, bool(callbacks.onReply),
                                                            message.isDeleted.value_or(false));
    if (!offset)
        return;
    m_states->state(*message.id).replyDrag = *offset;
    // The generation is raised before the signal, so listeners already see the new number.
    ++m_states->state(*message.id).generation;
    emit m_states->stateChanged(*message.id);
}

void MessageBubbleController::dragEnded(const Message& message, const MessageBubbleFacts& facts, qreal w, qreal h)
{
    // The raw distances decide about the reply, not the stored offset.
    if (MessageBubbleRules::dragEndStartsReply(w, h, bool(callbacks.onReply), message))
        reply(message, facts);
    // The bubble slides back whether or not a reply was started, but only if a state exists for
    // it.
    if (message.id && m_states->find(*message.id)) {
        m_states->state(*message.id).replyDrag = 0;
        ++m_states->state(*message.id).generation;
        emit m_states->stateChanged(*message.id);
    }
}

QStringList MessageBubbleController::deleteChoices(const Message& message, const MessageBubbleFacts& facts) const
{
    // These labels double as keys: chooseDelete compares against the same strings, so both places
    // must change together. An own, undeleted message with the callback set gets three choices;
    // someone else's message without it gets only "Abbrechen".
    QStringList choices;
    if (callbacks.onDeleteForMe)
        choices << QStringLiteral("Für mich löschen");
    if (facts.isCurrentUser && !message.isDeleted.value_or(false))
        choices << QStringLiteral("Für alle löschen");
    choices << QStringLiteral("Abbrechen");
    return choices;
}

QString MessageBubbleController::deleteQuestion(const MessageBubbleFacts& facts)
{
    return facts.isCurrentUser
        ? QStringLiteral("„Für mich“ entfernt sie nur aus deinem Chat. „Für alle“ hinterlässt bei allen einen "
                         "Löschhinweis.")
        : QStringLiteral("Die Nachricht wird nur aus deinem Chat entfernt.");
}

void MessageBubbleController::chooseDelete(const Message& message, const MessageBubbleFacts& facts,
                                           const QString& choice)
{
    // "Abbrechen" and any other text match neither branch and leave the message alone.
    if (choice == QStringLiteral("Für mich löschen") && callbacks.onDeleteForMe)
        callbacks.onDeleteForMe(message);
    else if (choice == QStringLiteral("Für alle löschen"))
        m_states->performAction(message, facts, std::nullopt, true, std::nullopt, false);
}

void MessageBubbleController::saveEdit(const Message& message, const MessageBubbleFacts& facts, const QString& text)
{
    // A text the rules refuse is dropped without a signal or error.
    if (!MessageBubbleRules::canSaveEdit(text))
        return;
    m_states->performAction(message, facts, text, false, std::nullopt, false);
}
