// Lifecycle, processing and the extension table of one CLAP instance.

#include "ClapPlugin.h"
#include "ClapGuiHolder.h"
#include "PluginProcessor.h"
#if ORBANE_TEST_HOOKS
#include "learn/LearnSession.h"
#endif

#include <cmath>
#include <cstring>

// Declared at global scope on purpose: inside the namespace this would name a different function
// and the link would fail. The caller owns the returned processor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace orbane::clap
{
namespace
{
// Plugin::from() reads the instance out of plugin_data, so these callbacks work only on a
// clap_plugin that the constructor has filled in.
bool cbInit (const clap_plugin* p) { return Plugin::from (p)->init(); }
void cbDestroy (const clap_plugin* p) { Plugin::from (p)->destroy(); }
bool cbActivate (const clap_plugin* p, double sr, uint32_t minFrames, uint32_t maxFrames)
{
    return Plugin::from (p)->activate (sr, minFrames, maxFrames);
}
void cbDeactivate (const clap_plugin* p) { Plugin::from (p)->deactivate(); }
bool cbStartProcessing (const clap_plugin* p) { return Plugin::from (p)->startProcessing(); }
void cbStopProcessing (const clap_plugin* p) { Plugin::from (p)->stopProcessing(); }
void cbReset (const clap_plugin* p) { Plugin::from (p)->reset(); }
clap_process_status cbProcess (const clap_plugin* p, const clap_process* pr) { return Plugin::from (p)->process (pr); }
const void* cbGetExtension (const clap_plugin* p, const char* id) { return Plugin::from (p)->getExtension (id); }
void cbOnMainThread (const clap_plugin* p) { Plugin::from (p)->onMainThread(); }

// The cast is unchecked: Ext must be the struct that belongs to id. A null result means the host
// lacks the extension, and the code using these pointers tests for that.
template <typename Ext>
const Ext* hostExtension (const clap_host* host, const char* id)
{
    if (host == nullptr || host->get_extension == nullptr)
        return nullptr;
    return static_cast<const Ext*> (host->get_extension (host, id));
}
} // namespace

// The processor is created after libraryInitialiser, which is declared before it. The host pointer
// is only stored here.
Plugin::Plugin (const clap_host* h)
    : processor (createPluginFilter()), host (h)
{
    plugin.desc = &descriptor;
    plugin.plugin_data = this;
    plugin.init = cbInit;
    plugin.destroy = cbDestroy;
    plugin.activate = cbActivate;
    plugin.deactivate = cbDeactivate;
    plugin.start_processing = cbStartProcessing;
    plugin.stop_processing = cbStopProcessing;
    plugin.reset = cbReset;
    plugin.process = cbProcess;
    plugin.get_extension = cbGetExtension;
    plugin.on_main_thread = cbOnMainThread;

    // Slots are added in the order of getParameters(), so the index JUCE passes to the listener
    // callbacks is also the position in paramSlots. queueParamEvent() depends on that.
    for (auto* p : processor->getParameters())
    {
        ParamSlot slot;
        slot.parameter = p;
        // An id derived from the parameter's string ID survives reordering of the parameters; the
        // fallback index does not.
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            slot.id = orbaneClapParamId (hosted->getParameterID().toRawUTF8());
        else
            slot.id = (clap_id) p->getParameterIndex();
        slot.stepped = dynamic_cast<juce::AudioParameterBool*> (p) != nullptr;
        paramSlots.push_back (slot);
    }

    reportedLatency = (uint32_t) std::max (0, processor->getLatencySamples());
    // Registered once paramSlots is complete, because the callbacks look parameters up in it.
    processor->addListener (this);
    processor->setPlayHead (&playHead);
}

// Detaches the listener before the members are torn down, also when the object is deleted without
// destroy(). Removing it a second time after destroy() has no effect.
Plugin::~Plugin()
{
    if (processor != nullptr)
        processor->removeListener (this);
}

bool Plugin::init()
{
    // Host extensions may only be queried from init() on.
    hostParams = hostExtension<clap_host_params> (host, CLAP_EXT_PARAMS);
    hostLatency = hostExtension<clap_host_latency> (host, CLAP_EXT_LATENCY);
    hostState = hostExtension<clap_host_state> (host, CLAP_EXT_STATE);
    hostGui = hostExtension<clap_host_gui> (host, CLAP_EXT_GUI);
    hostTimer = hostExtension<clap_host_timer_support> (host, CLAP_EXT_TIMER_SUPPORT);
    hostFd = hostExtension<clap_host_posix_fd_support> (host, CLAP_EXT_POSIX_FD_SUPPORT);
    hostTrackInfo = hostExtension<clap_host_track_info> (host, CLAP_EXT_TRACK_INFO);
    if (hostTrackInfo == nullptr)
        hostTrackInfo = hostExtension<clap_host_track_info> (host, CLAP_EXT_TRACK_INFO_COMPAT);

    // Re-apply the current layout: stereo in, stereo out must be accepted.
    if (! processor->setBusesLayout (processor->getBusesLayout()))
        return false;

    // Comes after the host queries, since registration needs the timer and descriptor extensions,
    // and after the layout check, so a failed init() registers nothing.
    registerTimerAndFds();
    return true;
}

// Ends the instance: the editor goes while the processor it refers to still exists, then the timer
// and descriptors are withdrawn, and the object deletes itself. Nothing may touch a member after
// the last line, and the host's clap_plugin pointer is dead from then on.
void Plugin::destroy()
{
    if (active)
        deactivate();

    guiDestroy();
#if ORBANE_TEST_HOOKS
    learnForTests.reset();
#endif
    unregisterTimerAndFds();
    processor->removeListener (this);
    delete this;
}

// Allocates up front so that process() need not do it on the audio thread. The scratch channels
// serve hosts that give fewer than two output channels. No host event is written to midi; it
// exists because processBlock() requires a buffer.
void Plugin::prepareScratch (uint32_t maxFrames)
{
    scratch.setSize (2, (int) std::max<uint32_t> (maxFrames, 1), false, true, false);
    midi.ensureSize (256);
    midi.clear();
}

// Refuses a second activation without a deactivate() between, and frame counts that do not fit the
// int JUCE takes. A refusal leaves all state unchanged.
bool Plugin::activate (double newSampleRate, uint32_t /*minFrames*/, uint32_t maxFrames)
{
    if (active || newSampleRate <= 0.0 || maxFrames == 0 || maxFrames > (uint32_t) std::numeric_limits<int>::max())
        return false;

    sampleRate = newSampleRate;
    maxFramesCount = maxFrames;
    prepareScratch (maxFrames);

    // prepareToPlay() may set the latency and so call audioProcessorChanged(). While this flag is
    // up that callback does not raise latencyDirty, which would lead to a needless restart
    // request; the comparison below reports the change instead.
    activating.store (true);
    processor->setRateAndBufferSizeDetails (sampleRate, (int) maxFrames);
    processor->setPlayConfigDetails (2, 2, sampleRate, (int) maxFrames);
    processor->prepareToPlay (sampleRate, (int) maxFrames);
    activating.store (false);
    latencyDirty.store (false);

    const auto newLatency = (uint32_t) std::max (0, processor->getLatencySamples());
    // CLAP lets a plugin announce a new latency only during activation. The pending flag makes the
    // call happen after a requested restart even if the latency has meanwhile returned to the
    // reported value.
    if ((latencyRestartPending || newLatency != reportedLatency) && hostLatency != nullptr)
        hostLatency->changed (host);
    reportedLatency = newLatency;
    latencyRestartPending = false;

    active = true;
    return true;
}

// Clearing active makes process() return an error until the next activate(). Clearing processing
// lets queueParamEvent() ask for flushes again.
void Plugin::deactivate()
{
    active = false;
    processing.store (false);
}

bool Plugin::startProcessing()
{
    // From here on process() delivers outgoing parameter events, so queueParamEvent() stops
    // requesting flushes.
    processing.store (true);
    return true;
}

void Plugin::stopProcessing()
{
    processing.store (false);
}

void Plugin::reset()
{
    // A host reset leaves the DSP state as it is.
}

// A linear search that returns the first match, or null for an unknown id. The pointer stays valid
// because paramSlots is not changed after construction.
const Plugin::ParamSlot* Plugin::findParam (clap_id id) const noexcept
{
    for (const auto& slot : paramSlots)
        if (slot.id == id)
            return &slot;
    return nullptr;
}

// Single entry point for host parameter changes, from process() and paramsFlush() alike. Other
// event types, foreign event spaces, undersized events, unknown ids and non-finite values are
// ignored, so callers can pass whatever the list holds, null included.
void Plugin::applyParamEvent (const clap_event_header* header) noexcept
{
    if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID || header->type != CLAP_EVENT_PARAM_VALUE
        || header->size < sizeof (clap_event_param_value))
        return;

    // Valid only after the type and size checks above: the header is the first member of the full
    // event struct.
    const auto* ev = reinterpret_cast<const clap_event_param_value*> (header);
    if (! std::isfinite (ev->value))
        return;

    const auto* slot = findParam (ev->param_id);
    if (slot == nullptr)
        return;

    const auto value = (float) juce::jlimit (0.0, 1.0, ev->value);
    auto* param = slot->parameter;
    // A repeated value stops here, so listeners are not notified for nothing.
    if (param->getValue() == value)
        return;

    // setValueNotifyingHost() calls audioProcessorParameterChanged() on this same thread, which
    // compares both fields to recognise the host's own change. The thread id is needed too: a
    // simultaneous edit of the same parameter from another thread must still reach the host. The
    // index returns to -1, which matches no parameter.
    applyingThread.store (std::this_thread::get_id());
    applyingIndex.store (param->getParameterIndex());
    param->setValueNotifyingHost (value);
    applyingIndex.store (-1);
}

