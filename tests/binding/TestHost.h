/*
 * Opens the plug-in library, takes its factory and wraps a single instance, so that a test can
 * drive it with direct calls. Library resolves the entry point and the factory; Host fills in a
 * clap_host, creates and initialises the plug-in, then fetches its extensions. Calls back from the
 * plug-in reach static functions that find their Host through host_data and only count or note the
 * request. Tests read those counters, and run the main-thread callback themselves with
 * runMainThread(). Audio needs activate() before process(); parameters and state go through the
 * extension pointers, which must be non-null by then.
 */
#pragma once

// A test host: loads Orbane.clap through clap_entry (dlopen, like any DAW) and records every
// request the plug-in makes of it.

#include "ClapAbi.h"
#include "ClapHostSupport.h"
#include "EnvironmentPath.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace orbane::test
{
inline constexpr const char* kPluginId = "com.quillmoore.orbane";

/** The plug-in library, opened and kept open. */
class Library
{
public:
    /** The library at ORBANE_CLAP_PATH (ctest sets it), opened once per test program. */
    static Library& get()
    {
        static Library lib (environmentPath ("ORBANE_CLAP_PATH"));
        return lib;
    }

    /** The library at `path`, for a program told where it lies (see LearnCheck.cpp). */
    explicit Library (std::string path) : path (std::move (path))
    {
        // The member is named explicitly because the parameter of the same name has already been
        // moved from. RTLD_NOW resolves every function symbol here, so a missing one fails the
        // open instead of a later call; RTLD_LOCAL keeps the plug-in's symbols from resolving
        // those of libraries loaded later.
        handle = dlopen (this->path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        entry = static_cast<const clap_plugin_entry*> (dlsym (handle, "clap_entry"));
        // CLAP allows get_factory only after init has returned true. On any failure factory stays
        // null, which is what Host tests, while entry may be set all the same.
        if (entry != nullptr && entry->init (this->path.c_str()))
            factory = static_cast<const clap_plugin_factory*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    }

    Library (const Library&) = delete;
    Library& operator= (const Library&) = delete;

    const clap_plugin_entry* entry = nullptr;
    const clap_plugin_factory* factory = nullptr;

private:
    std::string path;
    void* handle = nullptr;
};

// Event lists and state streams as orbane-render hands them to the plug-in; OutputEvents keeps
// the parameter values and gestures the plug-in sends back.
using orbane::tools::InputEvents;
using orbane::tools::OutputEvents;

/** One host, one plug-in instance. */
class Host
{
public:
    explicit Host (const char* pluginId = kPluginId) : Host (Library::get(), pluginId) {}

    /** An instance from `library`, which outlives the host. */
    explicit Host (const Library& library, const char* pluginId = kPluginId)
    {
        host.clap_version = CLAP_VERSION_INIT;
        // The way back from a C callback to this object, so a Host must stay at its address while
        // the plug-in lives. The atomic members already rule out copying and moving.
        host.host_data = this;
        host.name = "orbane-test-host";
        host.vendor = "Quillmoore";
        host.url = "";
        host.version = "0";
        // Set before create_plugin, because a plug-in may ask for host extensions as early as its
        // init.
        host.get_extension = &Host::getExtension;
        host.request_restart = [] (const clap_host* h) { ++self (h).restartRequests; };
        host.request_process = [] (const clap_host*) {};
        host.request_callback = [] (const clap_host* h) { ++self (h).callbackRequests; };

        auto* factory = library.factory;
        if (factory != nullptr)
            plugin = factory->create_plugin (factory, &host, pluginId);
        // With no factory or an unknown id, plugin and the extension pointers stay null; a test
        // should check plugin before calling on. The queries follow init because CLAP permits
        // get_extension only from then on.
        if (plugin != nullptr)
        {
            initOk = plugin->init (plugin);
            params = ext<clap_plugin_params> (CLAP_EXT_PARAMS);
            latency = ext<clap_plugin_latency> (CLAP_EXT_LATENCY);
            state = ext<clap_plugin_state> (CLAP_EXT_STATE);
            gui = ext<clap_plugin_gui> (CLAP_EXT_GUI);
            timer = ext<clap_plugin_timer_support> (CLAP_EXT_TIMER_SUPPORT);
        }
    }

    ~Host()
    {
        if (plugin != nullptr)
        {
            // CLAP requires a plug-in to be deactivated before it is destroyed, so a test may end
            // while still active.
            if (active)
                deactivate();
            plugin->destroy (plugin);
        }
    }

    // Needs a non-null plugin. The cast is unchecked: T must be the struct that belongs to id.
    // Null means the plug-in lacks the extension.
    template <typename T>
    const T* ext (const char* id) const
    {
        return static_cast<const T*> (plugin->get_extension (plugin, id));
    }

    // Announces blocks of 1 to maxFrames frames, so a later process() must stay within that range.
    // Processing starts only if activation succeeded.
    bool activate (double rate = 48000.0, uint32_t maxFrames = 512)
    {
        active = plugin->activate (plugin, rate, 1, maxFrames);
        if (active)
            plugin->start_processing (plugin);
        return active;
    }

    // Reverses activate(): CLAP wants processing stopped before deactivation.
    void deactivate()
    {
        plugin->stop_processing (plugin);
        plugin->deactivate (plugin);
        active = false;
    }

    /** Processes one stereo block in place. */
    clap_process_status process (float* left, float* right, uint32_t frames, InputEvents* in = nullptr, OutputEvents* out = nullptr)
    {
        InputEvents none;
        OutputEvents sink;
        float* chans[2] = { left, right };
        clap_audio_buffer ib {};
        ib.data32 = chans;
        ib.channel_count = 2;
        // Copies the struct but not the channel pointers: both buffers refer to chans, which makes
        // the block in place.
        clap_audio_buffer ob = ib;
        clap_process pr {};
        pr.steady_time = steady;
        pr.frames_count = frames;
        pr.audio_inputs = &ib;
        pr.audio_outputs = &ob;
        pr.audio_inputs_count = 1;
        pr.audio_outputs_count = 1;
        pr.transport = transport;
        pr.in_events = (in != nullptr ? in : &none)->list();
        pr.out_events = (out != nullptr ? out : &sink)->list();
        // The block keeps the old position, the next one gets the new: two blocks of 512 frames
        // carry 0 and 512. Reactivation does not reset the count.
        steady += frames;
        return plugin->process (plugin, &pr);
    }

    /** The transport handed with every block (none: a free-running host). */
    const clap_event_transport* transport = nullptr;

    void flush (InputEvents& in, OutputEvents* out = nullptr)
    {
        OutputEvents sink;
        params->flush (plugin, in.list(), (out != nullptr ? out : &sink)->list());
    }

    double value (clap_id id) const
    {
        // Remains the result if the plug-in writes nothing, as for an id it rejects.
        double v = -1.0;
        params->get_value (plugin, id, &v);
        return v;
    }

    // Works without an audio block and leaves steady alone. CLAP forbids a flush concurrent with
    // process().
    void set (clap_id id, double normalised)
    {
        InputEvents in;
        in.add (0, id, normalised);
        flush (in);
    }

    std::string text (clap_id id, double normalised) const
    {
        // Zeroed, so a plug-in that writes nothing yields an empty string.
        char buf[128] = {};
        params->value_to_text (plugin, id, normalised, buf, sizeof (buf));
        return buf;
    }

    std::vector<char> save() const
    {
        tools::MemoryWriteStream w;
        // Kept apart from the returned bytes, which may be partial after a failure; mutable
        // because save() is const.
        saveOk = state->save (plugin, w.stream());
        return w.bytes;
    }

    /** Loads a state; with failRead, every read of the stream reports an error. */
    bool load (const std::vector<char>& bytes, bool failRead = false) const
    {
        tools::MemoryReadStream r (bytes, failRead);
        return state->load (plugin, r.stream());
    }

    /** What a host does on its main thread when the plug-in asked for a callback. */
    void runMainThread()
    {
        if (callbackRequests > handledCallbacks)
        {
            // Noted before the call, so a request made inside on_main_thread counts for the next
            // run. Three pending requests lead to one call: handledCallbacks goes from 0 to 3, and
            // a fourth made during it leaves 4 > 3.
            handledCallbacks = callbackRequests;
            plugin->on_main_thread (plugin);
        }
    }

    clap_host host {};
    const clap_plugin* plugin = nullptr;
    const clap_plugin_params* params = nullptr;
    const clap_plugin_latency* latency = nullptr;
    const clap_plugin_state* state = nullptr;
    const clap_plugin_gui* gui = nullptr;
    const clap_plugin_timer_support* timer = nullptr;
    bool initOk = false, active = false;
    mutable bool saveOk = false;
    int64_t steady = 0;

    // Atomic because CLAP lets a plug-in ask for a restart or a callback from any thread.
    std::atomic<int> restartRequests { 0 }, callbackRequests { 0 };
    int handledCallbacks = 0, latencyChanged = 0, flushRequests = 0, rescans = 0, dirtyMarks = 0;
    clap_param_rescan_flags lastRescanFlags = 0;
    std::vector<clap_id> timers;
    std::vector<int> fds;

private:
    static Host& self (const clap_host* h) { return *static_cast<Host*> (h->host_data); }

    static const void* getExtension (const clap_host*, const char* id)
    {
        // These tables are static, so the pointers handed out stay valid after the call. Their
        // lambdas capture nothing, as conversion to C function pointers demands.
        static const clap_host_latency lat { [] (const clap_host* h) { ++self (h).latencyChanged; } };
        static const clap_host_params par {
            [] (const clap_host* h, clap_param_rescan_flags flags) {
                ++self (h).rescans;
                // Only the latest flags survive; rescans tells how many calls there were.
                self (h).lastRescanFlags = flags;
            },
            [] (const clap_host*, clap_id, clap_param_clear_flags) {},
            [] (const clap_host* h) { ++self (h).flushRequests; },
        };
        static const clap_host_state st { [] (const clap_host* h) { ++self (h).dirtyMarks; } };
        // Registration only records the id. The period is ignored and nothing here fires a timer.
        static const clap_host_timer_support tim {
            [] (const clap_host* h, uint32_t, clap_id* id) {
                auto& s = self (h);
                *id = (clap_id) (100 + s.timers.size());
                s.timers.push_back (*id);
                return true;
            },
            [] (const clap_host* h, clap_id id) {
                auto& t = self (h).timers;
                for (auto it = t.begin(); it != t.end(); ++it)
                    if (*it == id)
                    {
                        // Erasing invalidates the iterator, hence the immediate return. An id that
                        // is not registered gives false.
                        t.erase (it);
                        return true;
                    }
                return false;
            },
        };
        static const clap_host_posix_fd_support fd {
            [] (const clap_host* h, int f, clap_posix_fd_flags_t) {
                // Descriptors are only listed, never polled, and their flags are dropped.
                self (h).fds.push_back (f);
                return true;
            },
            [] (const clap_host*, int, clap_posix_fd_flags_t) { return true; },
            [] (const clap_host* h, int f) {
                auto& v = self (h).fds;
                for (auto it = v.begin(); it != v.end(); ++it)
                    if (*it == f)
                    {
                        v.erase (it);
                        return true;
                    }
                return false;
            },
        };
        // Agrees to every resize, show and hide request without acting on it.
        static const clap_host_gui gui {
            [] (const clap_host*) {},
            [] (const clap_host*, uint32_t, uint32_t) { return true; },
            [] (const clap_host*) { return true; },
            [] (const clap_host*) { return true; },
            [] (const clap_host*, bool) {},
        };

        // Compares text, since the plug-in's id strings have addresses of their own. An extension
        // not listed here gets null, CLAP's sign that the host lacks it.
        if (std::strcmp (id, CLAP_EXT_LATENCY) == 0) return &lat;
        if (std::strcmp (id, CLAP_EXT_PARAMS) == 0) return &par;
        if (std::strcmp (id, CLAP_EXT_STATE) == 0) return &st;
        if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0) return &tim;
        if (std::strcmp (id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &fd;
        if (std::strcmp (id, CLAP_EXT_GUI) == 0) return &gui;
        return nullptr;
    }
};

/** Orbane's parameter ids in host order. */
inline const std::vector<std::string>& parameterIds()
{
    static const std::vector<std::string> ids {
        "bypass", "null", "linphase", "threshold", "knee", "attack", "release", "coeff_smooth", "bands", "mix",
        "range", "stereo_link", "clamp", "target_trim", "tilt", "tilt_bright", "transient", "transient_release",
        "fftsize", "hpf_freq", "lpf_freq", "window_taper", "ls_freq", "ls_gain", "hs_freq", "hs_gain", "lm_freq",
        "lm_gain", "lm_q", "curve_amount", "gain_match",
    };
    return ids;
}

inline clap_id idOf (const std::string& s) { return orbaneClapParamId (s.c_str()); }
} // namespace orbane::test
