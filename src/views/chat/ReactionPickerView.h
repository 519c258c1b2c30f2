#pragma once

// The sheet in which a member reacts with any emoji and edits the six quick
// reactions. ReactionPickerState holds the modes and choices; the widget
// only shows it.

#include "viewmodels/chat/ReactionPickerState.h"

#include <QObject>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLineEdit;
class QPushButton;
class QLabel;

class ReactionPickerView : public QWidget {
    Q_OBJECT
public:
    ReactionPickerView(const QString& userId, std::function<void(const QString&)> onSelect, QWidget* parent = nullptr);
    ReactionPickerState& state() { return m_state; }

signals:
    void closeRequested();

private:
    void refresh();

    ReactionPickerState m_state;
    QLabel* m_title = nullptr;
    QLabel* m_heading = nullptr;
    QLabel* m_hint = nullptr;
    QPushButton* m_toggle = nullptr;
    QList<QPushButton*> m_slots;
    QLineEdit* m_field = nullptr;
    QPushButton* m_customButton = nullptr;
};
