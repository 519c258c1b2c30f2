/*
 * Puts the cache folders, the settings and the signed-in member into a known state around each
 * test, and offers helpers that reach files directly, past the stores. A fixture that overrides
 * SetUp has to call this one first.
 */
#pragma once

#include "cache/CacheSession.h"

#include <QDir>
#include <QFile>
#include "core/Settings.h"

#include <gtest/gtest.h>

// Every cache test starts with empty data and cache folders, empty settings
// and member "A" signed in.
class CacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir(CacheSession::documentsDirectory()).removeRecursively();
        QDir(CacheSession::cachesDirectory()).removeRecursively();
        // Every key starts with the empty prefix, so this removes them all.
        Settings::shared().removeKeysWithPrefix(QString());
        signIn(QStringLiteral("A"));
    }
    void TearDown() override { CacheSession::setUserIdProvider({}); }

    static void signIn(const QString& uid)
    {
        CacheSession::setUserIdProvider([uid] { return uid; });
    }
    static QString documentsFile(const QString& name)
    {
        return CacheSession::documentsDirectory() + QLatin1Char('/') + name;
    }
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        // A missing file and an empty one both read as empty bytes.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        // Drops the last part: "/a/b/c.jpg" creates "/a/b".
        QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};
