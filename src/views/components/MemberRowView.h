#pragma once

#include "models/UserProfile.h"

#include <QWidget>

class CachedAvatarView;

// One member in a list: avatar, name and, when the user name is a public
// one, "@" and the user name. Taps are the list's business.
class MemberRowView : public QWidget {
    Q_OBJECT
public:
    explicit MemberRowView(const UserProfile& user, QWidget* parent = nullptr);
    CachedAvatarView* avatar() const { return m_avatar; }

private:
    CachedAvatarView* m_avatar;
};
