/*
 * Hosts one CLAP plug-in instance from opening its library to closing it. load() comes first,
 * since the other calls go through the pointers it fills, and activate() must precede process().
 * The static callbacks at most note what the plug-in asks for, in flags and lists;
 * serviceMainThread() acts on these and has to be called regularly, while a restart is left to the
 * caller through takeRestartRequest().
 */
#include "RenderHost.h"

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <mutex>
#include <cmath>
#include <cstring>

namespace orbane::render
{
using orbane::tools::MemoryReadStream;
using orbane::tools::MemoryWriteStream;

namespace
{
// Several instances may render at once, each driven by a thread of its own (batch rendering).
// What CLAP reserves for the host's main thread (creation, activation, state, parameter flush,
// callbacks, timers) runs under this one lock, so that those calls never overlap; only process()
// runs concurrently.
std::recursive_mutex& mainThreadLock()
{
    // One mutex for the whole process, created on first use. It is recursive because locked
    // methods call each other: the destructor calls deactivate(), and listParams() calls
    // valueText().
    static std::recursive_mutex m;
    return m;
}
} // namespace

//==============================================================================
const clap_host_latency RenderHost::hostLatency { &RenderHost::latencyChanged };
const clap_host_params RenderHost::hostParams { &RenderHost::paramsRescan, &RenderHost::paramsClear, &RenderHost::paramsRequestFlush };
const clap_host_state RenderHost::hostState { &RenderHost::stateMarkDirty };
const clap_host_timer_support RenderHost::hostTimer { &RenderHost::timerRegister, &RenderHost::timerUnregister };
const clap_host_posix_fd_support RenderHost::hostFd { &RenderHost::fdRegister, &RenderHost::fdModify, &RenderHost::fdUnregister };

RenderHost::RenderHost()
{
    host.clap_version = CLAP_VERSION_INIT;
    // self() gets back from the C callbacks to this object through host_data, so the object must
    // stay at its address while the plug-in lives.
    host.host_data = this;
    host.name = "orbane-render";
    host.vendor = "Quillmoore";
    host.url = "";
    host.version = "1.2.2";
    host.get_extension = &RenderHost::hostGetExtension;
    host.request_restart = &RenderHost::hostRequestRestart;
    host.request_process = &RenderHost::hostRequestProcess;
    host.request_callback = &RenderHost::hostRequestCallback;
}

// Undoes load() in reverse, also after a load() that threw half-way, because each step is guarded
// by the pointer it needs. The library goes last, as the plug-in's code lives in it.
RenderHost::~RenderHost()
{
    const std::lock_guard<std::recursive_mutex> lock (mainThreadLock());
    if (plugin != nullptr)
    {
        if (active)
            deactivate();
        plugin->destroy (plugin);
        plugin = nullptr;
    }
    if (entry != nullptr)
        entry->deinit();
    if (library != nullptr)
        dlclose (library);
}

// Call it once per host, because it overwrites the pointers the destructor releases. When it
// throws, whatever was already obtained is left to the destructor.
void RenderHost::load (const std::string& path, const std::string& pluginId)
{
    const std::lock_guard<std::recursive_mutex> lock (mainThreadLock());
    // RTLD_NOW resolves functions here, so a missing symbol shows up as a load error and not in
    // the middle of a render.
    library = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        // Read once into a variable, because dlerror() clears the message it returns.
        const char* err = dlerror();
        throw Failure ("cannot load plug-in '" + path + "': " + (err != nullptr ? err : "unknown error"));
    }

    entry = static_cast<const clap_plugin_entry*> (dlsym (library, "clap_entry"));
    if (entry == nullptr)
        throw Failure ("'" + path + "' is not a CLAP plug-in (no clap_entry)");
    if (! clap_version_is_compatible (entry->clap_version))
    {
        // init() has not run, so entry is cleared to keep the destructor from calling deinit().
        entry = nullptr;
        throw Failure ("'" + path + "' uses an incompatible CLAP version");
    }
    if (! entry->init (path.c_str()))
    {
        entry = nullptr;
        throw Failure ("plug-in '" + path + "' failed to initialise its library");
    }

    const auto* factory = static_cast<const clap_plugin_factory*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    if (factory == nullptr || factory->get_plugin_count (factory) == 0)
        throw Failure ("'" + path + "' offers no plug-in");

