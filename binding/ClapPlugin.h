#pragma once

// One CLAP instance: owns the processor (and its editor while the window is open) and presents
// them to the host. The C callbacks of every extension are short trampolines to the member
// functions below; each extension lives in its own source file.

#include "ClapAbi.h"
#include "ParamEventQueue.h"
#include "TransportPlayHead.h"
#if ORBANE_TEST_HOOKS
#include "ClapTestLearn.h"
#endif

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orbane::clap
{
extern const clap_plugin_descriptor descriptor;

class EditorHolder;
}

namespace orbane
{
class LearnSession;
}

namespace orbane::clap
{
class Plugin final : private juce::AudioProcessorListener,
                     private juce::LinuxEventLoopInternal::Listener
{
public:
    static constexpr clap_id inputPortId = 32768;
    static constexpr clap_id outputPortId = 1;
    static constexpr uint32_t timerPeriodMs = 20;

    explicit Plugin (const clap_host* host);
    ~Plugin() override;

    const clap_plugin* clapPlugin() const noexcept { return &plugin; }
    static Plugin* from (const clap_plugin* p) noexcept { return static_cast<Plugin*> (p->plugin_data); }

    // Lifecycle and processing (ClapPlugin.cpp).
    bool init();
    void destroy();
    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    void reset();
    clap_process_status process (const clap_process* process);
    /** Runs frames samples of two channels in place, applying each parameter event in the
        processor's chunk that begins at or after its time. */
    void processWithEvents (float* const* channels, uint32_t frames, const clap_input_events* in, uint32_t numEvents);
    const void* getExtension (const char* id) const;
    void onMainThread();

    // Parameters (ClapParams.cpp).
    uint32_t paramsCount() const;
    bool paramsGetInfo (uint32_t index, clap_param_info* info) const;
    bool paramsGetValue (clap_id id, double* value) const;
    bool paramsValueToText (clap_id id, double value, char* buffer, uint32_t capacity) const;
    bool paramsTextToValue (clap_id id, const char* text, double* value) const;
    void paramsFlush (const clap_input_events* in, const clap_output_events* out);

    // Ports, latency, tail, render, track info (ClapPorts.cpp).
    uint32_t audioPortsCount (bool isInput) const;
    bool audioPortsGet (uint32_t index, bool isInput, clap_audio_port_info* info) const;
    uint32_t latencyGet() const;
    uint32_t tailGet() const;
    bool renderSet (clap_plugin_render_mode mode);
    void trackInfoChanged();

    // State (ClapState.cpp).
    bool stateSave (const clap_ostream* stream);
    bool stateLoad (const clap_istream* stream);

    // Factory presets (ClapPresets.cpp): loaded like a state.
    bool presetLoadFromLocation (uint32_t kind, const char* location, const char* loadKey);

    // Editor window (ClapGui.cpp).
    bool guiIsApiSupported (const char* api, bool isFloating) const;
    bool guiGetPreferredApi (const char** api, bool* isFloating) const;
    bool guiCreate (const char* api, bool isFloating);
    void guiDestroy();
    bool guiSetScale (double scale);
    bool guiGetSize (uint32_t* width, uint32_t* height) const;
    bool guiCanResize() const;
    bool guiGetResizeHints (clap_gui_resize_hints* hints) const;
    bool guiAdjustSize (uint32_t* width, uint32_t* height) const;
    bool guiSetSize (uint32_t width, uint32_t height);
    bool guiSetParent (const clap_window* window);
    bool guiShow();
    bool guiHide();
    void editorResized (int width, int height); // called by the editor holder

    // Host timer and file descriptors driving the library's message loop (ClapEventLoop.cpp).
    void onTimer (clap_id timerId);
    void onFd (int fd, clap_posix_fd_flags_t flags);

    static const clap_plugin_params params;
    static const clap_plugin_audio_ports audioPorts;
    static const clap_plugin_note_ports notePorts;
    static const clap_plugin_note_name noteName;
    static const clap_plugin_latency latency;
    static const clap_plugin_tail tail;
    static const clap_plugin_render render;
    static const clap_plugin_state state;
    static const clap_plugin_gui gui;
    static const clap_plugin_timer_support timerSupport;
    static const clap_plugin_posix_fd_support posixFdSupport;
    static const clap_plugin_track_info trackInfo;
    static const clap_plugin_preset_load presetLoad;

#if ORBANE_TEST_HOOKS
    // The test-only learn extension (ClapTestLearn.cpp).
    static const orbane_clap_test_learn testLearn;
    bool testLearnStart();
    int32_t testLearnFinish();
    bool testLearnApply();
    bool testLearnUndo();
    double testLearnLevel() const;
    bool testLearnSwitchesGainMatch() const;
    bool testSelectSlot (int32_t slot);
    void testCopySlot();
    int32_t testActiveSlot() const;
#endif

private:
    struct ParamSlot
    {
        clap_id id = 0;
        juce::AudioProcessorParameter* parameter = nullptr;
        bool stepped = false;
    };

    // juce::AudioProcessorListener: may be called on any thread, the audio thread included.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;

    // juce::LinuxEventLoopInternal::Listener
    void fdCallbacksChanged() override;

    const ParamSlot* findParam (clap_id id) const noexcept;
    void applyParamEvent (const clap_event_header* header) noexcept;
    void drainParamEvents (const clap_output_events* out) noexcept;
    void queueParamEvent (ParamEvent::Kind kind, int index, double value) noexcept;

    void registerTimerAndFds();
    void unregisterTimerAndFds();
    void syncFdsWithHost();

    void prepareScratch (uint32_t maxFrames);

    // Ownership follows declaration order: the library stays initialised while the processor
    // lives, and the processor outlives the editor.
    juce::ScopedJuceInitialiser_GUI libraryInitialiser;
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<EditorHolder> editor;
#if ORBANE_TEST_HOOKS
    std::unique_ptr<orbane::LearnSession> learnForTests; // goes before the processor
#endif

    clap_plugin plugin {};
    const clap_host* host = nullptr;
    const clap_host_params* hostParams = nullptr;
    const clap_host_latency* hostLatency = nullptr;
    const clap_host_state* hostState = nullptr;
    const clap_host_gui* hostGui = nullptr;
    const clap_host_timer_support* hostTimer = nullptr;
    const clap_host_posix_fd_support* hostFd = nullptr;
    const clap_host_track_info* hostTrackInfo = nullptr;

    std::vector<ParamSlot> paramSlots; // filled at construction, read-only afterwards

    // Audio-thread resources, sized at activation.
    juce::AudioBuffer<float> scratch;
    juce::MidiBuffer midi;
    orbane::TransportPlayHead playHead; // the host's transport, for the processor
    uint32_t maxFramesCount = 0;
    double sampleRate = 44100.0;
    bool active = false;
    std::atomic<bool> processing { false };

    // Host parameter changes applied by us are not echoed back to the host.
    std::atomic<int> applyingIndex { -1 };
    std::atomic<std::thread::id> applyingThread {};

    // While a state loads, the values it sets are not echoed either (the host rescans after it).
    std::atomic<std::thread::id> stateLoadThread {};

    ParamEventQueue<1024> outgoing;

    // Deferred notifications: raised on any thread, handled in onMainThread().
    std::atomic<bool> latencyDirty { false }, paramInfoDirty { false }, programDirty { false },
        stateDirty { false }, fdsDirty { false };
    std::atomic<bool> activating { false };
    uint32_t reportedLatency = 0;   // last latency the host was told about (main thread)
    bool latencyRestartPending = false;

    std::mutex stateLock; // serialises state save and load

    // Host timer and descriptors.
    clap_id timerId = CLAP_INVALID_ID;
    std::vector<int> registeredFds;
    double guiScale = 1.0;

    friend class EditorHolder;
};
} // namespace orbane::clap