// Empties the queue even when there is nowhere to send the events; they are then dropped instead
// of turning up later as stale changes.
void Plugin::drainParamEvents (const clap_output_events* out) noexcept
{
    ParamEvent e;
    while (outgoing.pop (e))
    {
        if (out == nullptr || out->try_push == nullptr)
            continue;

        if (e.kind == ParamEvent::Kind::value)
        {
            clap_event_param_value ev {};
            ev.header.size = sizeof (ev);
            // The queue records no time, so events are placed at the block's start.
            ev.header.time = 0;
            ev.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
            ev.header.type = CLAP_EVENT_PARAM_VALUE;
            ev.header.flags = 0;
            ev.param_id = e.paramId;
            ev.cookie = nullptr;
            // In CLAP -1 is a wildcard: the value concerns the parameter as a whole, not one note,
            // port, channel or key.
            ev.note_id = -1;
            ev.port_index = -1;
            ev.channel = -1;
            ev.key = -1;
            ev.value = e.value;
            out->try_push (out, &ev.header);
        }
        else
        {
            clap_event_param_gesture ev {};
            ev.header.size = sizeof (ev);
            ev.header.time = 0;
            ev.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
            ev.header.type = e.kind == ParamEvent::Kind::gestureBegin ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                                                       : CLAP_EVENT_PARAM_GESTURE_END;
            ev.header.flags = 0;
            ev.param_id = e.paramId;
            out->try_push (out, &ev.header);
        }
    }
}

