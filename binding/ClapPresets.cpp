// Factory presets through CLAP. The discovery provider declares one location of kind "plugin"
// (the presets are compiled into this file) and reports every preset with its name as the load
// key. Loading one builds the state blob the preset stands for and loads it like a host
// restoring a project, so hosts and the editor see the same thing as after a state load.

#include "ClapPresets.h"
#include "ClapPlugin.h"
#include "presets/FactoryPresetState.h"

#include <cstring>
#include <new>

namespace orbane::clap
{
namespace
{
// Serves CLAP presets in two separate steps that meet in the preset name. For discovery, the
// factory hands out a heap-allocated Provider; its init declares the location to the indexer, and
// its metadata call walks the preset table into the host's receiver. For loading,
// presetLoadFromLocation looks the key up, wraps the built state block in a MemoryInput stream and
// passes it to stateLoad, then tells the host that the preset is loaded.
const clap_preset_discovery_provider_descriptor providerDescriptor {
    CLAP_VERSION_INIT,
    "com.quillmoore.orbane.factory-presets",
    "Orbane factory presets",
    "Quillmoore",
};

struct Provider
{
    // The host holds a pointer to this member alone. Its provider_data points back at the
    // enclosing Provider, so the object must stay where it was allocated.
    clap_preset_discovery_provider ifc {};
    // Borrowed from the host: kept from factoryCreate for providerInit and not deleted here.
    const clap_preset_discovery_indexer* indexer = nullptr;
};

Provider& providerOf (const clap_preset_discovery_provider* p) { return *static_cast<Provider*> (p->provider_data); }

bool providerInit (const clap_preset_discovery_provider* p)
{
    const auto* indexer = providerOf (p).indexer;
    if (indexer == nullptr || indexer->declare_location == nullptr)
        return false;

    // The struct is on the stack, so it is valid only while declare_location runs.
    const clap_preset_discovery_location location {
        CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT,
        kFactoryPresetLocationName,
        CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN,
        nullptr, // the presets are inside the plug-in
    };
    return indexer->declare_location (indexer, &location);
}

// Pairs with the new in factoryCreate and frees the whole Provider, so the interface pointer the
// host holds is dead afterwards.
void providerDestroy (const clap_preset_discovery_provider* p) { delete &providerOf (p); }

bool providerGetMetadata (const clap_preset_discovery_provider*, uint32_t kind, const char* /*location*/,
                          const clap_preset_discovery_metadata_receiver* receiver)
{
    if (kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || receiver == nullptr || receiver->begin_preset == nullptr)
        return false;

    const clap_universal_plugin_id pluginId { "clap", descriptor.id };
    for (std::size_t i = 0; i < numFactoryPresets(); ++i)
    {
        const auto& preset = factoryPresets()[i];
        // The second name is the load key that findFactoryPreset later receives. A false return
        // means the host wants no more presets; the loop ends, yet the call still counts as a
        // success.
        if (! receiver->begin_preset (receiver, preset.name, preset.name))
            break;
        // The calls from here to the end of the loop body describe the preset just begun, so they
        // must stay after begin_preset. A callback the receiver leaves null is skipped.
        if (receiver->add_plugin_id != nullptr)
            receiver->add_plugin_id (receiver, &pluginId);
        if (receiver->set_flags != nullptr)
            receiver->set_flags (receiver, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
        if (receiver->add_creator != nullptr)
            receiver->add_creator (receiver, descriptor.vendor);
        if (receiver->set_description != nullptr)
            receiver->set_description (receiver, preset.description);
        if (receiver->add_feature != nullptr)
            receiver->add_feature (receiver, CLAP_PLUGIN_FEATURE_AUDIO_EFFECT);
    }
    return true;
}

const void* providerGetExtension (const clap_preset_discovery_provider*, const char*) { return nullptr; }

uint32_t factoryCount (const clap_preset_discovery_factory*) { return 1; }

const clap_preset_discovery_provider_descriptor* factoryGetDescriptor (const clap_preset_discovery_factory*, uint32_t index)
{
    return index == 0 ? &providerDescriptor : nullptr;
}

const clap_preset_discovery_provider* factoryCreate (const clap_preset_discovery_factory*,
                                                     const clap_preset_discovery_indexer* indexer, const char* providerId)
{
    // The null checks come first because strcmp must not be given a null id.
    if (indexer == nullptr || providerId == nullptr || std::strcmp (providerId, providerDescriptor.id) != 0)
        return nullptr;

    // With nothrow, a failed allocation becomes a null return instead of an exception crossing the
    // C interface.
    auto* provider = new (std::nothrow) Provider;
    if (provider == nullptr)
        return nullptr;
    provider->indexer = indexer;
    provider->ifc.desc = &providerDescriptor;
    // providerOf depends on this back pointer, so it must be set before the host can call
    // anything.
    provider->ifc.provider_data = provider;
    provider->ifc.init = providerInit;
    provider->ifc.destroy = providerDestroy;
    provider->ifc.get_metadata = providerGetMetadata;
    provider->ifc.get_extension = providerGetExtension;
    return &provider->ifc;
}

const clap_preset_discovery_factory discoveryFactory { factoryCount, factoryGetDescriptor, factoryCreate };

/** Reads a byte block through the state extension's stream interface. */
struct MemoryInput
{
    // A reference, not a copy: the block must outlive the stream.
    const juce::MemoryBlock& block;
    std::size_t position = 0;

    // Returns the bytes copied, and 0 at the end of the block, which ends stateLoad's loop. A
    // 10000-byte block read in 4096-byte chunks gives 4096, 4096, 1808 and then 0.
    static int64_t read (const clap_istream* stream, void* buffer, uint64_t size)
    {
        auto& self = *static_cast<MemoryInput*> (stream->ctx);
        // position never passes the block's size, so the unsigned subtraction cannot wrap.
        const auto n = (std::size_t) std::min<uint64_t> (size, self.block.getSize() - self.position);
        if (n > 0)
            std::memcpy (buffer, static_cast<const char*> (self.block.getData()) + self.position, n);
        self.position += n;
        return (int64_t) n;
    }
};
} // namespace

const clap_preset_discovery_factory* presetDiscoveryFactory() noexcept { return &discoveryFactory; }

bool Plugin::presetLoadFromLocation (uint32_t kind, const char* location, const char* loadKey)
{
    const clap_host_preset_load* hostPresetLoad = nullptr;
    // The compat id is asked for only when the current one yielded nothing. A host with neither
    // can still load presets; it just gets no callbacks.
    if (host != nullptr && host->get_extension != nullptr)
        for (const char* id : { CLAP_EXT_PRESET_LOAD, CLAP_EXT_PRESET_LOAD_COMPAT })
            if (hostPresetLoad == nullptr)
                hostPresetLoad = static_cast<const clap_host_preset_load*> (host->get_extension (host, id));

    const FactoryPreset* preset = kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN ? findFactoryPreset (loadKey) : nullptr;
    if (preset == nullptr)
    {
        if (hostPresetLoad != nullptr && hostPresetLoad->on_error != nullptr)
            hostPresetLoad->on_error (host, kind, location, loadKey, 0,
                                      kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN ? "Orbane has no factory preset of that name"
                                                                                    : "Orbane's presets are inside the plug-in");
        return false;
    }

    const auto block = makeFactoryPresetState (*preset, *processor);
    MemoryInput input { block };
    const clap_istream stream { &input, &MemoryInput::read };
    // stateLoad takes stateLock, a non-recursive mutex, so the lock must not be held here. It
    // reads the stream before returning, so the locals behind it live long enough.
    if (! stateLoad (&stream))
        return false;

    if (hostPresetLoad != nullptr && hostPresetLoad->loaded != nullptr)
        hostPresetLoad->loaded (host, kind, location, loadKey);
    return true;
}

namespace
{
bool cbFromLocation (const clap_plugin* p, uint32_t kind, const char* location, const char* loadKey)
{
    return Plugin::from (p)->presetLoadFromLocation (kind, location, loadKey);
}
} // namespace

const clap_plugin_preset_load Plugin::presetLoad { cbFromLocation };
} // namespace orbane::clap