    const clap_plugin_descriptor* desc = nullptr;
    for (uint32_t i = 0; i < factory->get_plugin_count (factory); ++i)
    {
        const auto* d = factory->get_plugin_descriptor (factory, i);
        // An empty pluginId takes the first descriptor; otherwise the ids must match exactly.
        if (d != nullptr && (pluginId.empty() || pluginId == d->id))
        {
            desc = d;
            break;
        }
    }
    if (desc == nullptr)
        throw Failure ("'" + path + "' has no plug-in with id '" + pluginId + "'");

    plugin = factory->create_plugin (factory, &host, desc->id);
    if (plugin == nullptr)
        throw Failure ("plug-in '" + std::string (desc->id) + "' could not be created");
    // If init() refuses, plugin stays set, so the destructor still destroys the instance.
    if (! plugin->init (plugin))
        throw Failure ("plug-in '" + std::string (desc->id) + "' failed to initialise");
    initialised = true;

    // CLAP forbids extension queries before init(), so they come after it. The methods below that
    // use these pointers test them for null.
    auto ext = [this] (const char* id) { return plugin->get_extension (plugin, id); };
    params = static_cast<const clap_plugin_params*> (ext (CLAP_EXT_PARAMS));
    audioPorts = static_cast<const clap_plugin_audio_ports*> (ext (CLAP_EXT_AUDIO_PORTS));
    latency = static_cast<const clap_plugin_latency*> (ext (CLAP_EXT_LATENCY));
    state = static_cast<const clap_plugin_state*> (ext (CLAP_EXT_STATE));
    render = static_cast<const clap_plugin_render*> (ext (CLAP_EXT_RENDER));
    timerSupport = static_cast<const clap_plugin_timer_support*> (ext (CLAP_EXT_TIMER_SUPPORT));
    fdSupport = static_cast<const clap_plugin_posix_fd_support*> (ext (CLAP_EXT_POSIX_FD_SUPPORT));
}

//==============================================================================
std::vector<ParamInfo> RenderHost::listParams() const
{
    const std::lock_guard<std::recursive_mutex> lock (mainThreadLock());
    std::vector<ParamInfo> all;
    if (params == nullptr)
        return all;
    const uint32_t n = params->count (plugin);
    for (uint32_t i = 0; i < n; ++i)
    {
        ParamInfo p;
        if (! params->get_info (plugin, i, &p.info))
            continue;
        // The plug-in fills this fixed array; the terminator makes sure that it ends.
        p.info.name[sizeof (p.info.name) - 1] = 0;
        p.defaultText = valueText (p.info.id, p.info.default_value);
        p.minText = valueText (p.info.id, p.info.min_value);
        p.maxText = valueText (p.info.id, p.info.max_value);
        all.push_back (p);
    }
    return all;
}

// The result points into `all`, so it is valid only while that vector stays alive and unchanged;
// null means no such id.
const ParamInfo* RenderHost::findParam (const std::vector<ParamInfo>& all, clap_id id) const
{
    for (const auto& p : all)
        if (p.info.id == id)
            return &p;
    return nullptr;
}

std::string RenderHost::valueText (clap_id id, double normalised) const
{
    const std::lock_guard<std::recursive_mutex> lock (mainThreadLock());
    char buf[256] = {};
    // A missing params extension and a refused conversion both give an empty string.
    if (params == nullptr || ! params->value_to_text (plugin, id, normalised, buf, sizeof (buf)))
        return {};
    buf[sizeof (buf) - 1] = 0;
    return buf;
}

bool RenderHost::textToValue (clap_id id, const std::string& text, double& normalised) const
{
    const std::lock_guard<std::recursive_mutex> lock (mainThreadLock());
    return params != nullptr && params->text_to_value (plugin, id, text.c_str(), &normalised);
}

bool RenderHost::getValue (clap_id id, double& normalised) const
{
    const std::lock_guard<std::recursive_mutex> lock (mainThreadLock());
    return params != nullptr && params->get_value (plugin, id, &normalised);
}

// Sends the events outside process(). Without a params extension or without events it does
// nothing, and a pending flush request stays pending. What the plug-in reports back is dropped
// with `out`.
void RenderHost::setParamsNow (const InputEvents& events)
{
    const std::lock_guard<std::recursive_mutex> lock (mainThreadLock());
    if (params == nullptr || events.empty())
        return;
    OutputEvents out;
    params->flush (plugin, events.list(), out.list());
    // This flush also answers an earlier request, so serviceMainThread() need not send an empty
    // one.
    flushRequested = false;
}

