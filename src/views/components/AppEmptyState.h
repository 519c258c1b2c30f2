#pragma once

#include "views/components/Controls.h"

#include <functional>
#include <optional>

// The card a list shows instead of its rows when it has nothing to show: a
// symbol on an accent disc, a title, a message and, when both a title and an
// action are given, a button.
class AppEmptyState : public AppCard {
    Q_OBJECT
public:
    AppEmptyState(const QString& icon, const QString& title, const QString& message,
                  const std::optional<QString>& actionTitle = std::nullopt, std::function<void()> action = {},
                  QWidget* parent = nullptr);

    // The button; null when there is none.
    AppButton* actionButton() const { return m_button; }
    // As wide as allowed (360), as high as the wrapped texts need there, so
    // a centred card never cuts its message.
    QSize sizeHint() const override;

private:
    AppButton* m_button = nullptr;
};
