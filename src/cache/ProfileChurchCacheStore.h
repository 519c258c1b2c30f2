#pragma once

#include "models/Church.h"
#include "models/UserProfile.h"

#include <QString>

#include <optional>

// The signed-in member's profile ("cache_profile_<uid>.json", written only)
// and the congregation ("cache_church_<churchId>.json"), one record each.
class ProfileChurchCacheStore {
public:
    static ProfileChurchCacheStore& shared();

    void saveProfile(const UserProfile& profile, const QString& uid);
    void saveChurch(const Church& church, const QString& id);
    std::optional<Church> loadChurch(const QString& id);
};
