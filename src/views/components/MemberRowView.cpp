/*
 * Shows a member either as a widget with child labels or as a drawing made by the static paint().
 * Both use the fonts and distances defined at the top, and both show the handle only if
 * publicUsername() returns one. A change to the widget's look therefore has to be made in paint()
 * and rowHeight() too, or the two kinds of row drift apart.
 */
#include "views/components/MemberRowView.h"

#include "services/AuthInputValidation.h"
#include "views/components/CachedAvatarViews.h"
#include "views/components/Controls.h"

#include "core/theme/AppTheme.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>

namespace {
constexpr int kAvatar = 40;
constexpr int kPadding = 4;
constexpr int kSpacing = 12;
constexpr int kLineSpacing = 4;

QFont nameFont() { return Typography::font(TextStyle::Title3, QFont::Bold); }
QFont handleFont() { return Typography::font(TextStyle::Subheadline); }
} // namespace

MemberRowView::MemberRowView(const UserProfile& user, QWidget* parent)
    : QWidget(parent)
    , m_avatar(new CachedAvatarView(user.id.value_or(QString()), user.avatarUrl, user.fullName, kAvatar))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, kPadding, 0, kPadding);
    row->setSpacing(kSpacing);
    row->addWidget(m_avatar, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(kLineSpacing);
    texts->addWidget(makeLabel(user.fullName, nameFont()));
    if (const std::optional<QString> username = AuthInputValidation::publicUsername(user.username)) {
        QLabel* handle = makeLabel(QStringLiteral("@") + *username, handleFont(), TextRole::Secondary);
        // The object name lets the handle be found among the row's child labels.
        handle->setObjectName(QStringLiteral("username"));
        texts->addWidget(handle);
    }
    row->addLayout(texts, 1);
}

int MemberRowView::rowHeight()
{
    // The handle line is counted even for members without one, so all rows are equally high. With
    // line heights of 27 and 20 this gives 27 + 4 + 20 = 51, more than the avatar's 40, and 59
    // with padding.
    const int texts = QFontMetrics(nameFont()).height() + kLineSpacing + QFontMetrics(handleFont()).height();
    return std::max(kAvatar, texts) + 2 * kPadding;
}

void MemberRowView::paint(QPainter& painter, const QRect& rect, const UserProfile& user, const AvatarPaint& paintAvatar)
{
    painter.save();
    // QRect::center() rounds down, which the + 1 evens out: a rect from 0 with height 60 has its
    // centre at 29, so the disc starts at 30 - 20 = 10 and ends at 50.
    const QRectF disc(rect.left(), rect.center().y() + 1 - kAvatar / 2.0, kAvatar, kAvatar);
    if (paintAvatar)
        paintAvatar(painter, disc);
    const int x = int(disc.right()) + kSpacing;
    // A rect too narrow for the avatar gives the texts width 0 rather than a negative one.
    const int width = std::max(0, rect.right() - x);
    const QFontMetrics nameMetrics(nameFont());
    const QFontMetrics handleMetrics(handleFont());
    const std::optional<QString> username = AuthInputValidation::publicUsername(user.username);
    // Without a handle the name alone is centred, so it sits lower than it does above a handle.
    const int total = nameMetrics.height() + (username ? kLineSpacing + handleMetrics.height() : 0);
    int y = rect.center().y() + 1 - total / 2;
    painter.setFont(nameFont());
    painter.setPen(AppTheme::textDark());
    painter.drawText(QRect(x, y, width, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(user.fullName, Qt::ElideRight, width));
    if (username) {
        y += nameMetrics.height() + kLineSpacing;
        painter.setFont(handleFont());
        painter.setPen(AppTheme::textSecondary());
        painter.drawText(QRect(x, y, width, handleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         handleMetrics.elidedText(QStringLiteral("@") + *username, Qt::ElideRight, width));
    }
    painter.restore();
}
