// The areas of the demo congregation, in the order they add their content.
// Each area's function lives in a Demo<Area>.cpp file of its own.
#include "platform/host/DemoData.h"

namespace host {

std::optional<QString> addChatRoomDemo(DemoContext& ctx);
std::optional<QString> demoPosts(DemoContext& demo);
std::optional<QString> demoRooms(DemoContext& demo);
std::optional<QString> addDemoCalendar(DemoContext&);
std::optional<QString> addDemoMessages(DemoContext& ctx);
std::optional<QString> demoChatActions(DemoContext& demo);
std::optional<QString> demoFeed(DemoContext& demo);
std::optional<QString> addChatDetailsDemo(DemoContext& ctx);
std::optional<QString> addDemoGroups(DemoContext& demo);
std::optional<QString> demoProfile(DemoContext& demo);
std::optional<QString> addComposerDemo(DemoContext& demo);

std::vector<DemoArea> demoAreas()
{
    return {
        addChatRoomDemo,
        demoPosts,
        demoRooms,
        addDemoCalendar,
        addDemoMessages,
        demoChatActions,
        demoFeed,
        addChatDetailsDemo,
        addDemoGroups,
        demoProfile,
        addComposerDemo,
    };
}

} // namespace host
