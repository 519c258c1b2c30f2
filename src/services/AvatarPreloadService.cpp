/*
 * Gathers the ids of a member's contacts through parallel database reads, then hands them to the
 * avatar cache for fetching. The reads share one counted Run object: their answers add ids to its
 * set, and the answer that brings the count to zero announces the set and starts the contact
 * fetches. Group and channel pictures take a separate path and are downloaded, decoded and stored
 * as soon as their document arrives, without waiting for the count. Both paths carry the cache
 * generation noted when the run began and check it before they fill the cache.
 */
#include "services/AvatarPreloadService.h"

#include "cache/AvatarCacheStore.h"
#include "cache/ImageCodec.h"
#include "cache/CacheSession.h"
#include "core/NotificationCenter.h"
#include "services/AuthBackend.h"
#include "services/HttpFetch.h"

#include <QCoreApplication>
#include <QImage>
#include <QSet>
#include <QThreadPool>

namespace {

constexpr int kPictureTimeoutMs = 30000;
constexpr qint64 kPictureMaxBytes = 10 * 1024 * 1024;

// A missing field and a field that is not a list of strings both give an empty list, so callers
// can loop without checking.
QStringList stringList(const docdb::DocumentSnapshot& doc, const QString& key)
{
    const docdb::Value* value = doc.get(key);
    return value ? value->asStringList().value_or(QStringList()) : QStringList();
}

// The first of the keys that holds a text; an empty text counts as found.
QString pictureAddress(const docdb::DocumentSnapshot& doc, const QString& primary, const QString& fallback)
{
    // A primary field of another type falls through to the fallback, but an empty primary text
    // ends the search: with groupImageUrl "" and a filled avatarUrl the result is "", and
    // preloadGroupAvatar then loads nothing.
    for (const QString& key : {primary, fallback}) {
        if (const docdb::Value* value = doc.get(key); value && value->isString())
            return value->toString();
    }
    return {};
}

} // namespace

// The contact ids of one run and the reads still outstanding.
struct AvatarPreloadService::Run {
    QSet<QString> ids;
    int pending = 0;
    quint64 generation = CacheSession::generation(); // the caches the run fills
};

AvatarPreloadService& AvatarPreloadService::shared()
{
    // The application object becomes the parent, so the first call has to come after it has been
    // created.
    static AvatarPreloadService* instance = new AvatarPreloadService({}, nullptr, qApp);
    return *instance;
}

AvatarPreloadService::AvatarPreloadService(std::shared_ptr<AuthBackend> backend, docdb::Database* db, QObject* parent)
    : QObject(parent)
    , m_backend(backend ? std::move(backend) : AuthBackend::shared())
    , m_db(db)
{
}

docdb::Database& AvatarPreloadService::db()
{
    // Looked up on each call instead of being stored, so a default database that was replaced in
    // the meantime is picked up.
    return m_db ? *m_db : docdb::Database::instance();
}

