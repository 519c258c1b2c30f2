/*
 * Converts a channel to and from document fields and works out how members may join it. One field
 * list drives both directions, so a key cannot be written under one name and read under another.
 * The join mode stays plain text in the record and is interpreted only on request.
 */
#include "models/Channel.h"

#include "models/Coding.h"

namespace {

// The stored fields of Channel, in declaration order.
const auto channelFields = [](auto& c, auto& m) {
    // `m` is const when writing and mutable when reading, hence the generic parameters. When
    // several fields are unfit, the first in this order is the one reported.
    c.required("churchId", m.churchId)
        .required("name", m.name)
        .required("description", m.description)
        .required("isPublic", m.isPublic)
        .optional("inviteCode", m.inviteCode)
        .required("memberIds", m.memberIds)
        .required("createdBy", m.createdBy)
        .required("createdAt", m.createdAt)
        .optional("writerIds", m.writerIds)
        .optional("logoUrl", m.logoUrl)
        .optional("joinMode", m.joinMode)
        .optional("filesEnabled", m.filesEnabled)
        .optional("fileReaderIds", m.fileReaderIds)
        .optional("fileWriterIds", m.fileWriterIds)
        .optional("lastMessageAt", m.lastMessageAt)
        .optional("lastMessageSenderId", m.lastMessageSenderId)
        .optional("lastMessageSenderName", m.lastMessageSenderName)
        .optional("lastMessageText", m.lastMessageText)
        .optional("lastMessageReadBy", m.lastMessageReadBy);
};

} // namespace

QString rawValue(ChannelJoinMode mode)
{
    switch (mode) {
    case ChannelJoinMode::publicAccess:
        return QStringLiteral("public");
    case ChannelJoinMode::inviteCode:
        return QStringLiteral("invite");
    case ChannelJoinMode::requestApproval:
        return QStringLiteral("request");
    }
    // A new enumerator needs a case above, since reaching this point is undefined behaviour, and
    // an entry in allChannelJoinModes, or its text is not recognised on reading.
    Q_UNREACHABLE();
}

std::optional<ChannelJoinMode> channelJoinModeFromRawValue(const QString& raw)
{
    return coding::caseForRawValue(allChannelJoinModes, raw);
}

ChannelJoinMode Channel::effectiveJoinMode() const
{
    // An absent mode is looked up as empty text, which equals no raw value, so it takes the same
    // fallback as an unknown text.
    if (const auto mode = channelJoinModeFromRawValue(joinMode.value_or(QString())))
        return *mode;
    return isPublic ? ChannelJoinMode::publicAccess : ChannelJoinMode::inviteCode;
}

docdb::Map Channel::toDocument() const
{
    return coding::write(*this, channelFields);
}

std::optional<Channel> Channel::fromDocument(const QString& id, const docdb::Map& fields,
                                             QString* error)
{
    return coding::read(coding::withId<Channel>(id), fields, channelFields, error);
}
