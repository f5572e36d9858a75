// The editor embedded into a real X11 window (runs only where a display is available, e.g. Xvfb).

#include "TestHost.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>

using namespace orbane::test;

namespace
{
// Like any host, the test keeps X errors (for instance properties naming atoms that only a
// window manager creates) from ending the process.
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }
} // namespace

TEST (ClapGui, OffersEmbeddedX11Only)
{
    Host host;
    ASSERT_NE (host.gui, nullptr);
    EXPECT_TRUE (host.gui->is_api_supported (host.plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE (host.gui->is_api_supported (host.plugin, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE (host.gui->is_api_supported (host.plugin, CLAP_WINDOW_API_WAYLAND, false));
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE (host.gui->get_preferred_api (host.plugin, &api, &floating));
    EXPECT_STREQ (api, "x11");
    EXPECT_FALSE (floating);
    EXPECT_FALSE (host.gui->create (host.plugin, CLAP_WINDOW_API_X11, true));
}

TEST (ClapGui, EmbedsIntoAnX11WindowAndRunsFromTheHostTimer)
{
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == 0)
        GTEST_SKIP() << "no X display";
    Display* dpy = XOpenDisplay (nullptr);
    if (dpy == nullptr)
        GTEST_SKIP() << "cannot open the X display";
    auto* previousHandler = XSetErrorHandler (ignoreXErrors);

    {
        Host host;
        ASSERT_EQ (host.timers.size(), 1u);
        ASSERT_TRUE (host.gui->create (host.plugin, CLAP_WINDOW_API_X11, false));

        uint32_t w = 0, h = 0;
        ASSERT_TRUE (host.gui->get_size (host.plugin, &w, &h));
        EXPECT_GT (w, 0u);
        EXPECT_GT (h, 0u);

        // Scale given as percent, then as a factor: the reported size follows.
        ASSERT_TRUE (host.gui->set_scale (host.plugin, 200.0));
        uint32_t w2 = 0, h2 = 0;
        ASSERT_TRUE (host.gui->get_size (host.plugin, &w2, &h2));
        EXPECT_NEAR ((double) w2, 2.0 * w, 2.0);
        EXPECT_NEAR ((double) h2, 2.0 * h, 2.0);
        ASSERT_TRUE (host.gui->set_scale (host.plugin, 1.0));

        const Window parent = XCreateSimpleWindow (dpy, DefaultRootWindow (dpy), 0, 0, w, h, 0, 0, 0);
        XMapWindow (dpy, parent);
        XFlush (dpy);

        clap_window window {};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent;
        ASSERT_TRUE (host.gui->set_parent (host.plugin, &window));
        ASSERT_TRUE (host.gui->show (host.plugin));
        for (int i = 0; i < 10; ++i)
            host.timer->on_timer (host.plugin, host.timers[0]);
        EXPECT_FALSE (host.fds.empty()); // the library's descriptors are watched by the host
        EXPECT_TRUE (host.gui->hide (host.plugin));
        host.gui->destroy (host.plugin);
        for (int i = 0; i < 3; ++i)
            host.timer->on_timer (host.plugin, host.timers[0]);

        XDestroyWindow (dpy, parent);
        XFlush (dpy);
    }
    XCloseDisplay (dpy);
    XSetErrorHandler (previousHandler);
}
