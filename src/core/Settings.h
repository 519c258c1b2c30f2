#pragma once

#include <QMutex>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

// The app's settings store: small values under text keys, kept in an INI file
// in the app's config folder. Every write posts `changed(key)` on the main
// thread, so screens observe single keys. Safe to use from any thread.
// Lists come back as lists in the next process whatever their length (the
// INI format alone reads a list of one entry back as its text); the file is
// written at once when the application quits.
class Settings : public QObject {
    Q_OBJECT
public:
    static Settings& shared();

    QVariant value(const QString& key, const QVariant& defaultValue = {}) const;
    bool contains(const QString& key) const;
    QStringList keys() const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    // Removes every key that begins with `prefix`.
    void removeKeysWithPrefix(const QString& prefix);
    // Writes pending changes to the file now.
    void sync();

signals:
    void changed(const QString& key);

private:
    Settings();
    void announce(const QString& key);

    mutable QMutex m_lock;
    std::unique_ptr<QSettings> m_store;
};
