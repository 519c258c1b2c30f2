#pragma once

#include <QString>

// Empties the caches when a member leaves (sign-out or switch of account).
class AppCacheManager {
public:
    static AppCacheManager& shared();

    // Starts a new cache generation (late results of the previous member are
    // dropped) and removes every cached picture, avatar, medium, document
    // file and last-sync mark. Keeps the rooms files, the per-member chat
    // preferences and every other setting.
    void resetAllCaches();

private:
    AppCacheManager() = default;
    // Empties the folder `name` inside `base`; the folder itself stays.
    static void clearDirectory(const QString& name, const QString& base);
};