void Plugin::processWithEvents (float* const* channels, uint32_t frames, const clap_input_events* in, uint32_t numEvents)
{
    // The processor reads its parameters once per chunk, at the chunk's start. An event takes
    // effect at the first chunk start at or after its time: the block is cut there and the
    // event applied before the rest. (A chunk that began before the event's time, possibly in
    // an earlier block, has read its parameters already; so the rule gives the same chunk
    // whatever the host's block size.)
    auto& orbaneProcessor = static_cast<OrbaneAudioProcessor&> (*processor);
    const auto chunk = (uint32_t) orbane::Balancer::kChunk;
    // Read once, before any audio runs: the phase belongs to the block's first sample, and all
    // positions below count from there.
    const auto phase = (uint32_t) orbaneProcessor.balancer().samplesIntoChunk();
    // Rounds t up to the next chunk start. If chunk were 64 and phase 10, t = 0 would give 54, t =
    // 54 would stay 54, and t = 55 would give 118. The outer modulo keeps a time already on a
    // boundary from moving a whole chunk on.
    auto chunkStartFrom = [&] (uint32_t t) { return t + (chunk - (phase + t) % chunk) % chunk; };

    uint32_t done = 0, next = 0;
    while (done < frames)
    {
        // Events whose chunk starts here apply now.
        for (; next < numEvents; ++next)
        {
            const auto* h = in->get (in, next);
            if (h == nullptr)
                continue;
            // Stopping at the first event that is not due relies on the list being in time order,
            // as CLAP requires. Events at or past the block's end are left to process().
            if (h->time >= frames || chunkStartFrom (h->time) > done)
                break;
            applyParamEvent (h);
        }

        // The pending event's chunk starts after done, otherwise the loop above would have applied
        // it. So end is greater than done and each pass makes progress.
        uint32_t end = frames;
        if (next < numEvents)
            if (const auto* h = in->get (in, next); h != nullptr && h->time < frames)
                end = std::min (frames, chunkStartFrom (h->time));

        // The pieces point into the caller's channels, so no audio is copied and the result lands
        // in place.
        float* piece[2] = { channels[0] + done, channels[1] + done };
        juce::AudioBuffer<float> buffer (piece, 2, (int) (end - done));
        processor->processBlock (buffer, midi);
        done = end;
    }

    // Events whose chunk starts at or after the block's end wait for it.
    for (; next < numEvents; ++next)
        if (const auto* h = in->get (in, next); h != nullptr && h->time < frames)
            applyParamEvent (h);
}

