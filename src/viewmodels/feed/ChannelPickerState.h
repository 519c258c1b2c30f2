#pragma once

// The channel picker of the post composer without a window: the
// congregation's channels from the local cache at once, then from the
// database (written back to the cache); the search over name and
// description; the sort by name; the sheet's compact height and the full
// height at which the search shows. All calls on the main thread.

#include "core/AppError.h"
#include "models/Channel.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class DatabaseService;
class GroupChannelCacheStore;

class ChannelPickerState : public QObject {
    Q_OBJECT
public:
    static constexpr int minimumHeight = 220;
    static constexpr int maximumCompactHeight = 380;
    inline static const QString emptyText = QStringLiteral("Keine Kanäle verfügbar.");
    inline static const QString failedText = QStringLiteral("Kanäle konnten nicht geladen werden.");
    inline static const QString noMatchText = QStringLiteral("Keine passenden Kanäle gefunden.");

    // Without a service or cache, the shared ones.
    ChannelPickerState(QString churchId, std::optional<Channel> selectedChannel, DatabaseService* service = nullptr,
                       GroupChannelCacheStore* cache = nullptr, QObject* parent = nullptr);

    // Cache first, then the fetch; the height becomes the compact one of the
    // cached count.
    void load();

    const QList<Channel>& channels() const { return m_channels; }
    bool isLoading() const { return m_isLoading; }
    // The last fetch failed (the shown list and the cache were kept).
    bool loadFailed() const { return m_loadFailed; }

    const QString& searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    // Name or description containing the search text, sorted by name
    // (case-insensitive, stable).
    QList<Channel> filteredChannels() const;
    static QList<Channel> filter(const QList<Channel>& channels, const QString& searchText);

    // min(max(78 × count + 110, 220), 380).
    static int compactHeight(int channelCount);
    int compactHeight() const { return compactHeight(int(m_channels.size())); }
    bool isExpanded() const { return m_expanded; }
    // The full height shows the search; back at the compact height the
    // search is emptied.
    void setExpanded(bool expanded);
    // The height the sheet has now.
    int currentCompactHeight() const { return m_height; }

    enum class Content { Spinner, Empty, Failed, List };
    Content content() const;
    // The "no match" row above an empty filtered list.
    bool showsNoMatchRow() const { return content() == Content::List && filteredChannels().isEmpty(); }

    const std::optional<Channel>& selectedChannel() const { return m_selected; }
    // The checkmark: ids equal (an absent selection matches only a channel
    // without id).
    bool isSelected(const Channel& channel) const;
    // A row: the selection becomes the channel and the sheet closes.
    void choose(const Channel& channel);

signals:
    void changed();
    // The compact height changed while not at the full height.
    void heightChanged(int height);
    void chosen(const Channel& channel);

private:
    void setChannels(const QList<Channel>& channels);

    QString m_churchId;
    std::optional<Channel> m_selected;
    DatabaseService* m_service;
    GroupChannelCacheStore* m_cache;
    QList<Channel> m_channels;
    bool m_isLoading = false;
    bool m_loadFailed = false;
    QString m_searchText;
    bool m_expanded = false;
    int m_height = minimumHeight;
};
