/*
 * Fills a channel list in two steps, at once from the cache and later from a fetch whose result
 * also replaces the cached copy, and derives from it what the sheet shows. content() and
 * filteredChannels() compute their answer from the current fields at each call, so a view reads
 * them again after changed(). The stored height follows the number of channels, not the number of
 * search hits. load() comes first, as the list is empty until then.
 */
#include "viewmodels/feed/ChannelPickerState.h"

#include "cache/GroupChannelCacheStore.h"
#include "services/DatabaseService.h"

#include <QCollator>
#include <QLocale>
#include <QPointer>

#include <algorithm>

ChannelPickerState::ChannelPickerState(QString churchId, std::optional<Channel> selectedChannel,
                                       DatabaseService* service, GroupChannelCacheStore* cache, QObject* parent)
    : QObject(parent)
    , m_churchId(std::move(churchId))
    , m_selected(std::move(selectedChannel))
    , m_service(service)
    , m_cache(cache)
{
}

int ChannelPickerState::compactHeight(int channelCount)
{
    // One channel gives 188 and is raised to 220, three give 344 as they are, four give 422 and
    // are cut to 380.
    return std::min(std::max(78 * channelCount + 110, minimumHeight), maximumCompactHeight);
}

void ChannelPickerState::load()
{
    GroupChannelCacheStore& cache = m_cache ? *m_cache : GroupChannelCacheStore::shared();
    DatabaseService& service = m_service ? *m_service : DatabaseService::shared();
    m_isLoading = true;
    m_loadFailed = false;
    m_channels = cache.loadChannels(m_churchId);
    m_height = compactHeight();
    emit changed();
    emit heightChanged(m_height);

    QPointer<ChannelPickerState> self(this);
    GroupChannelCacheStore* cachePointer = &cache;
    // The callback carries its own copy of the id and a pointer to the cache, because it can run
    // after this object is gone. The cache has to outlive the request.
    const QString churchId = m_churchId;
    service.fetchChannelsReportingErrors(
        churchId, [self, cachePointer, churchId](const QList<Channel>& channels, const std::optional<AppError>& error) {
            // The service answers on the main thread; a closed sheet only
            // misses the list, the cache still gets it.
            if (error) {
                if (self) {
                    self->m_isLoading = false;
                    self->m_loadFailed = true;
                    emit self->changed();
                }
                return;
            }
            cachePointer->saveChannels(channels, churchId);
            if (!self)
                return;
            self->m_isLoading = false;
            self->m_loadFailed = false;
            self->setChannels(channels);
        });
}

void ChannelPickerState::setChannels(const QList<Channel>& channels)
{
    // Compared before the old list is overwritten. A fetch that returns as many channels as the
    // cache held leaves the height alone.
    const bool countChanged = channels.size() != m_channels.size();
    m_channels = channels;
    if (countChanged && !m_expanded) {
        m_height = compactHeight();
        emit heightChanged(m_height);
    }
    emit changed();
}

void ChannelPickerState::setSearchText(const QString& text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    emit changed();
}

QList<Channel> ChannelPickerState::filter(const QList<Channel>& channels, const QString& searchText)
{
    QList<Channel> out;
    for (const Channel& channel : channels) {
        if (searchText.isEmpty() || channel.name.contains(searchText, Qt::CaseInsensitive)
            || channel.description.contains(searchText, Qt::CaseInsensitive))
            out.append(channel);
    }
    // German collation sorts "Ä" next to "A", where a plain comparison of code points would put it
    // after "Z".
    QCollator collator(QLocale(QLocale::German, QLocale::Germany));
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(out.begin(), out.end(), [&collator](const Channel& a, const Channel& b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return out;
}

QList<Channel> ChannelPickerState::filteredChannels() const
{
    return filter(m_channels, m_searchText);
}

void ChannelPickerState::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    if (!expanded) {
        // Cleared directly instead of through setSearchText(), so that the one changed() below
        // covers both changes.
        m_searchText.clear();
        m_height = compactHeight();
        emit heightChanged(m_height);
    }
    emit changed();
}

ChannelPickerState::Content ChannelPickerState::content() const
{
    // The list is tested first, so cached channels stay visible during a fetch and after a failed
    // one. Spinner and failure text appear only when there is nothing to show.
    if (!m_channels.isEmpty())
        return Content::List;
    if (m_isLoading)
        return Content::Spinner;
    return m_loadFailed ? Content::Failed : Content::Empty;
}

bool ChannelPickerState::isSelected(const Channel& channel) const
{
    const std::optional<QString> selectedId = m_selected ? m_selected->id : std::nullopt;
    return channel.id == selectedId;
}

void ChannelPickerState::choose(const Channel& channel)
{
    m_selected = channel;
    emit changed();
    emit chosen(channel);
}
