/*
 * Decodes a stored comment through one list of keys, with the document id supplied separately
 * because that list has no entry for it.
 */
#include "models/FeedComment.h"

#include "models/Coding.h"

namespace {

// The stored fields of FeedComment, in declaration order.
const auto feedCommentFields = [](auto& c, auto& m) {
    // authorAvatarUrl is the one key marked optional, matching its std::optional member.
    c.required("postId", m.postId)
        .required("authorId", m.authorId)
        .required("authorName", m.authorName)
        .optional("authorAvatarUrl", m.authorAvatarUrl)
        .required("content", m.content)
        .required("createdAt", m.createdAt);
};

} // namespace

std::optional<FeedComment> FeedComment::fromDocument(const QString& id, const docdb::Map& fields,
                                                     QString* error)
{
    return coding::read(coding::withId<FeedComment>(id), fields, feedCommentFields, error);
}
