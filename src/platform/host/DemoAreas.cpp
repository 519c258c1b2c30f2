// The areas of the demo congregation, in the order they add their content.
// Each area's function lives in a Demo<Area>.cpp file of its own.
#include "platform/host/DemoData.h"

namespace host {

std::optional<QString> demoChatActions(DemoContext& demo);

std::vector<DemoArea> demoAreas()
{
    return {
        demoChatActions,
    };
}

} // namespace host
