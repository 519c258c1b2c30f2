/*
 * Maps a join request to and from its document through a single field list that the Writer and the
 * Reader both walk.
 */
#include "models/ChannelJoinRequest.h"

#include "models/Coding.h"

namespace {

// The stored fields of ChannelJoinRequest, in declaration order.
const auto channelJoinRequestFields = [](auto& c, auto& m) {
    // `status` is handled as plain text, so an unexpected word does not fail the decode.
    // `createdAt` is the one field whose empty value still produces a key.
    c.required("channelId", m.channelId)
        .required("channelName", m.channelName)
        .required("churchId", m.churchId)
        .required("userId", m.userId)
        .required("userName", m.userName)
        .optional("userAvatarUrl", m.userAvatarUrl)
        .required("status", m.status)
        .serverStamped("createdAt", m.createdAt)
        .optional("approverIds", m.approverIds)
        .optional("reviewedBy", m.reviewedBy)
        .optional("reviewedAt", m.reviewedAt);
};

} // namespace

docdb::Map ChannelJoinRequest::toDocument() const
{
    // The record itself is not changed: an empty `createdAt` stays empty here even though the map
    // asks for server time.
    return coding::write(*this, channelJoinRequestFields);
}

std::optional<ChannelJoinRequest> ChannelJoinRequest::fromDocument(const QString& id,
                                                                   const docdb::Map& fields,
                                                                   QString* error)
{
    return coding::read(coding::withId<ChannelJoinRequest>(id), fields, channelJoinRequestFields,
                        error);
}
