/*
 * Drives an emoji picker that works in two modes: reacting with an emoji, or assigning it to a
 * shortcut slot. Palette, slots and free text all end in choose(), which checks the emoji and acts
 * by the current mode. The shortcuts themselves are kept by EmojiReactions per user, and changes
 * to their settings are passed on as changed().
 */
#include "viewmodels/chat/ReactionPickerState.h"

#include "cache/EmojiReactions.h"
#include "core/Settings.h"

ReactionPickerState::ReactionPickerState(QString userId, std::function<void(const QString&)> onSelect, QObject* parent)
    : QObject(parent)
    , m_userId(std::move(userId))
    , m_onSelect(std::move(onSelect))
{
    // Keys are matched by prefix, so keys that carry a suffix after it count as well. With this as
    // the context object, the connection ends when the picker is destroyed.
    connect(&Settings::shared(), &Settings::changed, this, [this](const QString& key) {
        if (key.startsWith(QStringLiteral("chat-quick-reactions")))
            emit changed();
    });
}

const QStringList& ReactionPickerState::choices()
{
    // Split once at the first call. Splitting at spaces keeps emoji made of several code units,
    // such as "❤️", in one piece.
    static const QStringList list = QStringLiteral(
        "😀 😄 😁 😂 🤣 😊 🥰 😍 😘 😉 😎 🥹 😇 🤔 🫡 😮 😲 😢 😭 😡 😴 🤗 🙌 👏 👍 👎 👌 ✌️ 🤞 💪 "
        "🙏 🫶 ❤️ 🧡 💛 💚 💙 💜 🤍 🖤 💔 💕 🔥 ✨ 🎉 🎊 🌟 💯 ✅ ☀️ 🌈 🕊️ 🌻 🌷 💐 🎂 ☕️ ⛪️ ✝️ 🎵")
                                        .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return list;
}

QStringList ReactionPickerState::shortcuts() const
{
    return EmojiReactions::shortcuts(m_userId);
}

QString ReactionPickerState::title() const
{
    return m_configuring ? QStringLiteral("Schnellauswahl") : QStringLiteral("Reaktion wählen");
}

QString ReactionPickerState::heading() const
{
    return m_configuring ? QStringLiteral("Schnellauswahl anpassen") : QStringLiteral("Deine Schnellauswahl");
}

QString ReactionPickerState::toggleLabel() const
{
    return m_configuring ? QStringLiteral("Auswahl fertig") : QStringLiteral("Anpassen");
}

QString ReactionPickerState::customButtonLabel() const
{
    return m_configuring ? QStringLiteral("Ersetzen") : QStringLiteral("Reagieren");
}

bool ReactionPickerState::customButtonEnabled() const
{
    return EmojiReactions::isValid(m_custom);
}

void ReactionPickerState::toggleMode()
{
    m_configuring = !m_configuring;
    emit changed();
}

void ReactionPickerState::setCustomEmoji(const QString& text)
{
    m_custom = text;
    emit changed();
}

void ReactionPickerState::tapSlot(int index)
{
    // Slots are numbered 0 to 5.
    if (index < 0 || index > 5)
        return;
    if (m_configuring) {
        // While configuring, a tap only marks the slot that the next chosen emoji will replace.
        m_slot = index;
        emit changed();
        return;
    }
    // value() gives an empty text if the list is shorter than the index, and choose() then checks
    // it like other input.
    choose(shortcuts().value(index));
}

void ReactionPickerState::chooseCustom()
{
    choose(m_custom);
}

void ReactionPickerState::choose(const QString& emoji)
{
    if (!EmojiReactions::isValid(emoji))
        return;
    if (m_configuring) {
        EmojiReactions::replace(m_slot, emoji, m_userId);
        // The text was used up by the slot; the picker stays open so that further slots can be
        // filled.
        m_custom.clear();
        emit changed();
        return;
    }
    if (m_onSelect)
        m_onSelect(emoji);
    emit closeRequested();
}
