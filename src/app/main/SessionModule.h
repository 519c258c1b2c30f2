#pragma once

// The session module: the part of the app the program loads once its
// window's first frame is on screen (the services, every screen and the
// session that ties them to that window). The program and the module are
// built together; this is the one call between them.

#include <QObject>
#include <QString>

#include <memory>

class MainWindow;

namespace SessionModule {

// The program's window, already on screen, and the command line's choices.
struct Launch {
    std::unique_ptr<MainWindow> window; // the session takes it when it starts
    QString hostOption;                 // --host
    QString caFileOption;               // --ca-datei
    QString pinOption;                  // --zertifikat-sha256
};

// The session of the run, which owns the window once it has it; a German
// text when the app cannot go on (the run then ends with 1).
struct Started {
    std::unique_ptr<QObject> session;
    QString errorText;
};

inline constexpr char fileName[] = "brisvaner-session.so";
inline constexpr char entryName[] = "brisvanerStartSession";
using Entry = void (*)(Launch& launch, Started& started);

} // namespace SessionModule
