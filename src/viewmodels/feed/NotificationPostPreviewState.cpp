/*
 * Prepares the texts and pictures of a post preview in two stages. The constructor fills church
 * and channel from the local caches, so there is something to show at once; refresh then reads the
 * church document and, after it, the channel document, and emits changed for each one found. A
 * failed read leaves the earlier values in place. The remaining methods derive their texts from
 * the post on each call.
 */
#include "viewmodels/feed/NotificationPostPreviewState.h"

#include "cache/GroupChannelCacheStore.h"
#include "cache/ProfileChurchCacheStore.h"
#include "platform/docdb/Client.h"
#include "viewmodels/conversations/ConversationRows.h"

#include <QFileInfo>
#include <QLocale>
#include <QPointer>

namespace {

std::optional<QString> textField(const docdb::Map& data, const QString& key)
{
    const auto it = data.find(key);
    return it == data.end() ? std::nullopt : it->second.asString();
}

} // namespace

NotificationPostPreviewState::NotificationPostPreviewState(FeedPost post, docdb::Database* db, QObject* parent)
    : QObject(parent)
    , m_post(std::move(post))
    , m_db(db)
{
    const auto church = ProfileChurchCacheStore::shared().loadChurch(m_post.churchId);
    std::optional<Channel> channel;
    if (m_post.taggedChannelId) {
        for (const Channel& c : GroupChannelCacheStore::shared().loadChannels(m_post.churchId)) {
            if (c.id && *c.id == *m_post.taggedChannelId) {
                channel = c;
                break;
            }
        }
    }
    // The cached church wins over the name stored in the post; "Gemeinde" stands in when both are
    // missing.
    m_churchName = church ? church->name : m_post.churchName.value_or(QStringLiteral("Gemeinde"));
    m_churchLogo = church ? church->logoUrl : std::nullopt;
    m_channelLogo = channel ? channel->logoUrl : std::nullopt;
    // Here the name in the post goes before the cached channel; readChannel later turns this round
    // and prefers the document.
    m_channelName = m_post.taggedChannelName ? m_post.taggedChannelName
                                             : (channel ? std::optional<QString>(channel->name) : std::nullopt);
}

QString NotificationPostPreviewState::initial() const { return m_churchName.left(1).toUpper(); }

std::optional<QUrl> NotificationPostPreviewState::firstMediaUrl() const
{
    if (m_post.mediaUrls.isEmpty())
        return std::nullopt;
    return parsedImageUrl(m_post.mediaUrls.first());
}

// The suffix is taken from the path alone, so "clip.MP4?x=1" counts as a video. Without a known
// suffix, the word "video" anywhere in the address is enough, as in "/video/123".
bool NotificationPostPreviewState::isVideo() const
{
    const auto url = firstMediaUrl();
    if (!url)
        return false;
    static const QStringList video{"mp4", "mov", "m4v"};
    if (video.contains(QFileInfo(url->path()).suffix().toLower()))
        return true;
    return url->toString(QUrl::FullyEncoded).toLower().contains(QLatin1String("video"));
}

QString NotificationPostPreviewState::mediaCountText() const
{
    // One entry needs no count. The number covers all entries, yet nothing is shown when the first
    // one gives no address.
    if (!firstMediaUrl() || m_post.mediaUrls.size() < 2)
        return {};
    return QString::number(m_post.mediaUrls.size()) + QStringLiteral(" Medien im Beitrag");
}

int NotificationPostPreviewState::attachmentCount() const
{
    // The two lists are taken as describing the same files, so the longer one counts, not the sum:
    // 2 addresses and 3 entries give 3.
    return std::max(int(m_post.attachmentUrls.size()), m_post.attachments ? int(m_post.attachments->size()) : 0);
}

QString NotificationPostPreviewState::attachmentText() const
{
    const int n = attachmentCount();
    if (n == 0)
        return {};
    return QString::number(n) + (n == 1 ? QStringLiteral(" Anhang") : QStringLiteral(" Anhänge"));
}

std::optional<QString> NotificationPostPreviewState::subjectText() const
{
    // Trimming serves only the test; the subject is returned with its own spacing.
    if (m_post.subject && !m_post.subject->trimmed().isEmpty())
        return m_post.subject;
    return std::nullopt;
}

std::optional<QString> NotificationPostPreviewState::contentText() const
{
    if (!m_post.content.trimmed().isEmpty())
        return m_post.content;
    return std::nullopt;
}

QString NotificationPostPreviewState::dateText() const
{
    const QLocale german(QLocale::German, QLocale::Germany);
    const QDateTime local = m_post.createdAt.toDateTime().toLocalTime();
    return german.toString(local.date(), QStringLiteral("dd.MM.yyyy")) + QStringLiteral(", ")
        + german.toString(local.time(), QStringLiteral("HH:mm"));
}

void NotificationPostPreviewState::refresh()
{
    docdb::Database& db = m_db ? *m_db : docdb::Database::instance();
    // Without a church id there is no document to ask for, but the channel can still be read.
    if (m_post.churchId.isEmpty()) {
        readChannel();
        return;
    }
    // The object may be destroyed before the answer arrives; the guarded pointer is then null and
    // the callback stops.
    QPointer<NotificationPostPreviewState> self(this);
    db.document(QStringLiteral("churches/") + m_post.churchId)
        .getDocument([self](const docdb::DocumentSnapshot& snapshot, const std::optional<docdb::Error>& error) {
            if (!self)
                return;
            if (!error && snapshot.exists()) {
                const docdb::Map& data = snapshot.data();
                if (const auto name = textField(data, QStringLiteral("name")); name && !name->isEmpty())
                    self->m_churchName = *name;
                // The document replaces the cached logo even when it has none. Otherwise the first
                // key present wins, in the order listed.
                self->m_churchLogo.reset();
                for (const char* key : {"imageUrl", "avatarUrl", "logoUrl"}) {
                    if (const auto logo = textField(data, QString::fromLatin1(key))) {
                        self->m_churchLogo = logo;
                        break;
                    }
                }
                emit self->changed();
            }
            // Runs after a failed church read too, so the channel does not depend on the church.
            self->readChannel();
        });
}

void NotificationPostPreviewState::readChannel()
{
    if (!m_post.taggedChannelId || m_post.taggedChannelId->isEmpty())
        return;
    docdb::Database& db = m_db ? *m_db : docdb::Database::instance();
    QPointer<NotificationPostPreviewState> self(this);
    db.document(QStringLiteral("channels/") + *m_post.taggedChannelId)
        .getDocument([self](const docdb::DocumentSnapshot& snapshot, const std::optional<docdb::Error>& error) {
            if (!self || error || !snapshot.exists())
                return;
            const docdb::Map& data = snapshot.data();
            self->m_channelLogo = textField(data, QStringLiteral("logoUrl"));
            const auto name = textField(data, QStringLiteral("name"));
            // A document without a name falls back to the post's tag, not to the cached channel
            // name.
            self->m_channelName = name ? name : self->m_post.taggedChannelName;
            emit self->changed();
        });
}
