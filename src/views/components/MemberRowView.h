#pragma once

#include "models/UserProfile.h"

#include <QWidget>

#include <functional>

class CachedAvatarView;
class QPainter;

// One member in a list: avatar, name and, when the user name is a public
// one, "@" and the user name. Taps are the list's business.
class MemberRowView : public QWidget {
    Q_OBJECT
public:
    explicit MemberRowView(const UserProfile& user, QWidget* parent = nullptr);
    CachedAvatarView* avatar() const { return m_avatar; }

    // The same row painted into a painted list, left-aligned in `rect` and
    // vertically centred; `paintAvatar` draws the 40-point disc it is given.
    // `rowHeight()` is the row's own height (avatar plus padding).
    using AvatarPaint = std::function<void(QPainter&, const QRectF& disc)>;
    static int rowHeight();
    static void paint(QPainter& painter, const QRect& rect, const UserProfile& user, const AvatarPaint& paintAvatar);

private:
    CachedAvatarView* m_avatar;
};