void RenderHost::loadState (const std::vector<char>& bytes)
{
    const std::lock_guard<std::recursive_mutex> lock (mainThreadLock());
    if (state == nullptr)
        throw Failure ("the plug-in does not load state");
    MemoryReadStream stream (bytes);
    if (! state->load (plugin, stream.stream()))
        throw Failure ("the plug-in rejected the state file");
}

std::vector<char> RenderHost::saveState() const
{
    const std::lock_guard<std::recursive_mutex> lock (mainThreadLock());
    if (state == nullptr)
        throw Failure ("the plug-in does not save state");
    MemoryWriteStream stream;
    if (! state->save (plugin, stream.stream()))
        throw Failure ("the plug-in failed to save its state");
    return stream.bytes;
}

//==============================================================================
void RenderHost::activate (double sampleRate, uint32_t maxFrames)
{
    const std::lock_guard<std::recursive_mutex> lock (mainThreadLock());
    // Blocks passed to process() must then hold 1 to maxFrames frames.
    if (! plugin->activate (plugin, sampleRate, 1, maxFrames))
        throw Failure ("the plug-in refused to activate at " + std::to_string ((int) sampleRate) + " Hz");
    // Set before start_processing(), so that after a refusal there the destructor still
    // deactivates the plug-in.
    active = true;
    if (! plugin->start_processing (plugin))
        throw Failure ("the plug-in refused to start processing");
    processing = true;
}

// Stops processing before deactivating, as CLAP requires. The flags skip whatever was not started,
// so a second call does nothing. steadyTime is kept.
void RenderHost::deactivate()
{
    const std::lock_guard<std::recursive_mutex> lock (mainThreadLock());
    if (processing)
        plugin->stop_processing (plugin);
    processing = false;
    if (active)
        plugin->deactivate (plugin);
    active = false;
}

uint32_t RenderHost::currentLatency() const
{
    const std::lock_guard<std::recursive_mutex> lock (mainThreadLock());
    // Without the extension the latency counts as 0.
    return latency != nullptr ? latency->get (plugin) : 0;
}

// Takes no lock, so several hosts can render at once. `channels` must hold two pointers to at
// least `frames` samples each, which the output overwrites.
clap_process_status RenderHost::process (float* const* channels, uint32_t frames, const InputEvents& events)
{
    clap_audio_buffer in {};
    in.data32 = const_cast<float**> (channels);
    in.channel_count = 2;
    clap_audio_buffer out = in; // in place

    OutputEvents outEvents;
    clap_process pr {};
    pr.steady_time = steadyTime;
    pr.frames_count = frames;
    pr.transport = nullptr;
    pr.audio_inputs = &in;
    pr.audio_outputs = &out;
    pr.audio_inputs_count = 1;
    pr.audio_outputs_count = 1;
    pr.in_events = events.list();
    pr.out_events = outEvents.list();

    const auto status = plugin->process (plugin, &pr);
    // Counts on from block to block, and across a reactivation too: blocks of 512 start at 0, 512,
    // 1024.
    steadyTime += frames;
    return status;
}

void RenderHost::serviceMainThread()
{
    const std::lock_guard<std::recursive_mutex> lock (mainThreadLock());
    // Cleared before the call, so a new request made from within on_main_thread() is kept for the
    // next round.
    if (callbackRequested.exchange (false))
        plugin->on_main_thread (plugin);

    if (timerSupport != nullptr && ! timers.empty())
    {
        const auto now = std::chrono::steady_clock::now();
        for (auto& t : timers)
        {
            if (now >= t.due)
            {
                // Counted from now, not from the old due time, so a late round does not tick
                // several times to catch up: a 30 ms timer served 100 ms late ticks once and is
                // due again 30 ms later.
                t.due = now + std::chrono::milliseconds (t.periodMs);
                timerSupport->on_timer (plugin, t.id);
            }
        }
    }

    if (fdSupport != nullptr && ! fds.empty())
    {
        std::vector<pollfd> pfds;
        // Translates CLAP's flags to those of poll(). The loop below runs over this copy, so a
        // handler may register or unregister descriptors meanwhile.
        for (const auto& f : fds)
            pfds.push_back ({ f.fd, (short) (((f.flags & CLAP_POSIX_FD_READ) ? POLLIN : 0) | ((f.flags & CLAP_POSIX_FD_WRITE) ? POLLOUT : 0)), 0 });
        // A timeout of 0 looks without waiting, so rendering is not held up; a failed poll()
        // counts as nothing ready.
        if (poll (pfds.data(), pfds.size(), 0) > 0)
            for (const auto& p : pfds)
                if (p.revents != 0)
                {
                    clap_posix_fd_flags_t flags = 0;
                    if (p.revents & POLLIN) flags |= CLAP_POSIX_FD_READ;
                    if (p.revents & POLLOUT) flags |= CLAP_POSIX_FD_WRITE;
                    if (p.revents & (POLLERR | POLLHUP)) flags |= CLAP_POSIX_FD_ERROR;
                    fdSupport->on_fd (plugin, p.fd, flags);
                }
    }

    // The request is cleared even while active, when process() is what exchanges parameter events.
    // While inactive, an empty flush gives the plug-in its turn, and its output is dropped.
    if (flushRequested.exchange (false) && ! active && params != nullptr)
    {
        InputEvents none;
        OutputEvents out;
        params->flush (plugin, none.list(), out.list());
    }
}

