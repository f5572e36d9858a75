#pragma once

// For tests that put a component on the (Xvfb) desktop and drive it through its window.

#include <dlfcn.h>

namespace orbane::test
{
/** Keeps X errors from ending the test, as hosts do: under Xvfb without a window manager, a
    desktop window's properties name atoms that do not exist. Xlib is the one the framework loaded.
    Loads Xlib when nothing has yet (a test run in a process of its own); false when there is
    none, so that there is no desktop to test on. The library stays loaded for the process. */
inline bool ignoreXErrors()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);
    void* xlib = dlopen ("libX11.so.6", RTLD_LAZY);
    if (xlib == nullptr)
        return false;
    auto setHandler = reinterpret_cast<SetHandler> (dlsym (xlib, "XSetErrorHandler"));
    if (setHandler != nullptr)
        setHandler ([] (void*, void*) { return 0; });
    return setHandler != nullptr;
}
} // namespace orbane::test
