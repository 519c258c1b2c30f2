#pragma once

// The one instance of `Interface` that views reach through a static
// `shared()`: an `AppDefault`, made on first use, unless a test set another
// (none restores the default).
template <class Interface, class AppDefault>
class ReplaceableShared {
public:
    static Interface& get()
    {
        static AppDefault appInstance;
        return replacement() ? *replacement() : appInstance;
    }
    static void set(Interface* instance) { replacement() = instance; }

private:
    static Interface*& replacement()
    {
        static Interface* instance = nullptr;
        return instance;
    }
};
