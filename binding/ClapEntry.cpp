// The library's one export: the CLAP entry, its plug-in factory and the static descriptor.

#include "ClapPlugin.h"
#include "ClapPresets.h"

#include <cstdio>
#include <cstring>

namespace orbane::clap
{
namespace
{
// Answers the host's first questions after loading: clap_entry leads to entryGetFactory(), which
// hands out the plug-in factory or the preset discovery factory by id, and the plug-in factory
// lists the descriptor and builds instances. A new Plugin belongs to the host from then on and
// ends in Plugin::destroy(). The entry keeps no state, so init and deinit have nothing to do.
const char* const features[] = { CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, nullptr };
} // namespace

const clap_plugin_descriptor descriptor {
    CLAP_VERSION_INIT,
    "com.quillmoore.orbane",
    "Orbane",
    "Quillmoore",
    "", // url
    "", // manual_url
    "", // support_url
    "1.2.2",
    "Orbane",
    features,
};

namespace
{
uint32_t factoryGetPluginCount (const clap_plugin_factory*) { return 1; }

const clap_plugin_descriptor* factoryGetPluginDescriptor (const clap_plugin_factory*, uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}

const clap_plugin* factoryCreatePlugin (const clap_plugin_factory*, const clap_host* host, const char* pluginId)
{
    if (pluginId == nullptr || std::strcmp (pluginId, descriptor.id) != 0)
    {
        std::fprintf (stdout, "Orbane: warning: no plug-in with id '%s' in this library\n", pluginId != nullptr ? pluginId : "(null)");
        std::fflush (stdout);
        return nullptr;
    }

    if (host == nullptr || ! clap_version_is_compatible (host->clap_version))
        return nullptr;

    // No smart pointer holds the instance, because Plugin::destroy() ends it with delete this.
    auto* instance = new Plugin (host);
    return instance->clapPlugin();
}

const clap_plugin_factory factory { factoryGetPluginCount, factoryGetPluginDescriptor, factoryCreatePlugin };

bool entryInit (const char*) { return true; }
void entryDeinit() {}

const void* entryGetFactory (const char* factoryId)
{
    if (factoryId != nullptr && std::strcmp (factoryId, CLAP_PLUGIN_FACTORY_ID) == 0)
        return &factory;
    // The stable and the compat id lead to the same factory, so a host that knows just one of them
    // still finds the presets.
    if (factoryId != nullptr
        && (std::strcmp (factoryId, CLAP_PRESET_DISCOVERY_FACTORY_ID) == 0
            || std::strcmp (factoryId, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT) == 0))
        return presetDiscoveryFactory();
    return nullptr;
}
} // namespace
} // namespace orbane::clap

// extern "C" keeps the symbol name unmangled and the attribute exports it, since the host looks
// the entry up by this exact name.
extern "C" __attribute__ ((visibility ("default"))) const clap_plugin_entry clap_entry {
    CLAP_VERSION_INIT,
    orbane::clap::entryInit,
    orbane::clap::entryDeinit,
    orbane::clap::entryGetFactory,
};
