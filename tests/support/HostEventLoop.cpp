// Linked into the test binaries that build hosts: lets TestMain run their
// main thread on the loop brisvaner-host serves its sockets from.
#include "TestSupport.h"
#include "platform/net/EpollEventDispatcher.h"

namespace {

const bool registered = [] {
    testing_support::hostEventLoop = &net::hostEventDispatcher;
    return true;
}();

} // namespace
