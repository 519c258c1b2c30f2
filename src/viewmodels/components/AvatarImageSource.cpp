/*
 * Answers the avatar views' requests by forwarding picture calls to the avatar cache store and
 * reading documents from the hosted database. Both static functions at the end go through the same
 * ReplaceableShared holder, so a source put in place by setShared is the one shared() hands out.
 */
#include "viewmodels/components/AvatarImageSource.h"

#include "cache/AvatarCacheStore.h"
#include "cache/CacheSession.h"
#include "platform/docdb/Client.h"
#include "viewmodels/components/ReplaceableShared.h"

namespace {

// The app's source: AvatarCacheStore for pictures, one read of the hosted
// database for the documents of groups and channels.
class AvatarCacheSource : public AvatarImageSource {
public:
    std::optional<QImage> loadAvatar(const QString& id) override { return AvatarCacheStore::shared().loadAvatar(id); }

    void fetchAndCacheAvatar(const QString& id, const std::optional<QString>& avatarUrl,
                             ImageCompletion completion) override
    {
        AvatarCacheStore::shared().fetchAndCacheAvatar(id, avatarUrl, std::move(completion));
    }

    void saveAvatar(const QImage& image, const QString& id) override { AvatarCacheStore::shared().saveAvatar(image, id); }

    void readDocument(const QString& collection, const QString& id, DocumentCompletion completion) override
    {
        // The id is checked before it is used as a document name, and instance() is reached only
        // when a database exists. In these cases the completion runs before readDocument returns.
        if (!docdb::Database::hasInstance() || !CacheSession::isSafeFileName(id)) {
            completion(std::nullopt);
            return;
        }
        // The callback holds its own copy of the completion and nothing of this source.
        docdb::Database::instance().collection(collection).document(id).getDocument(
            [completion](const docdb::DocumentSnapshot& snapshot, const std::optional<docdb::Error>& error) {
                // A failed read and a missing document look the same to the caller.
                if (error || !snapshot.exists()) {
                    completion(std::nullopt);
                    return;
                }
                // Only texts are read; other values keep their key without a text.
                QVariantMap fields;
                // A text "Chor" under "name" stays as it is, while a number under "size" becomes
                // an invalid QVariant under the same key.
                for (const auto& [key, value] : snapshot.data())
                    fields.insert(key, value.isString() ? QVariant(value.toString()) : QVariant());
                completion(fields);
            });
    }
};

using SharedSource = ReplaceableShared<AvatarImageSource, AvatarCacheSource>;

} // namespace

AvatarImageSource& AvatarImageSource::shared() { return SharedSource::get(); }

void AvatarImageSource::setShared(AvatarImageSource* source) { SharedSource::set(source); }
