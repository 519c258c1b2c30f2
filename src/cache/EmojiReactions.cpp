/*
 * Decides which texts count as a reaction emoji and keeps each member's list of them in
 * UserDefaults. A stored list is checked again at every read, and a change is applied to that
 * checked list, so replace() builds on a usable list even when the stored one is damaged. isValid
 * is the single gate for both reading and replacing.
 */
#include "cache/EmojiReactions.h"

#include "cache/UserDefaults.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace {

const QString kPrefix = QStringLiteral("chat-quick-reactions.");
const QString kRevision = QStringLiteral("chat-quick-reactions-revision");
constexpr int kSlots = 6;

bool isOneGraphemeCluster(const QString& text)
{
    if (text.isEmpty())
        return false;
    // The root locale keeps the verdict the same whatever language the user has set.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
        return false;
    const icu::UnicodeString unicode(reinterpret_cast<const char16_t*>(text.utf16()), int32_t(text.size()));
    it->setText(unicode);
    it->first();
    // The first boundary after the start must be the end of the text, counted in UTF-16 units. "👍"
    // has length 2 and next() gives 2; "👍👍" has length 4 but next() still gives 2, so it fails.
    return it->next() == unicode.length();
}

} // namespace

const QStringList& EmojiReactions::defaults()
{
    static const QStringList list { QStringLiteral("\u2764\uFE0F"), QStringLiteral("👍"),
                                    QStringLiteral("🙏"),           QStringLiteral("😂"),
                                    QStringLiteral("😮"),           QStringLiteral("😢") };
    return list;
}

// One grapheme cluster of at most 64 UTF-8 bytes, with at least one Emoji
// scalar, and at least one scalar that is shown as an emoji: Emoji_Presentation,
// the variation selector U+FE0F, or an Emoji scalar above U+00FF. So "#", "1"
// and "©" alone fail while their emoji forms (keycap, "©️") pass.
bool EmojiReactions::isValid(const QString& text)
{
    if (text.toUtf8().size() > 64 || !isOneGraphemeCluster(text))
        return false;
    bool hasEmoji = false;
    bool shownAsEmoji = false;
    // For "©️", U+00A9 sets hasEmoji but lies below U+0100, and the following U+FE0F sets
    // shownAsEmoji.
    for (const char32_t scalar : text.toUcs4()) {
        const bool emoji = u_hasBinaryProperty(UChar32(scalar), UCHAR_EMOJI);
        hasEmoji = hasEmoji || emoji;
        shownAsEmoji = shownAsEmoji || u_hasBinaryProperty(UChar32(scalar), UCHAR_EMOJI_PRESENTATION)
            || scalar == 0xFE0F || (scalar > 0xFF && emoji);
    }
    return hasEmoji && shownAsEmoji;
}

QStringList EmojiReactions::shortcuts(const QString& userId)
{
    const auto stored = UserDefaults::stringList(kPrefix + userId);
    // The set drops duplicates, so a size of six proves the entries distinct. One bad entry
    // discards the whole list, not just its slot.
    if (!stored || stored->size() != kSlots || QSet<QString>(stored->begin(), stored->end()).size() != kSlots
        || !std::all_of(stored->begin(), stored->end(), &EmojiReactions::isValid))
        return defaults();
    return *stored;
}

QStringList EmojiReactions::replacing(int slot, const QString& emoji, const QStringList& list)
{
    if (list.size() != kSlots || slot < 0 || slot >= kSlots || !isValid(emoji))
        return list;
    QStringList result = list;
    // With A B C D E F, putting C into slot 0 first moves A to position 2 and gives C B A D E F.
    // Without this swap C would stand twice, and shortcuts() would reject the list.
    const qsizetype position = result.indexOf(emoji);
    if (position >= 0)
        result[position] = result[slot];
    result[slot] = emoji;
    return result;
}

void EmojiReactions::replace(int slot, const QString& emoji, const QString& userId)
{
    UserDefaults::setValue(kPrefix + userId, replacing(slot, emoji, shortcuts(userId)));
    UserDefaults::bumpRevision(kRevision);
}
