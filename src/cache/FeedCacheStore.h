#pragma once

#include "models/FeedPost.h"

#include <QList>
#include <QString>

// The feed of a congregation as the signed-in member last saw it, in
// "feed_<churchId>_<uid>.json" ("signed-out" in place of the uid when nobody
// is signed in).
class FeedCacheStore {
public:
    static FeedCacheStore& shared();

    void savePosts(const QList<FeedPost>& posts, const QString& churchId);
    QList<FeedPost> loadPosts(const QString& churchId);
};