// Order matters: the transport is updated first, then audio runs with the events inside the block,
// then later events apply, and the outgoing queue is drained last so that changes made during the
// block leave with it.
clap_process_status Plugin::process (const clap_process* pr)
{
    if (pr == nullptr || ! active)
        return CLAP_PROCESS_ERROR;

    const uint32_t frames = pr->frames_count;
    const clap_input_events* in = pr->in_events;
    // Zero when there is no usable list, which is what keeps the later in->get() calls from
    // dereferencing null.
    const uint32_t numEvents = (in != nullptr && in->size != nullptr) ? in->size (in) : 0;

    if (frames > maxFramesCount)
    {
        // More than the host announced at activation: nothing was prepared for it, so the
        // outputs are silenced rather than left holding whatever the buffers held before.
        for (uint32_t i = 0; i < numEvents; ++i)
            if (const auto* h = in->get (in, i); h != nullptr && h->time < frames)
                applyParamEvent (h);
        const auto* outBuf = pr->audio_outputs_count > 0 ? &pr->audio_outputs[0] : nullptr;
        if (outBuf != nullptr && outBuf->data32 != nullptr)
            for (uint32_t c = 0; c < outBuf->channel_count; ++c)
                if (outBuf->data32[c] != nullptr)
                    std::memset (outBuf->data32[c], 0, sizeof (float) * frames);
        drainParamEvents (pr->out_events);
        return CLAP_PROCESS_ERROR;
    }

    // The transport at the block's start; when it starts playing, the engine starts over before
    // the block (so the chunks the events are placed in count from there).
    if (pr->transport != nullptr)
        playHead.setPlaying ((pr->transport->flags & CLAP_TRANSPORT_IS_PLAYING) != 0);
    else
        playHead.forget();
    auto& orbaneProcessor = static_cast<OrbaneAudioProcessor&> (*processor);
    // Has to follow the playHead update, which it depends on, and precede processWithEvents(),
    // which reads the position within the chunk.
    orbaneProcessor.followTransport();

    if (frames > 0)
    {
        const auto* inBuf = pr->audio_inputs_count > 0 ? &pr->audio_inputs[0] : nullptr;
        auto* outBuf = pr->audio_outputs_count > 0 ? &pr->audio_outputs[0] : nullptr;
        // A buffer without 32-bit data counts as having no channels, so missing input becomes
        // silence and missing output takes the scratch path.
        const uint32_t inChannels = (inBuf != nullptr && inBuf->data32 != nullptr) ? inBuf->channel_count : 0;
        const uint32_t outChannels = (outBuf != nullptr && outBuf->data32 != nullptr) ? outBuf->channel_count : 0;

        if (outChannels >= 2)
        {
            // In place on the host's output channels.
            for (uint32_t c = 0; c < 2; ++c)
            {
                float* dst = outBuf->data32[c];
                // A mono input feeds both sides: for c = 1, min (1, 0) picks channel 0. The test
                // for zero channels comes first because inChannels - 1 would wrap around. Hosts
                // may pass the same buffer for input and output, and then the copy is skipped.
                const float* src = inChannels > 0 ? inBuf->data32[std::min (c, inChannels - 1)] : nullptr;
                if (src == nullptr)
                    std::memset (dst, 0, sizeof (float) * frames);
                else if (src != dst)
                    std::memcpy (dst, src, sizeof (float) * frames);
            }
            processWithEvents (outBuf->data32, frames, in, numEvents);
        }
        else
        {
            // A host that did not follow the stereo ports: work on our own scratch channels.
            for (int c = 0; c < 2; ++c)
            {
                float* dst = scratch.getWritePointer (c);
                const float* src = inChannels > 0 ? inBuf->data32[std::min ((uint32_t) c, inChannels - 1)] : nullptr;
                if (src == nullptr)
                    std::memset (dst, 0, sizeof (float) * frames);
                else
                    std::memcpy (dst, src, sizeof (float) * frames);
            }
            processWithEvents (scratch.getArrayOfWritePointers(), frames, in, numEvents);
            // At most one channel gets here, so a mono host receives the left side. Without
            // outputs the processor has still run and its state has moved on.
            for (uint32_t c = 0; c < outChannels; ++c)
                std::memcpy (outBuf->data32[c], scratch.getReadPointer ((int) c), sizeof (float) * frames);
        }
        // Discards anything the processor wrote, so it does not come back as input in the next
        // block.
        midi.clear();
    }

    // Changes timed at or after the block's end apply after it.
    for (uint32_t i = 0; i < numEvents; ++i)
    {
        const auto* h = in->get (in, i);
        if (h != nullptr && h->time >= frames)
            applyParamEvent (h);
    }

    drainParamEvents (pr->out_events);
    return CLAP_PROCESS_CONTINUE;
}

