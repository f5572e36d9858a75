// Presets for the renderer: the host side of CLAP preset discovery (an indexer that collects
// locations, a metadata receiver that collects presets) and of preset loading, and the preset
// a command line names, found among them.

#include "RenderHost.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace orbane::render
{
namespace
{
// A place a provider declared, copied out of the callback's structure so that it can be used after
// the callback has returned. hasLocation keeps a null location apart from an empty string.
struct Location
{
    uint32_t kind;
    std::string location;
    bool hasLocation;
};

// Collects what a provider declares while it initialises. The C callbacks get back to the object
// through indexer_data, so it must stay where it was constructed: in a copy, ifc would still point
// to the original.
struct Indexer
{
    std::vector<Location> locations;
    clap_preset_discovery_indexer ifc {};

    Indexer()
    {
        ifc.clap_version = CLAP_VERSION_INIT;
        ifc.name = "orbane-render";
        ifc.vendor = "Quillmoore";
        ifc.url = "";
        ifc.version = "1";
        ifc.indexer_data = this;
        // File types and sound packs are accepted but not kept, since the listing works from
        // locations alone.
        ifc.declare_filetype = [] (const clap_preset_discovery_indexer*, const clap_preset_discovery_filetype*) { return true; };
        ifc.declare_location = [] (const clap_preset_discovery_indexer* i, const clap_preset_discovery_location* l) {
            if (l == nullptr)
                return false;
            // Null is stored as "" with hasLocation false, from which listPresets restores the
            // null pointer for get_metadata.
            static_cast<Indexer*> (i->indexer_data)->locations.push_back ({ l->kind, l->location != nullptr ? l->location : "", l->location != nullptr });
            return true;
        };
        ifc.declare_soundpack = [] (const clap_preset_discovery_indexer*, const clap_preset_discovery_soundpack*) { return true; };
        ifc.get_extension = [] (const clap_preset_discovery_indexer*, const char*) -> const void* { return nullptr; };
    }
};

// Collects the presets of one location. A provider announces a preset with begin_preset and then
// describes it, so the later callbacks apply to the last entry of found. Like Indexer it holds a
// pointer to itself and must not be copied or moved.
struct Receiver
{
    // Borrowed, and read by begin_preset without a check: it has to be set before get_metadata is
    // called and outlive that call.
    const Location* location = nullptr;
    std::string pluginId;
    struct Found
    {
        PresetInfo info;
        // Both false means that the provider named no plug-in at all, which listPresets treats as
        // fitting. Only anyPluginId set means the preset belongs to others.
        bool anyPluginId = false, forThisPlugin = false;
    };
    std::vector<Found> found;
    clap_preset_discovery_metadata_receiver ifc {};

    static Receiver& of (const clap_preset_discovery_metadata_receiver* r) { return *static_cast<Receiver*> (r->receiver_data); }

    Receiver()
    {
        ifc.receiver_data = this;
        ifc.on_error = [] (const clap_preset_discovery_metadata_receiver*, int32_t, const char*) {};
        ifc.begin_preset = [] (const clap_preset_discovery_metadata_receiver* r, const char* name, const char* key) {
            auto& self = of (r);
            Found f;
            f.info.name = name != nullptr ? name : "";
            f.info.loadKey = key != nullptr ? key : "";
            // The location is copied into the preset, because loadPreset needs it long after the
            // indexer is gone.
            f.info.kind = self.location->kind;
            f.info.location = self.location->location;
            f.info.hasLocation = self.location->hasLocation;
            self.found.push_back (f);
            return true;
        };
        ifc.add_plugin_id = [] (const clap_preset_discovery_metadata_receiver* r, const clap_universal_plugin_id* id) {
            auto& self = of (r);
            // An id that arrives before any preset has begun has no entry to go to; back() on the
            // empty list would be undefined.
            if (self.found.empty() || id == nullptr)
                return;
            // Set for ids of other plug-in formats too, so a preset meant only for those is
            // filtered out rather than taken as fitting.
            self.found.back().anyPluginId = true;
            if (id->abi != nullptr && id->id != nullptr && std::strcmp (id->abi, "clap") == 0 && self.pluginId == id->id)
                self.found.back().forThisPlugin = true;
        };
        ifc.set_soundpack_id = [] (const clap_preset_discovery_metadata_receiver*, const char*) {};
        ifc.set_flags = [] (const clap_preset_discovery_metadata_receiver*, uint32_t) {};
        ifc.add_creator = [] (const clap_preset_discovery_metadata_receiver*, const char*) {};
        ifc.set_description = [] (const clap_preset_discovery_metadata_receiver* r, const char* d) {
            auto& self = of (r);
            if (! self.found.empty() && d != nullptr)
                self.found.back().info.description = d;
        };
        ifc.set_timestamps = [] (const clap_preset_discovery_metadata_receiver*, clap_timestamp, clap_timestamp) {};
        ifc.add_feature = [] (const clap_preset_discovery_metadata_receiver*, const char*) {};
        ifc.add_extra_info = [] (const clap_preset_discovery_metadata_receiver*, const char*, const char*) {};
    }
};

// Preset names may hold typographic dashes; on a command line "full mix - gentle" is enough.
std::string presetMatchKey (const std::string& name)
{
    // Both sides of a comparison go through this, so "Full  Mix – Gentle" and "full mix - gentle"
    // give the same key. Leading spaces vanish and runs of white space become one space.
    std::string key;
    for (size_t i = 0; i < name.size(); ++i)
    {
        // isspace and tolower are undefined for negative values other than EOF, which bytes above
        // 0x7F would be where char is signed.
        const auto c = (unsigned char) name[i];
        // U+2010...U+2015 (hyphens and dashes) are E2 80 90...95 in UTF-8.
        if (c == 0xE2 && i + 2 < name.size() && (unsigned char) name[i + 1] == 0x80 && (unsigned char) name[i + 2] >= 0x90
            && (unsigned char) name[i + 2] <= 0x95)
        {
            key += '-';
            // Together with the loop's own step this passes all three bytes of the dash.
            i += 2;
        }
        else if (std::isspace (c))
        {
            if (! key.empty() && key.back() != ' ')
                key += ' ';
        }
        else
            key += (char) std::tolower (c);
    }
    while (! key.empty() && key.back() == ' ')
        key.pop_back();
    return key;
}
} // namespace

// Asks each provider in turn: init makes it declare its locations, get_metadata then reports the
// presets of each one, and those meant for other plug-ins are dropped.
std::vector<PresetInfo> RenderHost::listPresets() const
{
    if (entry == nullptr || plugin == nullptr)
        throw Failure ("no plug-in loaded");

    // Tries the current factory id first, then the compatibility id. A library with neither gives
    // an empty list, not a failure.
    const auto* factory = static_cast<const clap_preset_discovery_factory*> (entry->get_factory (CLAP_PRESET_DISCOVERY_FACTORY_ID));
    if (factory == nullptr)
        factory = static_cast<const clap_preset_discovery_factory*> (entry->get_factory (CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT));
    if (factory == nullptr)
        return {};

    std::vector<PresetInfo> presets;
    for (uint32_t i = 0; i < factory->count (factory); ++i)
    {
        const auto* desc = factory->get_descriptor (factory, i);
        if (desc == nullptr || desc->id == nullptr)
            continue;

        // The provider is created with a pointer to this indexer, so it has to live until destroy
        // at the end of the loop body.
        Indexer indexer;
        const auto* provider = factory->create (factory, &indexer.ifc, desc->id);
        if (provider == nullptr)
            continue;
        if (provider->init (provider))
        {
            for (const auto& location : indexer.locations)
            {
                // A new receiver per location; otherwise presets already taken over would be added
                // again with the next one.
                Receiver receiver;
                receiver.location = &location;
                receiver.pluginId = plugin->desc->id;
                if (! provider->get_metadata (provider, location.kind, location.hasLocation ? location.location.c_str() : nullptr,
                                              &receiver.ifc))
                    continue;
                for (const auto& f : receiver.found)
                    if (! f.anyPluginId || f.forThisPlugin)
                        presets.push_back (f.info);
            }
        }
        // Reached after a failed init as well, as the provider was created either way.
        provider->destroy (provider);
    }
    return presets;
}

void RenderHost::loadPreset (const PresetInfo& preset)
{
    const auto* ext = static_cast<const clap_plugin_preset_load*> (plugin->get_extension (plugin, CLAP_EXT_PRESET_LOAD));
    if (ext == nullptr)
        ext = static_cast<const clap_plugin_preset_load*> (plugin->get_extension (plugin, CLAP_EXT_PRESET_LOAD_COMPAT));
    if (ext == nullptr)
        throw Failure ("the plug-in does not load presets");

    // An empty load key is passed as null, the reverse of what begin_preset does with a missing
    // one.
    if (! ext->from_location (plugin, preset.kind, preset.hasLocation ? preset.location.c_str() : nullptr,
                              preset.loadKey.empty() ? nullptr : preset.loadKey.c_str()))
        throw Failure ("the plug-in failed to load preset '" + preset.name + "'");
    // Loading may have made the plug-in ask for main-thread work, which is done here before the
    // caller goes on.
    serviceMainThread();
}

// The result refers into presets, so the list must outlive its use.
const PresetInfo& findPreset (const std::vector<PresetInfo>& presets, const std::string& name)
{
    // The exact pass comes first so that, of two names differing only in case, the one typed is
    // found. In the loose pass the first match in list order wins.
    for (const auto& p : presets)
        if (p.name == name)
            return p;
    for (const auto& p : presets)
        if (presetMatchKey (p.name) == presetMatchKey (name))
            return p;

    std::string known;
    for (const auto& p : presets)
        known += (known.empty() ? "" : ", ") + ("'" + p.name + "'");
    throw Failure ("unknown preset '" + name + "' (" + (known.empty() ? "the plug-in has no presets" : "known: " + known) + ")");
}

void printPresets (const std::vector<PresetInfo>& presets)
{
    size_t width = 0;
    auto columns = [] (const std::string& s) {
        size_t n = 0;
        // Continuation bytes have the form 10xxxxxx and are left out: an en dash, E2 80 93, counts
        // as 1 instead of 3.
        for (unsigned char c : s)
            n += (c & 0xC0) != 0x80; // count code points, not bytes
        return n;
    };
    for (const auto& p : presets)
        width = std::max (width, columns (p.name));
    // Padding is built by hand because a printf field width counts bytes and would shift names
    // with dashes. The difference cannot wrap below 0, as width is the largest count of the same
    // names.
    for (const auto& p : presets)
        std::printf ("%s%s  %s\n", p.name.c_str(), std::string (width - columns (p.name), ' ').c_str(), p.description.c_str());
}
} // namespace orbane::render
