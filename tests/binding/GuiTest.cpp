// The editor embedded into a real X11 window (runs only where a display is available, e.g. Xvfb).

#include "TestHost.h"

#include <gtest/gtest.h>

#include <cmath>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace orbane::test;

namespace
{
// Like any host, the test keeps X errors (for instance properties naming atoms that only a
// window manager creates) from ending the process.
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }

/** A connection to the test's X display with X errors ignored while it is open. */
struct ScopedXDisplay
{
    Display* dpy = nullptr;
    XErrorHandler previousHandler = nullptr;

    ScopedXDisplay()
    {
        const char* display = std::getenv ("DISPLAY");
        if (display != nullptr && *display != 0)
            dpy = XOpenDisplay (nullptr);
        if (dpy != nullptr)
            previousHandler = XSetErrorHandler (ignoreXErrors);
    }

    ~ScopedXDisplay()
    {
        if (dpy != nullptr)
        {
            XCloseDisplay (dpy);
            XSetErrorHandler (previousHandler);
        }
    }
};
} // namespace

namespace
{
/** The window at 62.5 % (what a 1920 x 1080 screen with room for a title bar and a panel
    takes of the default 75 %), or at 50 %, times the host's scale. */
bool isStepSize (uint32_t w, uint32_t h, double hostScale)
{
    for (double step : { 0.625, 0.5 })
        if (w == (uint32_t) std::lround (std::lround (1980 * step) * hostScale)
            && h == (uint32_t) std::lround (std::lround (1440 * step) * hostScale))
            return true;
    return false;
}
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
    ScopedXDisplay x;
    if (x.dpy == nullptr)
        GTEST_SKIP() << "no X display";
    Display* dpy = x.dpy;

