#pragma once

#include <QString>
#include <QStringList>

// Each member's six quick-reaction emoji and the rule for what counts as one
// reaction emoji.
class EmojiReactions {
public:
    // "❤️", "👍", "🙏", "😂", "😮", "😢"
    static const QStringList& defaults();

    // True when the text is exactly one grapheme cluster of at most 64 UTF-8
    // bytes that is shown as an emoji (see the implementation for the rule).
    static bool isValid(const QString& text);

    // The stored list when it holds six distinct valid emoji, else defaults().
    static QStringList shortcuts(const QString& userId);
    // Pure: the list with `emoji` put into `slot`; when the emoji already
    // stands elsewhere the two swap. An unusable slot, list or emoji gives the
    // list unchanged.
    static QStringList replacing(int slot, const QString& emoji, const QStringList& list);
    // Stores replacing() applied to the member's list and bumps the revision.
    static void replace(int slot, const QString& emoji, const QString& userId);
};
