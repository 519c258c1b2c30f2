#pragma once

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QString>

#include <list>
#include <optional>

// Decoded pictures in memory under a count limit and a total cost limit; the
// least recently used entries go first. Safe from any thread.
class MemoryImageCache {
public:
    MemoryImageCache(qsizetype countLimit, qint64 costLimit);

    std::optional<QImage> object(const QString& key);
    bool contains(const QString& key) const;
    // An entry costlier than the whole limit is not kept.
    void insert(const QString& key, const QImage& image, qint64 cost = 0);
    void remove(const QString& key);
    void clear();
    qsizetype count() const;

    // The byte size of the image's bitmap; 0 for a null image.
    static qint64 bitmapCost(const QImage& image);

private:
    struct Entry {
        QString key;
        QImage image;
        qint64 cost;
    };
    void removeLocked(std::list<Entry>::iterator it);

    const qsizetype m_countLimit;
    const qint64 m_costLimit;
    mutable QMutex m_lock;
    std::list<Entry> m_entries; // most recently used first
    QHash<QString, std::list<Entry>::iterator> m_index;
    qint64 m_totalCost = 0;
};
