// The LV2 plug-in: one instance owns one processor. Audio and latency are ports; each parameter
// is an input control port carrying its plain value, so any LV2 host, even one without URID
// mapping, can run and automate it. The processor's state blob is saved through the LV2 state
// interface when the host maps URIDs.

#include "Lv2Ports.h"
#include "PluginProcessor.h"
#include "../TransportPlayHead.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/atom/atom.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <memory>
#include <vector>

// Returns a new processor that the caller owns; Instance keeps it in a unique_ptr.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace orbane::lv2
{
namespace
{
// Block limit when the host gives no usable maxBlockLength option; run cuts anything longer into
// pieces.
constexpr int kDefaultMaxBlock = 4096;
// Caps the host's own figure, so an extreme option value cannot make scratch arbitrarily large.
constexpr int kLargestMaxBlock = 65536;

// A null array means no features, and a null entry ends the list. A feature that carries no data
// also gives nullptr, so the result cannot tell such a feature from an absent one.
const void* findFeature (const LV2_Feature* const* features, const char* uri)
{
    if (features != nullptr)
        for (auto* const* f = features; *f != nullptr; ++f)
            if (std::strcmp ((*f)->URI, uri) == 0)
                return (*f)->data;
    return nullptr;
}

class Instance
{
public:
    Instance (double rate, const LV2_Feature* const* features)
        : processor (createPluginFilter()), sampleRate (rate)
    {
        map = static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map));

        if (map != nullptr)
        {
            stateKey = map->map (map->handle, (juce::String (ORBANE_LV2_URI) + stateKeySuffix()).toRawUTF8());
            chunkType = map->map (map->handle, LV2_ATOM__Chunk);
            atomObject = map->map (map->handle, LV2_ATOM__Object);
            atomBlank = map->map (map->handle, LV2_ATOM__Blank);
            atomFloat = map->map (map->handle, LV2_ATOM__Float);
            atomDouble = map->map (map->handle, LV2_ATOM__Double);
            timePosition = map->map (map->handle, LV2_TIME__Position);
            timeSpeed = map->map (map->handle, LV2_TIME__speed);

            // A host that bounds its blocks says how long they may be.
            if (auto* options = static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options)))
            {
                const auto maxKey = map->map (map->handle, LV2_BUF_SIZE__maxBlockLength);
                const auto intType = map->map (map->handle, LV2_ATOM__Int);

                for (auto* o = options; o->key != 0; ++o)
                    if (o->key == maxKey && o->type == intType && o->size == sizeof (int32_t) && o->value != nullptr)
                        maxBlock = juce::jlimit (1, kLargestMaxBlock, *static_cast<const int32_t*> (o->value));
            }
        }

        for (auto* p : processor->getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            parameters.push_back (ranged);
            // The port default is the parameter default, so a host that leaves a port at its
            // default changes nothing.
            lastPortValue.push_back (ranged != nullptr ? ranged->convertFrom0to1 (ranged->getDefaultValue()) : 0.0f);
        }
        controlPorts.assign (parameters.size(), nullptr);

        processor->setPlayConfigDetails (2, 2, sampleRate, maxBlock);
        processor->setPlayHead (&playHead);
        scratch.setSize (2, maxBlock);
    }

    void connect (uint32_t port, void* data)
    {
        switch (port)
        {
            case kAudioInL: inputs[0] = static_cast<const float*> (data); return;
            case kAudioInR: inputs[1] = static_cast<const float*> (data); return;
            case kAudioOutL: outputs[0] = static_cast<float*> (data); return;
            case kAudioOutR: outputs[1] = static_cast<float*> (data); return;
            case kLatency: latencyPort = static_cast<float*> (data); return;
            default: break;
        }

        const auto index = (size_t) (port - kFirstParameter);
        if (port >= kFirstParameter && index < controlPorts.size())
            controlPorts[index] = static_cast<const float*> (data);
        else if (port >= kFirstParameter && index == controlPorts.size())
            transportPort = static_cast<const LV2_Atom_Sequence*> (data); // after the parameters
        else if (port >= kFirstParameter && index == controlPorts.size() + 1)
            freeWheelPort = static_cast<const float*> (data); // after the transport
    }

    void activate()
    {
        // The latency is read after prepareToPlay, since preparing may change it.
        processor->setRateAndBufferSizeDetails (sampleRate, maxBlock);
        processor->prepareToPlay (sampleRate, maxBlock);
        writeLatency();
    }

    void deactivate() { processor->releaseResources(); }

    void run (uint32_t frames)
    {
        applyControlPorts();
        followTransport();
        // A host that renders faster than real time (an export) says so on the free-wheeling
        // port; the processor then waits for work it would otherwise hand to a worker.
        if (freeWheelPort != nullptr)
            processor->setNonRealtime (*freeWheelPort > 0.5f);

        juce::ScopedNoDenormals noDenormals;
        juce::MidiBuffer midi;

        for (uint32_t done = 0; done < frames;)
        {
            const auto n = (int) std::min<uint32_t> (frames - done, (uint32_t) maxBlock);

            // Inputs are copied first: a host may hand the same buffer as input and output.
            for (int ch = 0; ch < 2; ++ch)
            {
                if (inputs[ch] != nullptr)
                    juce::FloatVectorOperations::copy (scratch.getWritePointer (ch), inputs[ch] + done, n);
                else
                    juce::FloatVectorOperations::clear (scratch.getWritePointer (ch), n);
            }

            float* channels[2] = { scratch.getWritePointer (0), scratch.getWritePointer (1) };
            juce::AudioBuffer<float> block (channels, 2, n);
            processor->processBlock (block, midi);

            for (int ch = 0; ch < 2; ++ch)
                if (outputs[ch] != nullptr)
                    juce::FloatVectorOperations::copy (outputs[ch] + done, scratch.getReadPointer (ch), n);

            done += (uint32_t) n;
        }

        writeLatency();
    }

    LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle)
    {
        if (map == nullptr)
            return LV2_STATE_ERR_NO_FEATURE;

        juce::MemoryBlock blob;
        processor->getStateInformation (blob);
        return store (handle, stateKey, blob.getData(), blob.getSize(), chunkType,
                      LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    }

    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
    {
        if (map == nullptr)
            return LV2_STATE_ERR_NO_FEATURE;

        size_t size = 0;
        uint32_t type = 0, flags = 0;
        const void* data = retrieve (handle, stateKey, &size, &type, &flags);

        if (data == nullptr || size == 0)
            return LV2_STATE_ERR_NO_PROPERTY;
        // restoreState takes its size as int, so a larger one is refused before the cast could
        // change it.
        if (type != chunkType || size > (size_t) std::numeric_limits<int>::max())
            return LV2_STATE_ERR_BAD_TYPE;

        // A blob that is not one of ours changes nothing and is reported as such.
        auto* orbane = dynamic_cast<OrbaneAudioProcessor*> (processor.get());
        if (orbane == nullptr || ! orbane->restoreState (data, (int) size))
            return LV2_STATE_ERR_UNKNOWN;
        return LV2_STATE_SUCCESS;
    }

private:
    // A port is applied when its value changes from one run to the next, so a state restored
    // between runs is not overwritten by ports the host left as they were.
    void applyControlPorts()
    {
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            const auto* port = controlPorts[i];
            auto* param = parameters[i];
            if (port == nullptr || param == nullptr)
                continue;

            // Say the port rests at -24 and a restored state sets the parameter to -50: the port
            // equals lastPortValue, so -50 stays until the host moves the port. NaN has to be
            // filtered out separately, because it compares unequal even to itself and would look
            // like a change on every run.
            const float value = *port;
            if (! std::isfinite (value) || value == lastPortValue[i])
                continue;

            lastPortValue[i] = value;
            // Ports carry plain values, while the parameter holds 0...1. When it already has the
            // value, no notification goes out.
            const auto normalised = param->convertTo0to1 (value);
            if (param->getValue() != normalised)
                param->setValueNotifyingHost (normalised);
        }
    }

    // The host's transport, from the speed of the time:Position objects on the transport port
    // (sent when the transport changes): playing while it is not 0. The last one of the run
    // counts, from the run's start; without any, the state stays as it was.
    void followTransport()
    {
        if (transportPort == nullptr || map == nullptr)
            return;

        // Events and properties are each padded to 8 bytes.
        auto padded = [] (uint32_t size) { return (size + 7u) & ~7u; };
        const auto* bytes = reinterpret_cast<const uint8_t*> (transportPort);
        const uint32_t end = (uint32_t) sizeof (LV2_Atom) + transportPort->atom.size;
        for (uint32_t at = (uint32_t) sizeof (LV2_Atom_Sequence); at + sizeof (LV2_Atom_Event) <= end;)
        {
            const auto* ev = reinterpret_cast<const LV2_Atom_Event*> (bytes + at);
            at += padded ((uint32_t) sizeof (LV2_Atom_Event) + ev->body.size);
            if ((ev->body.type != atomObject && ev->body.type != atomBlank) || ev->body.size < sizeof (LV2_Atom_Object_Body))
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&ev->body);
            if (object->body.otype != timePosition)
                continue;

            const auto* body = reinterpret_cast<const uint8_t*> (&object->body);
            for (uint32_t p = (uint32_t) sizeof (LV2_Atom_Object_Body); p + sizeof (LV2_Atom_Property_Body) <= object->atom.size;)
            {
                const auto* prop = reinterpret_cast<const LV2_Atom_Property_Body*> (body + p);
                p += padded ((uint32_t) sizeof (LV2_Atom_Property_Body) + prop->value.size);
                if (prop->key != timeSpeed)
                    continue;
                if (prop->value.type == atomFloat && prop->value.size >= sizeof (float))
                    playHead.setPlaying (reinterpret_cast<const LV2_Atom_Float*> (&prop->value)->body != 0.0f);
                else if (prop->value.type == atomDouble && prop->value.size >= sizeof (double))
                    playHead.setPlaying (reinterpret_cast<const LV2_Atom_Double*> (&prop->value)->body != 0.0);
            }
        }
    }

    void writeLatency()
    {
        if (latencyPort != nullptr)
            *latencyPort = (float) processor->getLatencySamples();
    }

    std::unique_ptr<juce::AudioProcessor> processor;
    double sampleRate;
    int maxBlock = kDefaultMaxBlock;

    const LV2_URID_Map* map = nullptr;
    LV2_URID stateKey = 0, chunkType = 0;
    LV2_URID atomObject = 0, atomBlank = 0, atomFloat = 0, atomDouble = 0, timePosition = 0, timeSpeed = 0;
    const LV2_Atom_Sequence* transportPort = nullptr;
    const float* freeWheelPort = nullptr;
    orbane::TransportPlayHead playHead;

    const float* inputs[2] {};
    float* outputs[2] {};
    float* latencyPort = nullptr;
    std::vector<const float*> controlPorts;
    std::vector<juce::RangedAudioParameter*> parameters;
    std::vector<float> lastPortValue;

    // Sized once in the constructor, so run needs no allocation for it. Its length must stay at
    // least maxBlock.
    juce::AudioBuffer<float> scratch;
};

