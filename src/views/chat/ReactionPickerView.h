#pragma once

// The sheet in which a member reacts with any emoji and edits the six quick
// reactions. ReactionPickerState holds the modes and choices; the widget
// only shows it.

#include <QObject>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLineEdit;
class QPushButton;
class QLabel;

class ReactionPickerState : public QObject {
    Q_OBJECT
public:
    ReactionPickerState(QString userId, std::function<void(const QString&)> onSelect, QObject* parent = nullptr);

    static const QStringList& choices(); // the palette of 60

    bool configuring() const { return m_configuring; }
    int slot() const { return m_slot; }
    QString customEmoji() const { return m_custom; }
    QStringList shortcuts() const;

    QString title() const;
    QString heading() const;
    QString toggleLabel() const;
    QString customButtonLabel() const;
    bool customButtonEnabled() const;

    void toggleMode();
    void setCustomEmoji(const QString& text);
    void tapSlot(int index);
    void chooseCustom();
    // The one way an emoji leaves the sheet (react) or fills a slot.
    void choose(const QString& emoji);

signals:
    void changed();
    void closeRequested();

private:
    QString m_userId;
    std::function<void(const QString&)> m_onSelect;
    bool m_configuring = false;
    int m_slot = 0;
    QString m_custom;
};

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
