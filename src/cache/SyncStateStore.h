#pragma once

#include <QString>

// When each kind of document was last synced: the current date under
// "sync_<key>_lastSync" in the settings. Nothing reads it; the sign-out reset
// removes every "sync_" key.
class SyncStateStore {
public:
    static SyncStateStore& shared();

    void markSynced(const QString& key);
};
