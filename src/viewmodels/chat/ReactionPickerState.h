/*
 * Declares the state of the emoji picker, which reports a reaction through the onSelect callback
 * and then asks to be closed through closeRequested().
 */
#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

class ReactionPickerState : public QObject {
    Q_OBJECT
public:
    // The user id selects whose shortcuts are shown and changed. onSelect may be empty; it is
    // called when reacting, not when a slot is filled.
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
    // Keeps its value when the mode is toggled, so the slot marked last is still the target on
    // return.
    int m_slot = 0;
    QString m_custom;
};
