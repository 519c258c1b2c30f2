#pragma once

#include "core/utilities/LinkPreview.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <functional>
#include <optional>

// The link previews of painted lists (chat bubbles): what is known of a link
// is read from memory only, so painting never waits for a disk or the
// network. A list asks for the links of its rows on screen; the metadata
// comes from the preview cache or is fetched (http(s) only), then the page's
// picture, scaled to a thumbnail, is loaded. `previewChanged` tells when a
// link's preview appeared or its picture came. A failed fetch is only
// remembered, so the link stays plain text and is not asked for again.
class LinkPreviewStore : public QObject {
    Q_OBJECT
public:
    struct Preview {
        LinkMetadata metadata;
        QImage picture; // null until loaded (or when the page names none)
    };
    using MetadataFetch
        = std::function<void(const QUrl& url, QObject* context, std::function<void(std::optional<LinkMetadata>)>)>;
    using PictureFetch = std::function<void(const QUrl& url, QObject* context, std::function<void(QImage)>)>;

    static constexpr int thumbnailSize = 96;

    static LinkPreviewStore& shared();
    LinkPreviewStore();

    // The preview of `url` when its metadata is known; memory only.
    const Preview* find(const QUrl& url) const;
    bool isLoading(const QUrl& url) const { return m_loading.contains(url); }
    bool hasFailed(const QUrl& url) const { return m_failed.contains(url); }

    // Starts loading `url` unless it is known, loading, failed or not a web
    // address.
    void request(const QUrl& url);
    // A known preview (the gallery's and tests' fixtures).
    void insert(const QUrl& url, const LinkMetadata& metadata, const QImage& picture = {});
    void clear();

    // Replace the loaders (tests); empty functions restore the app's.
    void setMetadataFetch(MetadataFetch fetch) { m_fetchMetadata = std::move(fetch); }
    void setPictureFetch(PictureFetch fetch) { m_fetchPicture = std::move(fetch); }

signals:
    void previewChanged(const QUrl& url);

private:
    void loadPicture(const QUrl& url);
    void metadataArrived(const QUrl& url, std::optional<LinkMetadata> metadata, bool fromCache);

    QHash<QUrl, Preview> m_previews;
    QSet<QUrl> m_loading;
    QSet<QUrl> m_failed;
    MetadataFetch m_fetchMetadata;
    PictureFetch m_fetchPicture;
    quint64 m_epoch = 0; // raised by clear(): answers of older loads are dropped
};
