#include "views/components/MemberRowView.h"

#include "services/AuthInputValidation.h"
#include "views/components/CachedAvatarViews.h"
#include "views/components/Controls.h"

#include <QHBoxLayout>

MemberRowView::MemberRowView(const UserProfile& user, QWidget* parent)
    : QWidget(parent)
    , m_avatar(new CachedAvatarView(user.id.value_or(QString()), user.avatarUrl, user.fullName, 40))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(12);
    row->addWidget(m_avatar, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(makeLabel(user.fullName, Typography::font(TextStyle::Title3, QFont::Bold)));
    if (const std::optional<QString> username = AuthInputValidation::publicUsername(user.username)) {
        QLabel* handle = makeLabel(QStringLiteral("@") + *username, Typography::font(TextStyle::Subheadline),
                                   TextRole::Secondary);
        handle->setObjectName(QStringLiteral("username"));
        texts->addWidget(handle);
    }
    row->addLayout(texts, 1);
}