// Takes parameter changes in and out without audio. Event times have no meaning here, so the
// events apply at once in list order.
void Plugin::paramsFlush (const clap_input_events* in, const clap_output_events* out)
{
    const uint32_t numEvents = (in != nullptr && in->size != nullptr) ? in->size (in) : 0;
    for (uint32_t i = 0; i < numEvents; ++i)
        applyParamEvent (in->get (in, i));

    drainParamEvents (out);
}

const void* Plugin::getExtension (const char* id) const
{
    if (id == nullptr)
        return nullptr;

    struct Entry
    {
        const char* id;
        const void* ext;
    };
    // Built once and shared by all instances, as the entries are static members. The two
    // compatibility ids lead to the same structs as their current names, so a host may ask for
    // either.
    static const Entry table[] = {
        { CLAP_EXT_AUDIO_PORTS, &audioPorts },
        { CLAP_EXT_NOTE_PORTS, &notePorts },
        { CLAP_EXT_NOTE_NAME, &noteName },
        { CLAP_EXT_PARAMS, &params },
        { CLAP_EXT_LATENCY, &latency },
        { CLAP_EXT_TAIL, &tail },
        { CLAP_EXT_RENDER, &render },
        { CLAP_EXT_STATE, &state },
        { CLAP_EXT_GUI, &gui },
        { CLAP_EXT_TIMER_SUPPORT, &timerSupport },
        { CLAP_EXT_POSIX_FD_SUPPORT, &posixFdSupport },
        { CLAP_EXT_TRACK_INFO, &trackInfo },
        { CLAP_EXT_TRACK_INFO_COMPAT, &trackInfo },
        { CLAP_EXT_PRESET_LOAD, &presetLoad },
        { CLAP_EXT_PRESET_LOAD_COMPAT, &presetLoad },
    };

    for (const auto& e : table)
        if (std::strcmp (e.id, id) == 0)
            return e.ext;
#if ORBANE_TEST_HOOKS
    if (std::strcmp (id, kOrbaneTestLearnExtension) == 0)
        return &testLearn;
#endif
    return nullptr;
}

