// State: the processor's own blob, passed through unchanged.

#include "ClapPlugin.h"
#include "PluginProcessor.h"
#include "processor/XmlGate.h"

namespace orbane::clap
{
bool Plugin::stateSave (const clap_ostream* stream)
{
    if (stream == nullptr || stream->write == nullptr)
        return false;

    const std::lock_guard<std::mutex> lock (stateLock);

    juce::MemoryBlock block;
    processor->getStateInformation (block);

    const auto* data = static_cast<const char*> (block.getData());
    const uint64_t size = block.getSize();
    uint64_t written = 0;
    while (written < size)
    {
        const int64_t n = stream->write (stream, data + written, size - written);
        if (n <= 0 || (uint64_t) n > size - written)
            return false; // a write error, or a stream that makes no progress
        written += (uint64_t) n;
    }
    return true;
}

bool Plugin::stateLoad (const clap_istream* stream)
{
    if (stream == nullptr || stream->read == nullptr)
        return false;

    const std::lock_guard<std::mutex> lock (stateLock);

    // No state of ours is anywhere near this size; a longer stream is refused unread.
    const size_t maxBlockSize = orbane::xml::Limits {}.maxBytes + 9;

    juce::MemoryBlock block;
    char chunk[4096];
    for (;;)
    {
        const int64_t n = stream->read (stream, chunk, sizeof (chunk));
        if (n < 0 || n > (int64_t) sizeof (chunk))
            return false;
        if (n == 0)
            break;
        block.append (chunk, (size_t) n);
        if (block.getSize() > maxBlockSize)
            return false;
    }

    if (block.getSize() == 0)
        return false;

    auto* orbane = dynamic_cast<OrbaneAudioProcessor*> (processor.get());
    if (orbane == nullptr)
        return false;

    // The host learns the new values from one rescan after the load, not from an echo per
    // parameter, which a host recording automation would take for the user's moves.
    stateLoadThread.store (std::this_thread::get_id());
    const bool loaded = orbane->restoreState (block.getData(), (int) block.getSize());
    stateLoadThread.store (std::thread::id());

    if (loaded && hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (host, CLAP_PARAM_RESCAN_VALUES);
    return loaded;
}

namespace
{
bool cbSave (const clap_plugin* p, const clap_ostream* s) { return Plugin::from (p)->stateSave (s); }
bool cbLoad (const clap_plugin* p, const clap_istream* s) { return Plugin::from (p)->stateLoad (s); }
} // namespace

const clap_plugin_state Plugin::state { cbSave, cbLoad };
} // namespace orbane::clap