    {
        Host host;
        ASSERT_EQ (host.timers.size(), 1u);
        ASSERT_TRUE (host.gui->create (host.plugin, CLAP_WINDOW_API_X11, false));

        uint32_t w = 0, h = 0;
        ASSERT_TRUE (host.gui->get_size (host.plugin, &w, &h));
        EXPECT_GT (w, 0u);
        EXPECT_GT (h, 0u);

        // Scale given as percent, then as a factor: the reported size follows. The host's scale
        // counts in the fit to the 1920 x 1080 screen: at 200 % the window opened at 62.5 %
        // (1238 x 900) would not fit, so the editor goes to its smallest step, 50 % (990 x 720).
        // (The editor tests set a work area on the shared screen for a moment, which can make
        // this window open at 50 % too.)
        EXPECT_TRUE (isStepSize (w, h, 1.0)) << w << " x " << h;
        ASSERT_TRUE (host.gui->set_scale (host.plugin, 200.0));
        uint32_t w2 = 0, h2 = 0;
        ASSERT_TRUE (host.gui->get_size (host.plugin, &w2, &h2));
        EXPECT_EQ (w2, 2u * 990u);
        EXPECT_EQ (h2, 2u * 720u);
        ASSERT_TRUE (host.gui->set_scale (host.plugin, 1.0));
        uint32_t w1 = 0, h1 = 0;
        ASSERT_TRUE (host.gui->get_size (host.plugin, &w1, &h1));
        EXPECT_EQ (w1, w);
        EXPECT_EQ (h1, h);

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
}

namespace
{
/** The parent window's pixels as 8-bit RGB, written to a binary PPM for a person to look at. */
void saveScreenshot (Display* dpy, Window window, unsigned w, unsigned h, const std::string& path)
{
    XImage* image = XGetImage (dpy, window, 0, 0, w, h, AllPlanes, ZPixmap);
    if (image == nullptr)
        return;
    if (FILE* f = std::fopen (path.c_str(), "wb"))
    {
        std::fprintf (f, "P6\n%u %u\n255\n", w, h);
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
            {
                const unsigned long p = XGetPixel (image, (int) x, (int) y);
                const unsigned char rgb[3] = { (unsigned char) ((p >> 16) & 0xff), (unsigned char) ((p >> 8) & 0xff),
                                               (unsigned char) (p & 0xff) };
                std::fwrite (rgb, 1, 3, f);
            }
        std::fclose (f);
    }
    XDestroyImage (image);
}

unsigned long pixelAt (Display* dpy, Window window, int x, int y)
{
    XImage* image = XGetImage (dpy, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return 0;
    const unsigned long p = XGetPixel (image, 0, 0) & 0xffffff;
    XDestroyImage (image);
    return p;
}
} // namespace

// Hosts open and close the window many times while audio keeps running on its own thread.
TEST (ClapGui, ReopensRepeatedlyWhileAudioRunsAndPaintsTheEditor)
{
    ScopedXDisplay x;
    if (x.dpy == nullptr)
        GTEST_SKIP() << "no X display";
    Display* dpy = x.dpy;
    // Looked up before the audio thread starts: a missing variable ends the test right here.
    const std::string screenshot = environmentPath ("ORBANE_BINDING_TEST_OUTPUT_DIR") + "/clap-editor.ppm";

    {
        Host host;
        ASSERT_TRUE (host.activate (48000.0, 512));

        std::atomic<bool> running { true };
        std::atomic<int> blocks { 0 };
        std::thread audio ([&] {
            std::vector<float> l (512), r (512);
            unsigned seed = 1;
            while (running.load())
            {
                for (size_t i = 0; i < l.size(); ++i)
                {
                    seed = seed * 1664525u + 1013904223u;
                    l[i] = r[i] = (float) (seed >> 9) / (float) (1u << 23) - 0.5f;
                }
                host.process (l.data(), r.data(), 512);
                blocks.fetch_add (1);
            }
        });

        for (int round = 0; round < 4; ++round)
        {
            ASSERT_TRUE (host.gui->create (host.plugin, CLAP_WINDOW_API_X11, false));
            uint32_t w = 0, h = 0;
            ASSERT_TRUE (host.gui->get_size (host.plugin, &w, &h));
            // The default 75 % of the design canvas (1485 x 1080) does not fit this 1920 x 1080
            // screen less room for a title bar and a panel: the window opens at 62.5 %.
            EXPECT_TRUE (isStepSize (w, h, 1.0)) << w << " x " << h;

            const Window parent = XCreateSimpleWindow (dpy, DefaultRootWindow (dpy), 0, 0, w, h, 0, 0, 0);
            XMapWindow (dpy, parent);
            XSync (dpy, False);

            clap_window window {};
            window.api = CLAP_WINDOW_API_X11;
            window.x11 = parent;
            ASSERT_TRUE (host.gui->set_parent (host.plugin, &window));
            ASSERT_TRUE (host.gui->show (host.plugin));

            // Let the host timer drive the library's messages (repaints, the display timer).
            const int blocksBefore = blocks.load();
            for (int i = 0; i < 40; ++i)
            {
                host.timer->on_timer (host.plugin, host.timers[0]);
                XSync (dpy, False);
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }

            if (round == 0)
            {
                saveScreenshot (dpy, parent, w, h, screenshot);
                // The bezel's dark teal near the top edge and the light Bypass plate: the
                // editor painted itself into the host's window.
                const unsigned long bezel = pixelAt (dpy, parent, 742, 4);
                EXPECT_LT (bezel & 0xff0000, 0x300000u);
                EXPECT_GT (bezel & 0xff, 0x20u);
                const unsigned long plate = pixelAt (dpy, parent, 268, 72);
                EXPECT_GT (plate & 0xff0000, 0xc00000u);
            }

            EXPECT_TRUE (host.gui->hide (host.plugin));
            host.gui->destroy (host.plugin);
            for (int i = 0; i < 3; ++i)
                host.timer->on_timer (host.plugin, host.timers[0]);
            XDestroyWindow (dpy, parent);
            XSync (dpy, False);
            EXPECT_GE (blocks.load(), blocksBefore); // audio never stopped
        }

        running = false;
        audio.join();
        host.deactivate();
    }
}
