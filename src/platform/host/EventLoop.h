#pragma once

// The event loop the host's threads run where they have none of their own
// (the socket thread has net::EpollEventDispatcher on Linux). Qt's own loop
// (poll) keeps sockets by descriptor, while the GLib loop searches its whole
// list whenever a socket stops waiting to write, which every socket does
// after every answer: with 5 000 members that search was the largest part of
// the socket thread's time.

#include <QtGlobal>

namespace host {

// Chooses Qt's own loop for the threads started from now on (and for the
// application, when called before it is made), unless the environment
// chose already. Threads already running keep theirs.
inline void useOwnEventLoop()
{
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
}

} // namespace host
