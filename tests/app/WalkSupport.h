#pragma once

// Shared by the walks over the assembled app.

#include <QLabel>
#include <QWidget>

namespace walk {

// Whether a destination shows the shell's placeholder instead of its screen.
inline bool isPlaceholder(QWidget* screen)
{
    for (QLabel* label : screen->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("Dieser Bereich ist bald verfügbar."))
            return true;
    }
    return false;
}

// The widget itself when it is a T, else its first child that is one.
template <class T>
T* screen(QWidget* widget)
{
    if (auto* found = qobject_cast<T*>(widget))
        return found;
    return widget ? widget->findChild<T*>() : nullptr;
}

} // namespace walk