// Reading clears the flag, so several requests in between count as one. Restarting, by
// deactivate() and activate(), is up to the caller.
bool RenderHost::takeRestartRequest()
{
    return restartRequested.exchange (false);
}

//==============================================================================
const void* RenderHost::hostGetExtension (const clap_host*, const char* id)
{
    if (id == nullptr)
        return nullptr;
    if (std::strcmp (id, CLAP_EXT_LATENCY) == 0)
        return &hostLatency;
    if (std::strcmp (id, CLAP_EXT_PARAMS) == 0)
        return &hostParams;
    if (std::strcmp (id, CLAP_EXT_STATE) == 0)
        return &hostState;
    if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0)
        return &hostTimer;
    if (std::strcmp (id, CLAP_EXT_POSIX_FD_SUPPORT) == 0)
        return &hostFd;
    return nullptr;
}

void RenderHost::hostRequestRestart (const clap_host* h)
{
    auto& s = self (h);
    s.restartRequested = true;
    ++s.restartRequests;
}

void RenderHost::hostRequestProcess (const clap_host*) {}
// CLAP lets any thread ask for this, so it is only noted, and serviceMainThread() makes the call.
void RenderHost::hostRequestCallback (const clap_host* h) { self (h).callbackRequested = true; }
void RenderHost::latencyChanged (const clap_host*) {}
void RenderHost::paramsRescan (const clap_host*, clap_param_rescan_flags) {}
void RenderHost::paramsClear (const clap_host*, clap_id, clap_param_clear_flags) {}
void RenderHost::paramsRequestFlush (const clap_host* h) { self (h).flushRequested = true; }
void RenderHost::stateMarkDirty (const clap_host*) {}

bool RenderHost::timerRegister (const clap_host* h, uint32_t periodMs, clap_id* id)
{
    if (id == nullptr)
        return false;
    auto& s = self (h);
    const clap_id newId = s.nextTimerId++;
    // A period of 0 is stored as 1 ms, but its first tick is due at once.
    s.timers.push_back ({ newId, std::max<uint32_t> (periodMs, 1),
                          std::chrono::steady_clock::now() + std::chrono::milliseconds (periodMs) });
    *id = newId;
    return true;
}

bool RenderHost::timerUnregister (const clap_host* h, clap_id id)
{
    auto& t = self (h).timers;
    const auto before = t.size();
    t.erase (std::remove_if (t.begin(), t.end(), [id] (const Timer& x) { return x.id == id; }), t.end());
    return t.size() != before;
}

// Each descriptor has at most one entry; a second registration is refused, and fdModify() changes
// the flags.
bool RenderHost::fdRegister (const clap_host* h, int fd, clap_posix_fd_flags_t flags)
{
    auto& f = self (h).fds;
    for (const auto& x : f)
        if (x.fd == fd)
            return false;
    f.push_back ({ fd, flags });
    return true;
}

bool RenderHost::fdModify (const clap_host* h, int fd, clap_posix_fd_flags_t flags)
{
    for (auto& x : self (h).fds)
        if (x.fd == fd)
        {
            // Replaces the old flags, it does not add to them.
            x.flags = flags;
            return true;
        }
    return false;
}

// Only forgets the descriptor, without closing it. False means that it was not registered.
bool RenderHost::fdUnregister (const clap_host* h, int fd)
{
    auto& f = self (h).fds;
    const auto before = f.size();
    f.erase (std::remove_if (f.begin(), f.end(), [fd] (const Fd& x) { return x.fd == fd; }), f.end());
    return f.size() != before;
}
} // namespace orbane::render
