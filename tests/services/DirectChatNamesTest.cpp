/*
 * Opens an existing direct chat for a caller who has no profile and checks that the chat is
 * reused, the caller's stored name survives and the partner's name is brought up to date.
 */
#include "ServiceTestSupport.h"

using namespace service_test;
using testing_support::waitUntil;

TEST_F(ServiceTest, ExistingDirectChatKeepsCallerNameWithoutProfile)
{
    put("groups/direct_a_b", groupDoc({"a", "b"}, {{"isDirect", true},
                                                    {"memberNames", docdb::Map{{"a", "Anna"}, {"b", "Ben alt"}}}}));
    auto& service = client("a"); // no profiles/a stored
    UserProfile ben;
    ben.id = "b";
    ben.fullName = "Ben Neu";
    bool done = false;
    std::optional<QString> chatId;
    service.createDirectChat("a", ben, [&](const std::optional<QString>& id, const std::optional<AppError>& error) {
        EXPECT_FALSE(error.has_value());
        chatId = id;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(chatId, "direct_a_b");
    // Anna's name can only come from the chat itself; Ben's comes from the profile passed in.
    const docdb::Map names = fields("groups/direct_a_b").at("memberNames").toMap();
    EXPECT_EQ(names.at("a").asString(), "Anna");
    EXPECT_EQ(names.at("b").asString(), "Ben Neu");
}
