/*
 * Keeps the settings in one QSettings file behind a mutex and announces changes as signals. Writes
 * pass through stored and reads through restored, which together keep short lists intact. A change
 * is made under the lock and announced after it is released, on the thread the object lives on.
 */
#include "core/Settings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QStandardPaths>
#include <QThread>

Settings::Settings()
{
    // The folder depends on the application's names, so these must be set before the first call of
    // shared.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QDir().mkpath(dir);
    m_store = std::make_unique<QSettings>(QDir(dir).filePath(QStringLiteral("settings.ini")),
                                          QSettings::IniFormat);
}

namespace {

// The INI format writes a list of fewer than two entries as a plain text (or
// nothing), which reads back as a text. Such lists are stored inside a map,
// which the format keeps with its types, and unwrapped when read.
const QString shortListKey = QStringLiteral("brisvaner.list");

bool isList(const QVariant& value)
{
    return value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList;
}

// A list of one entry, "a", becomes a map with that list under shortListKey; a list of two is
// stored as it is.
QVariant stored(const QVariant& value)
{
    if (!isList(value))
        return value;
    const qsizetype size = value.typeId() == QMetaType::QStringList ? value.toStringList().size() : value.toList().size();
    if (size >= 2)
        return value;
    return QVariantMap{{shortListKey, value}};
}

QVariant restored(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return value;
    const QVariantMap map = value.toMap();
    // Only a map with exactly this one key and a list inside is unwrapped, so other maps come back
    // unchanged.
    if (map.size() != 1 || !map.contains(shortListKey) || !isList(map.value(shortListKey)))
        return value;
    return map.value(shortListKey);
}

} // namespace

Settings& Settings::shared()
{
    static Settings* settings = [] {
        auto* s = new Settings;
        if (auto* app = QCoreApplication::instance()) {
            s->moveToThread(app->thread());
            // Changes of the last moments before quitting reach the file.
            QObject::connect(app, &QCoreApplication::aboutToQuit, s, [s] { s->sync(); }, Qt::DirectConnection);
        }
        return s;
    }();
    return *settings;
}

void Settings::sync()
{
    QMutexLocker locker(&m_lock);
    m_store->sync();
    if (m_store->status() != QSettings::NoError)
        qWarning().noquote() << "⚠️ Einstellungen konnten nicht gespeichert werden:" << m_store->fileName();
}

QVariant Settings::value(const QString& key, const QVariant& defaultValue) const
{
    QMutexLocker locker(&m_lock);
    return restored(m_store->value(key, defaultValue));
}

bool Settings::contains(const QString& key) const
{
    QMutexLocker locker(&m_lock);
    return m_store->contains(key);
}

QStringList Settings::keys() const
{
    QMutexLocker locker(&m_lock);
    return m_store->allKeys();
}

void Settings::setValue(const QString& key, const QVariant& value)
{
    {
        // The inner block frees the lock before announce. On the object's own thread observers run
        // at once, and one that calls value would otherwise wait forever on this non-recursive
        // mutex.
        QMutexLocker locker(&m_lock);
        m_store->setValue(key, stored(value));
    }
    announce(key);
}

void Settings::remove(const QString& key)
{
    {
        QMutexLocker locker(&m_lock);
        // Removing an absent key announces nothing, whereas setValue announces even an unchanged
        // value.
        if (!m_store->contains(key))
            return;
        m_store->remove(key);
    }
    announce(key);
}

void Settings::removeKeysWithPrefix(const QString& prefix)
{
    // Keys are collected first and announced after the loop, so an observer of the first one
    // already finds all of them gone. An empty prefix matches every key.
    QStringList removed;
    {
        QMutexLocker locker(&m_lock);
        const QStringList all = m_store->allKeys();
        for (const QString& key : all) {
            if (key.startsWith(prefix)) {
                m_store->remove(key);
                removed << key;
            }
        }
    }
    for (const QString& key : removed)
        announce(key);
}

void Settings::announce(const QString& key)
{
    if (QThread::currentThread() == thread()) {
        emit changed(key);
        return;
    }
    // The key is captured by value because the queued call runs after this one has returned.
    QMetaObject::invokeMethod(this, [this, key] { emit changed(key); }, Qt::QueuedConnection);
}