void AvatarPreloadService::preloadAllContactAvatars()
{
    const QString uid = m_backend->currentUid();
    if (uid.isEmpty() || docdb::Database::checkPath(QStringLiteral("profiles/") + uid, true))
        return;
    qInfo().noquote() << "🔄 Starte umfassendes Vorladen aller Kontakt-Avatars...";

    auto run = std::make_shared<Run>();
    run->ids.insert(uid);
    // One count each for the chats, groups and profile reads, set before the first of them starts
    // so that an early answer cannot bring the count to zero while others are still to be asked.
    run->pending = 3;
    QPointer<AvatarPreloadService> self(this);
    // Each outstanding read must call this exactly once, whether it failed or not: a missed call
    // would leave the run unfinished, an extra one would finish it early. The copies held by the
    // callbacks all count down the same Run, and the QPointer covers a service destroyed before
    // the last answer.
    auto leave = [self, run] {
        if (--run->pending > 0 || !self)
            return;
        // Contacts of an account that has left since are not loaded into
        // the caches of the next one.
        if (!CacheSession::isCurrent(run->generation))
            return;
        qInfo().noquote() << QStringLiteral("👥 Gefunden: %1 Kontakte für Avatar-Vorladung.").arg(run->ids.size());
        const QStringList ids(run->ids.begin(), run->ids.end());
        emit self->contactsCollected(ids);
        self->loadProfilesAndAvatars(ids);
    };
    auto addMembers = [run](const docdb::DocumentSnapshot& doc) {
        for (const QString& id : stringList(doc, QStringLiteral("memberIds")))
            run->ids.insert(id);
    };

    const docdb::Value member(uid);
    // The error is ignored here and in the other reads: a failed read adds whatever its snapshot
    // holds and still counts down, so the remaining sources are used.
    db().collection(QStringLiteral("chats"))
        .whereArrayContains(QStringLiteral("memberIds"), member)
        .getDocuments([leave, addMembers](const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>&) {
            for (const auto& doc : snapshot.documents())
                addMembers(doc);
            leave();
        });
    db().collection(QStringLiteral("groups"))
        .whereArrayContains(QStringLiteral("memberIds"), member)
        .getDocuments([self, run, leave, addMembers](const docdb::QuerySnapshot& snapshot,
                                                     const std::optional<docdb::Error>&) {
            for (const auto& doc : snapshot.documents()) {
                addMembers(doc);
                if (self)
                    self->preloadGroupAvatar(
                        doc.id(), pictureAddress(doc, QStringLiteral("groupImageUrl"), QStringLiteral("avatarUrl")),
                        run->generation);
            }
            leave();
        });
    // The congregation's members and channels: both asked within the
    // member's own congregation, the only part the host lets them read.
    db().collection(QStringLiteral("profiles"))
        .document(uid)
        .getDocument([self, uid, run, leave, addMembers](const docdb::DocumentSnapshot& profile,
                                                         const std::optional<docdb::Error>&) {
            const docdb::Value* church = profile.get(QStringLiteral("churchId"));
            if (!self || !church || !church->isString() || church->toString().isEmpty()) {
                leave();
                return;
            }
            // Two queries follow, but only one count is added because this callback passes its own
            // on to them instead of calling leave. With a congregation the run thus waits for 3 +
            // 1 = 4 answers, without one for 3.
            ++run->pending;
            self->db()
                .collection(QStringLiteral("profiles"))
                .whereEqualTo(QStringLiteral("churchId"), *church)
                .getDocuments([run, leave](const docdb::QuerySnapshot& members, const std::optional<docdb::Error>&) {
                    for (const auto& doc : members.documents())
                        run->ids.insert(doc.id());
                    leave();
                });
            self->db()
                .collection(QStringLiteral("channels"))
                .whereEqualTo(QStringLiteral("churchId"), *church)
                .getDocuments([self, uid, run, leave, addMembers](const docdb::QuerySnapshot& snapshot,
                                                                  const std::optional<docdb::Error>&) {
                    for (const auto& doc : snapshot.documents()) {
                        // Members count as contacts only for channels the user belongs to, while
                        // the picture below is requested for every channel found.
                        if (stringList(doc, QStringLiteral("memberIds")).contains(uid))
                            addMembers(doc);
                        if (self)
                            self->preloadGroupAvatar(doc.id(),
                                                     pictureAddress(doc, QStringLiteral("channelImageUrl"),
                                                                    QStringLiteral("avatarUrl")),
                                                     run->generation);
                    }
                    leave();
                });
        });
}

void AvatarPreloadService::loadProfilesAndAvatars(const QStringList& ids)
{
    AvatarCacheStore& cache = AvatarCacheStore::shared();
    for (const QString& id : ids) {
        if (!id.isEmpty() && cache.hasCachedAvatar(id))
            continue;
        cache.fetchAndCacheAvatar(id);
    }
}

void AvatarPreloadService::preloadGroupAvatar(const QString& groupId, const QString& urlString, quint64 generation)
{
    // Group pictures share the avatar store with people, keyed by group id. A picture already
    // cached is kept even if the document now names another address.
    if (!CacheSession::isCurrent(generation) || urlString.isEmpty() || AvatarCacheStore::shared().hasCachedAvatar(groupId))
        return;
    const QUrl url(urlString, QUrl::StrictMode);
    if (!HttpFetch::isWebUrl(url))
        return;
    HttpFetch::get(
        url, kPictureTimeoutMs,
        [groupId, generation](const HttpFetch::Reply& reply) {
            // The caches may have been reset during the download, so the generation is compared
            // again here and once more after decoding, before anything is stored.
            if (reply.error || reply.status < 200 || reply.status > 299 || !CacheSession::isCurrent(generation))
                return;
            // Decoding and storing run off the main thread; only the
            // notification comes back to it.
            QThreadPool::globalInstance()->start([groupId, generation, body = reply.body] {
                const std::optional<QImage> image = ImageCodec::decode(body, ImageCodec::maxAvatarSide);
                if (!image || !CacheSession::isCurrent(generation))
                    return;
                AvatarCacheStore::shared().saveAvatar(*image, groupId);
                NotificationCenter::shared().post(NotificationCenter::groupAvatarDidUpdate,
                                                  {{QStringLiteral("groupId"), groupId}});
            });
        },
        kPictureMaxBytes);
}
