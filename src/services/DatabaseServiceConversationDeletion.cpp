#include "services/DatabaseService.h"

#include <QDebug>

const QString DatabaseService::deletionMarkField = QStringLiteral("isBeingDeleted");

bool DatabaseService::isBeingDeleted(const docdb::Map& fields)
{
    const auto it = fields.find(deletionMarkField);
    return it != fields.end() && it->second.isBool() && it->second.toBool();
}

AppError DatabaseService::interruptedDeletion()
{
    return AppError{QStringLiteral("Chat"), 500,
                    QStringLiteral("Das Löschen wurde unterbrochen. Die Unterhaltung ist schon ausgeblendet; "
                                   "bitte versuche es erneut, um das Löschen abzuschließen.")};
}

void DatabaseService::deleteConversationWithContents(const QString& groupId, const std::optional<QString>& channelId,
                                                     ErrorCompletion completion)
{
    QStringList channel;
    if (channelId)
        channel << *channelId;
    if (auto refused = refuseIds("deleteConversationWithContents", {groupId}, channel)) {
        if (completion)
            completion(*refused);
        return;
    }
    // A run of this service is not taken up again by its own lists.
    m_resumedDeletions.insert(groupId);
    finish(deleteConversationTask(groupId, channelId), std::move(completion));
}

QCoro::Task<std::optional<AppError>> DatabaseService::deleteConversationTask(QString groupId,
                                                                             std::optional<QString> channelId)
{
    // Everything is read from the host itself: a list taken from this
    // device's copy could miss documents and leave them behind.
    constexpr auto server = docdb::Source::Server;
    QStringList groupIds{groupId};
    if (channelId) {
        // The channel goes with every chat it has.
        auto chats = co_await getDocuments(
            db().collection(QStringLiteral("groups")).whereEqualTo(QStringLiteral("channelId"), *channelId), server);
        if (chats.error)
            co_return chats.error;
        for (const auto& doc : chats.value->documents())
            if (!groupIds.contains(doc.id()))
                groupIds << doc.id();
    }
    QStringList owners;
    for (const QString& id : std::as_const(groupIds)) {
        owners << QStringLiteral("groups/") + id;
        m_resumedDeletions.insert(id);
    }
    if (channelId)
        owners << QStringLiteral("channels/") + *channelId;

    // First the mark, in one commit: the conversations leave every list at
    // once and take no new content, so a run broken off later shows the
    // member one outcome (gone) and loses nothing they still see. A
    // document already gone (a finished earlier run) needs no mark.
    QStringList existing;
    for (const QString& path : std::as_const(owners)) {
        auto snapshot = co_await getDocument(db().document(path), server);
        if (snapshot.error)
            co_return snapshot.error;
        if (snapshot.value->exists())
            existing << path;
    }
    if (existing.isEmpty())
        co_return std::nullopt;
    docdb::WriteBatch mark = db().batch();
    for (const QString& path : std::as_const(existing))
        mark.updateData(db().document(path), {{deletionMarkField, docdb::Value(true)}});
    if (auto error = co_await runBatch(mark))
        co_return error;

    const auto interrupted = [](const AppError& cause) {
        logFailure(QStringLiteral("🔥 Löschen der Unterhaltung unterbrochen: "), cause);
        return interruptedDeletion();
    };
    // The contents are read page by page (the host never gathers a whole
    // large chat for one answer, so another member's read waits for one
    // page at most) and go in commits of at most 500 deletions; the marked
    // documents ride in the last. A small chat therefore goes in one commit.
    constexpr int perCommit = 500;
    QStringList pending;
    for (const QString& id : std::as_const(groupIds)) {
        for (const char* sub : {"messages", "sharedFiles", "todos", "settings"}) {
            const docdb::CollectionReference contents =
                db().collection(QStringLiteral("groups/") + id + QLatin1Char('/') + QString::fromLatin1(sub));
            docdb::Query page = contents.limit(perCommit);
            for (;;) {
                auto got = co_await getDocuments(page, server);
                if (got.error)
                    co_return interrupted(*got.error);
                const auto& documents = got.value->documents();
                for (const auto& doc : documents)
                    pending << doc.path();
                while (pending.size() >= perCommit) {
                    docdb::WriteBatch batch = db().batch();
                    for (const QString& path : pending.mid(0, perCommit))
                        batch.deleteDocument(db().document(path));
                    if (auto error = co_await runBatch(batch))
                        co_return interrupted(*error);
                    pending.remove(0, perCommit);
                }
                if (qsizetype(documents.size()) < perCommit)
                    break;
                page = contents.limit(perCommit).startAfter(documents.back());
            }
        }
    }
    pending << existing;
    for (qsizetype from = 0; from < pending.size(); from += perCommit) {
        docdb::WriteBatch batch = db().batch();
        for (const QString& path : pending.mid(from, perCommit))
            batch.deleteDocument(db().document(path));
        if (auto error = co_await runBatch(batch))
            co_return interrupted(*error);
    }
    co_return std::nullopt;
}

void DatabaseService::resumeBrokenDeletions(const docdb::QuerySnapshot& groups, const QString& userId)
{
    for (const auto& doc : groups.documents()) {
        const docdb::Map& fields = doc.data();
        if (!isBeingDeleted(fields) || m_resumedDeletions.contains(doc.id()))
            continue;
        const auto group = ChatGroup::fromDocument(doc.id(), fields);
        if (!group || !group->adminIds || !group->adminIds->contains(userId))
            continue;
        // Once per conversation and service: a deletion the rules refuse is
        // not tried again at every change of the list.
        const bool channel = group->isChannel.value_or(false) && group->channelId && !group->channelId->isEmpty();
        qInfo().noquote() << QStringLiteral("🗑️ Unterbrochenes Löschen wird abgeschlossen:") << doc.id();
        deleteConversationWithContents(doc.id(), channel ? group->channelId : std::nullopt,
                                       [](const std::optional<AppError>& error) {
                                           if (error)
                                               logFailure(QStringLiteral("🔥 Löschen weiterhin unvollständig: "),
                                                          *error);
                                       });
    }
}
