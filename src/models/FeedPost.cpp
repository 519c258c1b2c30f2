/*
 * Builds feed posts from two sources, a Post already in memory or a stored document, and writes
 * them out through the same field list that reads them.
 */
#include "models/FeedPost.h"

#include "models/Coding.h"

namespace {

// The stored fields of FeedPost, in declaration order.
const auto feedPostFields = [](auto& c, auto& m) {
    // A member added to the struct needs an entry here as well, or it is neither written nor read.
    c.required("churchId", m.churchId)
        .optional("churchName", m.churchName)
        .required("authorId", m.authorId)
        .required("authorName", m.authorName)
        .optional("authorImageUrl", m.authorImageUrl)
        .required("content", m.content)
        .required("createdAt", m.createdAt)
        .required("mediaUrls", m.mediaUrls)
        .required("attachmentUrls", m.attachmentUrls)
        .optional("attachments", m.attachments)
        .optional("reactions", m.reactions)
        .optional("subject", m.subject)
        .optional("taggedChannelId", m.taggedChannelId)
        .optional("taggedChannelName", m.taggedChannelName);
};

} // namespace

FeedPost FeedPost::fromPost(const Post& post, const QString& authorName)
{
    // churchName, subject and the two tagged channel fields are not set here, so they stay empty
    // in the result until the caller fills them.
    FeedPost f;
    f.id = post.id;
    f.churchId = post.churchId;
    f.authorId = post.authorId;
    f.authorName = authorName;
    f.authorImageUrl = post.authorImageUrl;
    f.content = post.content;
    f.createdAt = post.createdAt;
    f.mediaUrls = post.mediaUrls;
    f.attachmentUrls = post.attachmentUrls;
    f.attachments = post.attachments;
    f.reactions = post.reactions;
    return f;
}

docdb::Map FeedPost::toDocument() const
{
    return coding::write(*this, feedPostFields);
}

std::optional<FeedPost> FeedPost::fromDocument(const QString& id, const docdb::Map& fields,
                                               QString* error)
{
    return coding::read(coding::withId<FeedPost>(id), fields, feedPostFields, error);
}
