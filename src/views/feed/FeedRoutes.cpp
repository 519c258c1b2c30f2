/*
 * Keeps one replaceable builder for the post composer and falls back to a titled blank page while
 * it is empty.
 */
#include "views/feed/FeedRoutes.h"

#include "core/theme/Typography.h"
#include "views/components/Controls.h"

#include <QVBoxLayout>

namespace FeedRoutes {

namespace {
// Function-local static: it is constructed on first use, so a setter running during static
// initialisation still finds it ready.
CreatePostBuilder& builder()
{
    static CreatePostBuilder b;
    return b;
}
} // namespace

void setCreatePostBuilder(CreatePostBuilder b) { builder() = std::move(b); }

QWidget* buildCreatePost(const QString& churchId, const QString& authorId, QWidget* parent)
{
    // Calling an empty std::function would throw.
    if (builder())
        return builder()(churchId, authorId, parent);
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("createPostPlaceholder"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(makeLabel(QStringLiteral("Neuer Beitrag"), Typography::font(TextStyle::Headline)));
    layout->addStretch();
    return page;
}

} // namespace FeedRoutes
