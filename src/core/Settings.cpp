#include "core/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QThread>

Settings::Settings()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QDir().mkpath(dir);
    m_store = std::make_unique<QSettings>(QDir(dir).filePath(QStringLiteral("settings.ini")),
                                          QSettings::IniFormat);
}

Settings& Settings::shared()
{
    static Settings* settings = [] {
        auto* s = new Settings;
        if (auto* app = QCoreApplication::instance())
            s->moveToThread(app->thread());
        return s;
    }();
    return *settings;
}

QVariant Settings::value(const QString& key, const QVariant& defaultValue) const
{
    QMutexLocker locker(&m_lock);
    return m_store->value(key, defaultValue);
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
        QMutexLocker locker(&m_lock);
        m_store->setValue(key, value);
    }
    announce(key);
}

void Settings::remove(const QString& key)
{
    {
        QMutexLocker locker(&m_lock);
        if (!m_store->contains(key))
            return;
        m_store->remove(key);
    }
    announce(key);
}

void Settings::removeKeysWithPrefix(const QString& prefix)
{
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
    QMetaObject::invokeMethod(this, [this, key] { emit changed(key); }, Qt::QueuedConnection);
}
