#pragma once

#include <QString>
#include <QWidget>

#include <functional>

// The screens the feed opens but other parts of the app build. Until a
// builder is set, a placeholder page stands in.
namespace FeedRoutes {

// The post composer for the member's congregation and the author's uid.
using CreatePostBuilder = std::function<QWidget*(const QString& churchId, const QString& authorId, QWidget* parent)>;
void setCreatePostBuilder(CreatePostBuilder builder);
// The composer, or the placeholder page titled "Neuer Beitrag".
QWidget* buildCreatePost(const QString& churchId, const QString& authorId, QWidget* parent);

} // namespace FeedRoutes