//==============================================================================
void Plugin::queueParamEvent (ParamEvent::Kind kind, int index, double value) noexcept
{
    // Protects the lookup below from an index outside paramSlots.
    if (index < 0 || index >= (int) paramSlots.size())
        return;

    ParamEvent e;
    e.kind = kind;
    e.paramId = paramSlots[(size_t) index].id;
    e.value = value;
    outgoing.push (e);

    // Outside processing the host delivers the events through flush().
    if (! processing.load() && hostParams != nullptr && hostParams->request_flush != nullptr
        && juce::MessageManager::existsAndIsCurrentThread())
        hostParams->request_flush (host);
}

void Plugin::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue)
{
    if (applyingIndex.load() == index && applyingThread.load() == std::this_thread::get_id())
        return; // the host's own change: not echoed back

    if (stateLoadThread.load() == std::this_thread::get_id())
        return; // part of a state load, announced by one rescan when it ends

    // newValue is already normalised, the same 0...1 range paramsGetInfo() announces, so it needs
    // no conversion.
    queueParamEvent (ParamEvent::Kind::value, index, (double) newValue);
}

void Plugin::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    // The 0.0 is a filler: drainParamEvents() writes no value into gesture events.
    queueParamEvent (ParamEvent::Kind::gestureBegin, index, 0.0);
}

void Plugin::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    queueParamEvent (ParamEvent::Kind::gestureEnd, index, 0.0);
}

void Plugin::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // May run on the audio thread (the processor sets its latency inside processBlock):
    // only flags here, the host calls follow on the main thread.
    bool any = false;
    // Ignored during activate(), which compares the latency itself once the processor is prepared.
    if (details.latencyChanged && ! activating.load())
    {
        latencyDirty.store (true);
        any = true;
    }
    if (details.parameterInfoChanged)
    {
        paramInfoDirty.store (true);
        any = true;
    }
    if (details.programChanged)
    {
        programDirty.store (true);
        any = true;
    }
    if (details.nonParameterStateChanged)
    {
        stateDirty.store (true);
        any = true;
    }

    if (any && host != nullptr && host->request_callback != nullptr)
        host->request_callback (host);
}

// Handles what audioProcessorChanged() flagged. Each exchange clears its flag before acting, so a
// change raised meanwhile sets it again and is picked up by the next callback.
void Plugin::onMainThread()
{
    if (latencyDirty.exchange (false))
    {
        const auto current = (uint32_t) std::max (0, processor->getLatencySamples());
        // If 256 was reported and the processor now says 512, a restart is requested; the
        // following activate() announces 512 and stores it. While inactive nothing is needed,
        // because the next activate() makes the same comparison.
        if (active && current != reportedLatency)
        {
            latencyRestartPending = true;
            if (host != nullptr && host->request_restart != nullptr)
                host->request_restart (host);
        }
    }

    if (paramInfoDirty.exchange (false) && hostParams != nullptr)
        hostParams->rescan (host, active ? (CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_TEXT | CLAP_PARAM_RESCAN_INFO)
                                         : CLAP_PARAM_RESCAN_ALL);

    if (programDirty.exchange (false) && hostParams != nullptr)
        hostParams->rescan (host, CLAP_PARAM_RESCAN_VALUES);

    if (stateDirty.exchange (false) && hostState != nullptr)
        hostState->mark_dirty (host);

    if (fdsDirty.exchange (false))
        syncFdsWithHost();
}
} // namespace orbane::clap
