#pragma once

#include "core/theme/Typography.h"
#include "views/components/Controls.h"

#include <QLabel>

// A plain-text label in a text style that wraps its lines.
inline QLabel* wrappedLabel(const QString& text, TextStyle style, TextRole role)
{
    QLabel* label = makeLabel(text, Typography::font(style), role);
    label->setWordWrap(true);
    return label;
}
