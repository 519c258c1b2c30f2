/*
 * Converts a member's profile to and from its stored field map through one field list.
 */
#include "models/UserProfile.h"

#include "models/Coding.h"

namespace {

// The stored fields of UserProfile, in declaration order.
const auto userProfileFields = [](auto& c, auto& m) {
    c.required("username", m.username)
        .required("fullName", m.fullName)
        .required("role", m.role)
        .optional("churchId", m.churchId)
        .optional("avatarUrl", m.avatarUrl)
        .required("createdAt", m.createdAt)
        .optional("joinedChannelIds", m.joinedChannelIds);
};

} // namespace

docdb::Map UserProfile::toDocument() const
{
    // The map is built from the listed keys only. Further keys of the document are not in it, so
    // storing it as a full replacement would drop them.
    return coding::write(*this, userProfileFields);
}

std::optional<UserProfile> UserProfile::fromDocument(const QString& id, const docdb::Map& fields,
                                                     QString* error)
{
    return coding::read(coding::withId<UserProfile>(id), fields, userProfileFields, error);
}
