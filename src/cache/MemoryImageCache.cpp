/*
 * A least-recently-used cache made of a list in order of use and a hash from key to list position.
 * Lookups move an entry to the front, and inserts evict from the back until both limits hold.
 * List, index and cost total change together under one mutex.
 */
#include "cache/MemoryImageCache.h"

MemoryImageCache::MemoryImageCache(qsizetype countLimit, qint64 costLimit)
    : m_countLimit(countLimit)
    , m_costLimit(costLimit)
{
}

std::optional<QImage> MemoryImageCache::object(const QString& key)
{
    QMutexLocker lock(&m_lock);
    const auto found = m_index.constFind(key);
    if (found == m_index.constEnd())
        return std::nullopt;
    // splice relinks the node without copying, so the iterator stored in the index stays valid.
    m_entries.splice(m_entries.begin(), m_entries, *found);
    return m_entries.front().image;
}

bool MemoryImageCache::contains(const QString& key) const
{
    QMutexLocker lock(&m_lock);
    return m_index.contains(key);
}

void MemoryImageCache::insert(const QString& key, const QImage& image, qint64 cost)
{
    QMutexLocker lock(&m_lock);
    // The old entry goes first so its cost is not counted twice. If the new image is too costly,
    // the key ends up absent rather than stale.
    if (const auto found = m_index.constFind(key); found != m_index.constEnd())
        removeLocked(*found);
    if (cost > m_costLimit)
        return;
    m_entries.push_front({ key, image, cost });
    m_index.insert(key, m_entries.begin());
    m_totalCost += cost;
    // With a limit of 150, the 151st entry pushes out the one unused longest.
    while (qsizetype(m_entries.size()) > m_countLimit || m_totalCost > m_costLimit)
        removeLocked(std::prev(m_entries.end()));
}

void MemoryImageCache::remove(const QString& key)
{
    QMutexLocker lock(&m_lock);
    if (const auto found = m_index.constFind(key); found != m_index.constEnd())
        removeLocked(*found);
}

void MemoryImageCache::clear()
{
    QMutexLocker lock(&m_lock);
    m_entries.clear();
    m_index.clear();
    m_totalCost = 0;
}

qsizetype MemoryImageCache::count() const
{
    QMutexLocker lock(&m_lock);
    return qsizetype(m_entries.size());
}

qint64 MemoryImageCache::bitmapCost(const QImage& image)
{
    return image.isNull() ? 0 : qint64(image.bytesPerLine()) * image.height();
}

// The caller must hold m_lock, which is not recursive. The entry is erased last because its cost
// and key are still read.
void MemoryImageCache::removeLocked(std::list<Entry>::iterator it)
{
    m_totalCost -= it->cost;
    m_index.remove(it->key);
    m_entries.erase(it);
}
