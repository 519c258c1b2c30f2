#pragma once

// The process-wide instance of a client class, set up by the host at
// start-up: `class StorageClient : public QObject, public SharedInstance<StorageClient>`.
// Header only, so every client layer can use it without linking this one.

#include <QtGlobal>

namespace platform {

template <class T>
class SharedInstance {
public:
    static T& instance()
    {
        Q_ASSERT_X(s_instance, "instance()", "the host sets the shared clients up at start-up");
        return *s_instance;
    }
    static bool hasInstance() { return s_instance != nullptr; }
    static void setInstance(T* instance) { s_instance = instance; }

protected:
    ~SharedInstance()
    {
        if (s_instance == static_cast<T*>(this))
            s_instance = nullptr;
    }

private:
    static inline T* s_instance = nullptr;
};

} // namespace platform
