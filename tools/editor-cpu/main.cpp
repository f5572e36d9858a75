// What an open editor costs its host: opens the plug-in's editor (or, for the baseline, a trivial
// component of the same size) in a top-level window, optionally feeds the processor pink noise in
// real time from a thread of its own, runs the message loop and prints the CPU time the whole
// process used per second of wall time, and the share of the message thread alone.
//
//   orbane-editor-cpu editor|trivial SECONDS REFRESH_HZ [audio|silent] [away|hover]
//
// The pointer is put outside the window ("away", the default) or over the middle of the band
// display ("hover", where the display draws its pointer readout).
//
// It stores the refresh rate (with the default scale and no update check) in the user settings
// file, where the editor reads it, so run it with a private HOME (scripts/editor-cpu.sh does)
// and under an X server (xvfb-run).

#include "BandLevels.h"
#include "PluginEditor.h"
#include "editor/PluginEditorSettings.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <dlfcn.h>
#include <sys/resource.h>

namespace
{
double cpuSeconds (int who)
{
    rusage usage {};
    getrusage (who, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1e-6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

double wallSeconds()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

/**
    Without a window manager some of the window properties that the framework sets name atoms
    the X server does not know; Xlib's default handler would end the process over it.
*/
void ignoreXErrors()
{
    juce::Desktop::getInstance().getDisplays(); // loads and opens the X library
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);
    if (void* xlib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
    {
        if (auto setHandler = reinterpret_cast<SetHandler> (dlsym (xlib, "XSetErrorHandler")))
            setHandler ([] (void*, void*) { return 0; });
        dlclose (xlib);
    }
}

/** What stands in for an editor in the baseline: a window of the same size that never repaints. */
class TrivialComponent : public juce::Component
{
public:
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff1a4a5e)); }
};

/** The host's window: opaque, holding the editor at its own size. */
class HostWindow : public juce::Component
{
public:
    explicit HostWindow (juce::Component& content)
    {
        setOpaque (true);
        addAndMakeVisible (content);
        setSize (content.getWidth(), content.getHeight());
        addToDesktop (0);
        setVisible (true);
    }

    ~HostWindow() override { removeFromDesktop(); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};

/** Pink noise with a bass tone through the processor, one 512-sample block per block period. */
class AudioFeeder
{
public:
    AudioFeeder (OrbaneAudioProcessor& p, double sampleRate, int blockSize)
        : processor (p), sr (sampleRate), block (blockSize)
    {
        const int n = (int) sr * 4;
        left = orbane::tools::pinkNoise (n, 0.5f, 1);
        right = orbane::tools::pinkNoise (n, 0.5f, 2);
        for (int i = 0; i < n; ++i)
        {
            const float bass = 0.3f * (float) std::sin (2.0 * M_PI * 55.0 * i / sr);
            left[(size_t) i] += bass;
            right[(size_t) i] += bass;
        }
        thread = std::thread ([this] { run(); });
    }

    ~AudioFeeder()
    {
        stop = true;
        thread.join();
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration<double> ((double) block / sr);
        auto next = std::chrono::steady_clock::now();
        int pos = 0;
        while (! stop)
        {
            if (pos + block > (int) left.size())
                pos = 0;
            buffer.copyFrom (0, 0, left.data() + pos, block);
            buffer.copyFrom (1, 0, right.data() + pos, block);
            processor.processBlock (buffer, midi);
            pos += block;
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            std::this_thread::sleep_until (next);
        }
    }

    OrbaneAudioProcessor& processor;
    const double sr;
    const int block;
    std::vector<float> left, right;
    std::atomic<bool> stop { false };
    std::thread thread;
};

struct Measurement
{
    double processStart = 0, threadStart = 0, wallStart = 0;
    double processPercent = 0, threadPercent = 0;
};
} // namespace

int main (int argc, char** argv)
{
    if (argc < 4 || (std::strcmp (argv[1], "editor") != 0 && std::strcmp (argv[1], "trivial") != 0))
    {
        std::fprintf (stderr, "usage: orbane-editor-cpu editor|trivial SECONDS REFRESH_HZ [audio|silent] [away|hover]\n");
        return 2;
    }
    const bool showEditor = std::strcmp (argv[1], "editor") == 0;
    const double seconds = std::atof (argv[2]);
    const int wantedHz = std::atoi (argv[3]);
    const bool withAudio = argc < 5 || std::strcmp (argv[4], "silent") != 0;
    const bool hover = argc > 5 && std::strcmp (argv[5], "hover") == 0;
    const int warmUpMs = 1500;

    Measurement m;
    int refreshHz = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ignoreXErrors();
        orbane::settings::saveUiPrefs ({ orbane::settings::UiPrefs().uiScale, wantedHz, false });

        OrbaneAudioProcessor processor;
        const double sr = 48000.0;
        const int block = 512;
        processor.setPlayConfigDetails (2, 2, sr, block);
        processor.prepareToPlay (sr, block);

        std::unique_ptr<juce::Component> content;
        if (showEditor)
        {
            auto editor = std::make_unique<OrbaneAudioProcessorEditor> (processor);
            refreshHz = editor->getRefreshHz();
            content = std::move (editor);
        }
        else
        {
            OrbaneAudioProcessorEditor sizeOnly (processor);
            refreshHz = sizeOnly.getRefreshHz();
            content = std::make_unique<TrivialComponent>();
            content->setSize (sizeOnly.getWidth(), sizeOnly.getHeight());
        }

        std::unique_ptr<AudioFeeder> audio;
        if (withAudio)
            audio = std::make_unique<AudioFeeder> (processor, sr, block);

        auto window = std::make_unique<HostWindow> (*content);
        juce::Point<int> pointer (window->getScreenX() + window->getWidth() + 20, window->getScreenY() + 20);
        if (hover)
        {
            // Over the display of the editor; in the same place over the trivial component.
            OrbaneAudioProcessorEditor placement (processor);
            pointer = window->getScreenPosition() + placement.getBandEditor().getBounds().getCentre();
        }
        juce::Desktop::setMousePosition (pointer);

        auto* mm = juce::MessageManager::getInstance();
        juce::Timer::callAfterDelay (warmUpMs, [&m] {
            m.processStart = cpuSeconds (RUSAGE_SELF);
            m.threadStart = cpuSeconds (RUSAGE_THREAD);
            m.wallStart = wallSeconds();
        });
        juce::Timer::callAfterDelay (warmUpMs + juce::roundToInt (seconds * 1000.0), [&m, mm] {
            const double wall = wallSeconds() - m.wallStart;
            m.processPercent = 100.0 * (cpuSeconds (RUSAGE_SELF) - m.processStart) / wall;
            m.threadPercent = 100.0 * (cpuSeconds (RUSAGE_THREAD) - m.threadStart) / wall;
            mm->stopDispatchLoop();
        });
        mm->runDispatchLoop();

        audio.reset();
        window.reset();
        content.reset();
    }

    std::printf ("%s hz=%d audio=%d pointer=%s process=%.2f%% message-thread=%.2f%%\n", showEditor ? "editor" : "trivial", refreshHz,
                 withAudio ? 1 : 0, hover ? "hover" : "away", m.processPercent, m.threadPercent);
    return 0;
}
