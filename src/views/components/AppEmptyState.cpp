/*
 * Builds a centred column of symbol, title, message and optional button once in the constructor;
 * nothing is updated later. Both labels wrap, so the card's height depends on its width. sizeHint
 * therefore asks for the height at the maximum width.
 */
#include "views/components/AppEmptyState.h"

#include "core/theme/AppTheme.h"
#include "views/components/Motion.h"

#include <QVBoxLayout>

namespace {
constexpr int kMaxWidth = 360;
}

AppEmptyState::AppEmptyState(const QString& icon, const QString& title, const QString& message,
                             const std::optional<QString>& actionTitle, std::function<void()> action, QWidget* parent)
    : AppCard(parent)
{
    setMaximumWidth(kMaxWidth);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    column->addWidget(new SymbolCircle(icon, [] { return AppTheme::accent(); }, 0.12, 64, 32), 0, Qt::AlignHCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    QLabel* titleLabel = makeLabel(title, Typography::font(TextStyle::Headline, QFont::Bold));
    titleLabel->setAlignment(Qt::AlignHCenter);
    titleLabel->setWordWrap(true);
    QLabel* messageLabel = makeLabel(message, Typography::font(TextStyle::Subheadline), TextRole::Secondary);
    messageLabel->setAlignment(Qt::AlignHCenter);
    messageLabel->setWordWrap(true);
    texts->addWidget(titleLabel);
    texts->addWidget(messageLabel);
    column->addLayout(texts);

    // A title without an action, or the reverse, gives no button and leaves m_button null. The
    // check also ensures that the click handler never calls an empty function.
    if (actionTitle && action) {
        m_button = new AppButton(*actionTitle, true);
        m_button->setSymbol(QStringLiteral("plus"));
        m_button->setMaximumWidth(240);
        BouncyButtonStyle::apply(m_button);
        connect(m_button, &QPushButton::clicked, this, [action] { action(); });
        column->addWidget(m_button, 0, Qt::AlignHCenter);
    }
    setAccessibleName(title + QStringLiteral(". ") + message);
}

QSize AppEmptyState::sizeHint() const
{
    // With margins of 24 on each side, the texts wrap within 360 - 48 = 312 pixels.
    return {kMaxWidth, heightForWidth(kMaxWidth)};
}
