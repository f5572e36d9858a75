#pragma once

// A small CLAP host for offline rendering: loads a .clap file through its clap_entry (dlopen,
// as a DAW does), creates one instance and drives it from a single thread, which serves as the
// host's main thread and its audio thread in turn.

#include "ClapAbi.h"
#include "ClapHostSupport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace orbane::render
{
struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The event lists the renderer hands the plug-in (tools/common/ClapHostSupport.h).
using orbane::tools::InputEvents;
using orbane::tools::OutputEvents;

/** One preset that the library's preset-discovery providers report for the loaded plug-in. */
struct PresetInfo
{
    std::string name, description, loadKey, location;
    uint32_t kind = CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN;
    bool hasLocation = false; // false: the location is null (presets inside the plug-in)
};

struct ParamInfo
{
    clap_param_info info {};
    std::string defaultText, minText, maxText;
};

class RenderHost
{
public:
    RenderHost();
    ~RenderHost();

    RenderHost (const RenderHost&) = delete;
    RenderHost& operator= (const RenderHost&) = delete;

    /** Loads the library and creates and initialises its first plug-in (or the one with pluginId). */
    void load (const std::string& clapPath, const std::string& pluginId = {});

    const clap_plugin_descriptor& descriptor() const { return *plugin->desc; }
    const clap_plugin* instance() const { return plugin; }

    // Extensions of the plug-in (null when not offered).
    const clap_plugin_params* params = nullptr;
    const clap_plugin_audio_ports* audioPorts = nullptr;
    const clap_plugin_latency* latency = nullptr;
    const clap_plugin_state* state = nullptr;
    const clap_plugin_render* render = nullptr;
    const clap_plugin_timer_support* timerSupport = nullptr;
    const clap_plugin_posix_fd_support* fdSupport = nullptr;

    std::vector<ParamInfo> listParams() const;
    const ParamInfo* findParam (const std::vector<ParamInfo>& all, clap_id id) const;
    std::string valueText (clap_id id, double normalised) const;
    bool textToValue (clap_id id, const std::string& text, double& normalised) const;
    bool getValue (clap_id id, double& normalised) const;

    void setParamsNow (const InputEvents& events); // through flush, while inactive
    void loadState (const std::vector<char>& bytes);
    std::vector<char> saveState() const;

    // Presets (RenderPresets.cpp): listed through the preset-discovery factory, loaded through
    // the instance's preset-load extension.
    std::vector<PresetInfo> listPresets() const;
    void loadPreset (const PresetInfo& preset);

    void activate (double sampleRate, uint32_t maxFrames);
    void deactivate();
    uint32_t currentLatency() const;
    bool isActive() const { return active; }

    clap_process_status process (float* const* channels, uint32_t frames, const InputEvents& events);

    /** Runs what the plug-in asked for on the main thread: callbacks, due timers, ready fds. */
    void serviceMainThread();

    bool takeRestartRequest();
    int restartRequests = 0;

private:
    static const void* hostGetExtension (const clap_host*, const char*);
    static void hostRequestRestart (const clap_host*);
    static void hostRequestProcess (const clap_host*);
    static void hostRequestCallback (const clap_host*);
    static RenderHost& self (const clap_host* h) { return *static_cast<RenderHost*> (h->host_data); }

    static void latencyChanged (const clap_host*);
    static void paramsRescan (const clap_host*, clap_param_rescan_flags);
    static void paramsClear (const clap_host*, clap_id, clap_param_clear_flags);
    static void paramsRequestFlush (const clap_host*);
    static void stateMarkDirty (const clap_host*);
    static bool timerRegister (const clap_host*, uint32_t periodMs, clap_id* id);
    static bool timerUnregister (const clap_host*, clap_id id);
    static bool fdRegister (const clap_host*, int fd, clap_posix_fd_flags_t flags);
    static bool fdModify (const clap_host*, int fd, clap_posix_fd_flags_t flags);
    static bool fdUnregister (const clap_host*, int fd);

    struct Timer
    {
        clap_id id;
        uint32_t periodMs;
        std::chrono::steady_clock::time_point due;
    };
    struct Fd
    {
        int fd;
        clap_posix_fd_flags_t flags;
    };

    clap_host host {};
    void* library = nullptr;
    const clap_plugin_entry* entry = nullptr;
    const clap_plugin* plugin = nullptr;
    bool initialised = false, active = false, processing = false;
    int64_t steadyTime = 0;

    std::atomic<bool> callbackRequested { false }, restartRequested { false }, flushRequested { false };
    std::vector<Timer> timers;
    std::vector<Fd> fds;
    clap_id nextTimerId = 1;

    static const clap_host_latency hostLatency;
    static const clap_host_params hostParams;
    static const clap_host_state hostState;
    static const clap_host_timer_support hostTimer;
    static const clap_host_posix_fd_support hostFd;
};

/** The preset named `name`; failing an exact match, one whose name matches it with the case,
    spacing and typographic dashes of a command line. Fails with the names the plug-in knows. */
const PresetInfo& findPreset (const std::vector<PresetInfo>& presets, const std::string& name);

/** Prints one line per preset: its name, then its description in a column of its own. */
void printPresets (const std::vector<PresetInfo>& presets);
} // namespace orbane::render
