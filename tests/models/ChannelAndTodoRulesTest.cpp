/*
 * Checks how stored text turns into join modes, assignment modes and settings, and what happens
 * when that text is missing or unknown. Most tests take a minimal document from Documents.h,
 * change one key with edited(), decode it with decodeAs() and ask the record for its effective
 * value. Decoding keeps unknown mode text instead of failing, so the fallback is applied only when
 * the effective mode is asked for.
 */
#include "Decode.h"
#include "Documents.h"

#include "models/Channel.h"
#include "models/TodoItem.h"
#include "models/TodoListNotification.h"
#include "models/TodoListSettings.h"

#include <gtest/gtest.h>

using namespace docs;

TEST(ChannelJoinModes, RawValuesAreExactAndCaseSensitive)
{
    const struct {
        const char* raw;
        std::optional<ChannelJoinMode> mode;
    } cases[] = {
        { "public", ChannelJoinMode::publicAccess }, { "invite", ChannelJoinMode::inviteCode },
        { "request", ChannelJoinMode::requestApproval }, { "Public", std::nullopt },
        { " invite", std::nullopt }, { "request ", std::nullopt }, { "", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(channelJoinModeFromRawValue(QString::fromLatin1(c.raw)), c.mode);
        // Only rows with a mode can be turned back into text; for the others the optional is empty
        // and must not be dereferenced.
        if (c.mode) {
            EXPECT_EQ(rawValue(*c.mode), QString::fromLatin1(c.raw));
        }
    }
}

TEST(ChannelJoinModes, EffectiveModeFallsBackOnIsPublic)
{
    const struct {
        const char* name;
        // Empty means that the key is left out of the document, which differs from a key holding
        // unknown text, though both end in the same fallback.
        std::optional<const char*> joinMode;
        bool isPublic;
        ChannelJoinMode mode;
    } cases[] = {
        { "no mode, public", std::nullopt, true, ChannelJoinMode::publicAccess },
        { "no mode, not public, no code", std::nullopt, false, ChannelJoinMode::inviteCode },
        { "request, public", "request", true, ChannelJoinMode::requestApproval },
        { "request, not public", "request", false, ChannelJoinMode::requestApproval },
        { "invite, public", "invite", true, ChannelJoinMode::inviteCode },
        { "unknown, public", "Request", true, ChannelJoinMode::publicAccess },
        { "unknown, not public", "open", false, ChannelJoinMode::inviteCode },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // channel() carries no "joinMode", so a row without one tests the fallback on isPublic. A
        // known mode wins over isPublic: "request" stays a request in both rows.
        Map doc = edited(channel(), "isPublic", Value(c.isPublic));
        if (c.joinMode)
            doc = edited(doc, "joinMode", Value(*c.joinMode));
        const auto ch = decodeAs<Channel>(doc);
        ASSERT_TRUE(ch);
        EXPECT_EQ(ch->effectiveJoinMode(), c.mode);
    }
}

// The mode is compared without regard to case but is not trimmed, so "DiReCT" is direct and "
// direct" is neither kind. An assignee makes a volunteer or mixed task direct, but one of blanks
// only counts as none. A task without keys is open to volunteers, whereas a mixed one without an
// assignee is neither, so the two results are not opposites.
TEST(TodoNotice, AssignmentTests)
{
    const struct {
        const char* name;
        Map task;
        bool direct;
        bool volunteer;
    } cases[] = {
        { "no keys", {}, false, true },
        { "direct in capitals", { { "assignmentMode", "DiReCT" } }, true, false },
        { "direct with leading blank", { { "assignmentMode", " direct" } }, false, false },
        { "volunteer, blank assignee", { { "assignmentMode", "volunteer" }, { "assignedUserId", " \n\t" } },
          false, true },
        { "volunteer with assignee", { { "assignmentMode", "volunteer" }, { "assignedUserId", "u2" } },
          true, false },
        { "direct without assignee", { { "assignmentMode", "direct" } }, true, false },
        { "mixed with assignee", { { "assignmentMode", "mixed" }, { "assignedUserId", "u2" } }, true,
          false },
        { "mixed without assignee", { { "assignmentMode", "mixed" } }, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto task = decodeAs<TodoNotificationTask>(c.task);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->isDirectAssignment(), c.direct);
        EXPECT_EQ(task->isVolunteerAssignment(), c.volunteer);
    }
}

TEST(TodoNotice, UnknownTaskKeysAreDroppedOnRecoding)
{
    const Map doc { { "tasks", Array { Map { { "title", "Stühle" }, { "color", "rot" } } } } };
    const auto notice = decodeAs<TodoListNotification>(doc);
    ASSERT_TRUE(notice);
    // Comparing whole documents also shows that encoding adds no keys for fields the task never
    // had.
    EXPECT_EQ(Value(notice->toDocument()),
              Value(Map { { "tasks", Array { Map { { "title", "Stühle" } } } } }));
}

TEST(TodoRecords, ModesAndSettingsDefaults)
{
    EXPECT_EQ(todoAssignmentModeFromRawValue(QStringLiteral("direct")), TodoAssignmentMode::direct);
    // This lookup is case-sensitive, unlike the test for a direct assignment on a notification
    // task.
    EXPECT_FALSE(todoAssignmentModeFromRawValue(QStringLiteral("Direct")));
    EXPECT_EQ(label(TodoAssignmentMode::volunteer), QStringLiteral("Freiwillige Meldung"));

    // A capitalised mode decodes unchanged and is no mode.
    const auto item = decodeAs<TodoItem>(edited(todo(), "assignmentMode", Value("Direct")));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->assignmentMode, QStringLiteral("Direct"));
    EXPECT_FALSE(item->createdAt);

    const TodoListSettings defaults = TodoListSettings::defaults();
    EXPECT_EQ(defaults.defaultAssignmentMode, QStringLiteral("volunteer"));
    EXPECT_TRUE(defaults.allowMembersToCreate);

    const auto unknownMode = decodeAs<TodoListSettings>(
        edited(todoSettings(), "defaultAssignmentMode", Value("später")));
    ASSERT_TRUE(unknownMode);
    // An unknown default mode falls back to volunteer. The next check uses a stored "direct", so a
    // method that returned volunteer regardless would fail.
    EXPECT_EQ(unknownMode->effectiveDefaultAssignmentMode(), TodoAssignmentMode::volunteer);
    EXPECT_EQ(decodeAs<TodoListSettings>(todoSettings())->effectiveDefaultAssignmentMode(),
              TodoAssignmentMode::direct);
}