// The handle must be the pointer that instantiate returned, as the cast checks nothing.
Instance* from (LV2_Handle h) { return static_cast<Instance*> (h); }

LV2_State_Status stateSave (LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle,
                            uint32_t, const LV2_Feature* const*)
{
    return from (h)->save (store, handle);
}

LV2_State_Status stateRestore (LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                               uint32_t, const LV2_Feature* const*)
{
    return from (h)->restore (retrieve, handle);
}

const LV2_State_Interface stateInterface { stateSave, stateRestore };

// The entries are positional: after the URI come instantiate, connect_port, activate, run,
// deactivate, cleanup and extension_data. Deactivate leaves the instance usable for another
// activate; cleanup deletes it.
const LV2_Descriptor descriptor {
    ORBANE_LV2_URI,
    [] (const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) -> LV2_Handle
    {
        // Written as a negation so that NaN is refused along with zero and negative rates; a test
        // for rate <= 0.0 would let NaN through.
        if (! (rate > 0.0))
            return nullptr;
        return new Instance (rate, features);
    },
    [] (LV2_Handle h, uint32_t port, void* data) { from (h)->connect (port, data); },
    [] (LV2_Handle h) { from (h)->activate(); },
    [] (LV2_Handle h, uint32_t frames) { from (h)->run (frames); },
    [] (LV2_Handle h) { from (h)->deactivate(); },
    [] (LV2_Handle h) { delete from (h); },
    [] (const char* uri) -> const void*
    {
        if (std::strcmp (uri, LV2_STATE__interface) == 0)
            return &stateInterface;
        return nullptr;
    }
};
} // namespace
} // namespace orbane::lv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    // Hosts count the index up from 0 until they get nullptr, so this announces one plug-in.
    return index == 0 ? &orbane::lv2::descriptor : nullptr;
}
