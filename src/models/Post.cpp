/*
 * Turns a stored feed post's field map into a Post through a list that pairs each key with its
 * member; there is no counterpart that writes.
 */
#include "models/Post.h"

#include "models/Coding.h"

namespace {

// The stored fields of Post, in declaration order.
const auto postFields = [](auto& c, auto& m) {
    // Required and optional follow the member types: what is a std::optional in Post is optional
    // here.
    c.required("churchId", m.churchId)
        .required("authorId", m.authorId)
        .required("content", m.content)
        .required("mediaUrls", m.mediaUrls)
        .required("attachmentUrls", m.attachmentUrls)
        .required("createdAt", m.createdAt)
        .optional("reactions", m.reactions)
        .optional("authorImageUrl", m.authorImageUrl)
        .optional("attachments", m.attachments);
};

} // namespace

std::optional<Post> Post::fromDocument(const QString& id, const docdb::Map& fields,
                                       QString* error)
{
    return coding::read(coding::withId<Post>(id), fields, postFields, error);
}
