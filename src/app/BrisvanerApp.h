#pragma once

// Process entry: parses the command line, creates the application object and
// the main window, and runs the event loop.
class BrisvanerApp {
public:
    static int run(int argc, char** argv);
};
