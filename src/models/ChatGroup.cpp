/*
 * Maps a conversation to and from its document. Both directions walk one field list, and decoding
 * gives either a complete record or nothing.
 */
#include "models/ChatGroup.h"

#include "models/Coding.h"

namespace {

// The stored fields of ChatGroup, in declaration order.
const auto chatGroupFields = [](auto& c, auto& m) {
    // For the optional lists and maps, empty and absent differ: an empty `adminIds` list is
    // written as an empty list, while an unset one leaves out the key. In `memberNames` and
    // `memberAvatars` a single entry that is not text fails the whole record.
    c.required("churchId", m.churchId)
        .required("name", m.name)
        .required("memberIds", m.memberIds)
        .required("isDirect", m.isDirect)
        .required("lastMessageAt", m.lastMessageAt)
        .optional("lastMessageText", m.lastMessageText)
        .optional("lastMessageSenderName", m.lastMessageSenderName)
        .optional("memberNames", m.memberNames)
        .optional("memberAvatars", m.memberAvatars)
        .optional("lastMessageSenderId", m.lastMessageSenderId)
        .optional("lastMessageReadBy", m.lastMessageReadBy)
        .optional("adminIds", m.adminIds)
        .optional("description", m.description)
        .optional("groupImageUrl", m.groupImageUrl)
        .optional("isReadOnlyForMembers", m.isReadOnlyForMembers)
        .optional("isChannel", m.isChannel)
        .optional("channelId", m.channelId)
        .optional("filesEnabled", m.filesEnabled)
        .optional("fileReaderIds", m.fileReaderIds)
        .optional("fileWriterIds", m.fileWriterIds)
        .optional("lastMessageId", m.lastMessageId);
};

} // namespace

docdb::Map ChatGroup::toDocument() const
{
    // Unset optionals are missing from this map, so merging it into a stored document would not
    // remove their old values.
    return coding::write(*this, chatGroupFields);
}

std::optional<ChatGroup> ChatGroup::fromDocument(const QString& id, const docdb::Map& fields,
                                                 QString* error)
{
    return coding::read(coding::withId<ChatGroup>(id), fields, chatGroupFields, error);
}
