#pragma once

#include "models/FeedPost.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace docdb {
class Database;
}

// What the compact post preview of the notifications shows: names and logos
// seeded from the local caches (complete offline), then refreshed from the
// congregation's and the channel's documents; the summary of media and
// attachments.
class NotificationPostPreviewState : public QObject {
    Q_OBJECT
public:
    // Without a database the default one.
    explicit NotificationPostPreviewState(FeedPost post, docdb::Database* db = nullptr, QObject* parent = nullptr);

    const FeedPost& post() const { return m_post; }
    const QString& churchName() const { return m_churchName; }
    const std::optional<QString>& churchLogo() const { return m_churchLogo; }
    const std::optional<QString>& channelLogo() const { return m_channelLogo; }
    const std::optional<QString>& channelName() const { return m_channelName; }

    // The upper-cased first character of the congregation's name.
    QString initial() const;
    // True when the first media entry is a video (by its extension, else by
    // "video" anywhere in the address).
    bool isVideo() const;
    std::optional<QUrl> firstMediaUrl() const;
    // "3 Medien im Beitrag" with two or more entries; empty otherwise.
    QString mediaCountText() const;
    int attachmentCount() const;
    // "1 Anhang", "2 Anhänge"; empty without attachments.
    QString attachmentText() const;
    std::optional<QString> subjectText() const;
    std::optional<QString> contentText() const;
    QString dateText() const;

    // Reads the congregation's and then the channel's document.
    void refresh();

signals:
    void changed();

private:
    void readChannel();

    FeedPost m_post;
    docdb::Database* m_db;
    QString m_churchName;
    std::optional<QString> m_churchLogo;
    std::optional<QString> m_channelLogo;
    std::optional<QString> m_channelName;
};
