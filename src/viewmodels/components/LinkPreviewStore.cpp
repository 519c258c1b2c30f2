/*
 * Keeps link previews in memory by address and fills them in steps. request() marks an address as
 * loading and defers the work, metadataArrived() files it as preview or failure, and loadPicture()
 * adds the thumbnail later, so previewChanged can come twice for one address. A failed address is
 * not requested again until clear(). Each pending step carries the m_epoch it began with, and
 * answers from before a clear() are ignored.
 */
#include "viewmodels/components/LinkPreviewStore.h"

#include "viewmodels/components/RemoteImageSource.h"

namespace {

bool isWebAddress(const QUrl& url)
{
    // Applies to pages and their pictures alike: other schemes such as "file" or "mailto", and
    // addresses without a host, are never loaded.
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

QImage thumbnail(const QImage& image)
{
    if (image.isNull())
        return {};
    const int side = LinkPreviewStore::thumbnailSize;
    if (image.width() <= side && image.height() <= side)
        return image;
    // Expanding makes the shorter side equal to `side` and lets the longer one exceed it: a 2:1
    // picture becomes twice as wide as high, enough to fill a square.
    return image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
}

} // namespace

LinkPreviewStore& LinkPreviewStore::shared()
{
    static LinkPreviewStore store;
    return store;
}

LinkPreviewStore::LinkPreviewStore() = default;

const LinkPreviewStore::Preview* LinkPreviewStore::find(const QUrl& url) const
{
    if (m_previews.isEmpty())
        return nullptr;
    const auto it = m_previews.constFind(url);
    // Points into the container itself, so it must not be kept across a later change of the store.
    return it == m_previews.constEnd() ? nullptr : &*it;
}

void LinkPreviewStore::request(const QUrl& url)
{
    if (!isWebAddress(url) || m_previews.contains(url) || m_loading.contains(url) || m_failed.contains(url))
        return;
    m_loading.insert(url);
    const quint64 epoch = m_epoch;
    // Never inside the caller's layout or paint: even the cache is read later.
    QMetaObject::invokeMethod(this, [this, url, epoch] {
        // After a clear() the loading mark may belong to a newer request for the same address, so
        // it must not be touched here.
        if (epoch != m_epoch)
            return;
        auto done = [this, url, epoch](std::optional<LinkMetadata> metadata) {
            if (epoch != m_epoch)
                return;
            m_loading.remove(url);
            metadataArrived(url, std::move(metadata), false);
        };
        // A fetcher that has been set replaces both the cache and the network.
        if (m_fetchMetadata) {
            m_fetchMetadata(url, this, std::move(done));
            return;
        }
        if (std::optional<LinkMetadata> cached = LinkPreviewCache::shared().metadata(url)) {
            m_loading.remove(url);
            metadataArrived(url, std::move(cached), true);
            return;
        }
        LinkMetadataFetcher::fetch(url, this, std::move(done));
    }, Qt::QueuedConnection);
}

void LinkPreviewStore::metadataArrived(const QUrl& url, std::optional<LinkMetadata> metadata, bool fromCache)
{
    // Failure is recorded without a signal; find() simply goes on returning null.
    if (!metadata) {
        m_failed.insert(url);
        return;
    }
    // Cached data need not be written back, and results of a replaced fetcher are kept out of the
    // shared cache.
    if (!fromCache && !m_fetchMetadata)
        LinkPreviewCache::shared().save(*metadata, url);
    // Stored and announced without a picture first, so the text need not wait for the image.
    m_previews.insert(url, Preview {*metadata, {}});
    emit previewChanged(url);
    loadPicture(url);
}

void LinkPreviewStore::loadPicture(const QUrl& url)
{
    const QUrl picture = m_previews.value(url).metadata.imageUrl;
    if (!isWebAddress(picture))
        return;
    const quint64 epoch = m_epoch;
    auto done = [this, url, epoch](QImage image) {
        // Looked up again on arrival, since the entry may have gone or moved while the picture was
        // loading.
        const auto it = m_previews.find(url);
        if (epoch != m_epoch || it == m_previews.end() || image.isNull())
            return;
        it->picture = thumbnail(image);
        emit previewChanged(url);
    };
    if (m_fetchPicture) {
        m_fetchPicture(picture, this, std::move(done));
        return;
    }
    if (std::optional<QImage> cached = RemoteImageSource::shared().cachedImage(picture)) {
        done(*cached);
        return;
    }
    RemoteImageSource::shared().download(picture, this, [picture, done](const RemoteImageSource::Download& result) {
        if (!result.image)
            return;
        // Saves the image as downloaded; only the copy in the preview is shrunk by done(). This
        // happens even after a clear(), as the epoch is checked in done() alone.
        RemoteImageSource::shared().saveImage(*result.image, picture);
        done(*result.image);
    });
}

void LinkPreviewStore::insert(const QUrl& url, const LinkMetadata& metadata, const QImage& picture)
{
    // Removes the other two marks, so the address counts only as a finished preview. No picture is
    // fetched for it: a null one leaves the preview without.
    m_loading.remove(url);
    m_failed.remove(url);
    m_previews.insert(url, Preview {metadata, thumbnail(picture)});
    emit previewChanged(url);
}

void LinkPreviewStore::clear()
{
    // Running fetches are not cancelled; the new number makes their answers count as outdated. No
    // previewChanged is sent for the removed entries.
    ++m_epoch;
    m_previews.clear();
    m_loading.clear();
    m_failed.clear();
}
