// The factory presets through CLAP: the preset-discovery factory as a host's preset browser
// indexes it, preset-load as the browser loads a preset, and orbane-render's --list-presets and
// --preset, all against the one table in the program.

#include "Command.h"
#include "presets/FactoryPresets.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace orbane::test;

namespace
{
// Yields null when the library has no entry as well as when the entry does not know the factory
// id, so callers assert on the result before using it.
const clap_preset_discovery_factory* discoveryFactory()
{
    auto* entry = Library::get().entry;
    return entry != nullptr ? static_cast<const clap_preset_discovery_factory*> (entry->get_factory (CLAP_PRESET_DISCOVERY_FACTORY_ID))
                            : nullptr;
}

/** A host's indexer: records the locations a provider declares. */
struct Indexer
{
    // These are shallow copies of the provider's structs, whose pointers still refer to memory the
    // provider owns. The name is therefore also copied into locationNames, at the same index, with
    // a null name stored as an empty string.
    std::vector<clap_preset_discovery_location> locations;
    std::vector<std::string> locationNames;
    int filetypes = 0;
    clap_preset_discovery_indexer ifc {};

    Indexer()
    {
        // The callbacks are captureless lambdas, because only those convert to the plain C
        // function pointers of the CLAP struct. Anything they record has to travel through
        // indexer_data.
        ifc.clap_version = CLAP_VERSION_INIT;
        ifc.name = "orbane-test-indexer";
        ifc.vendor = ifc.url = ifc.version = "";
        // The interface points back at this object, so an Indexer must stay where it was built.
        // The callbacks of a copy would still write into the original.
        ifc.indexer_data = this;
        ifc.declare_filetype = [] (const clap_preset_discovery_indexer* i, const clap_preset_discovery_filetype*) {
            ++self (i).filetypes;
            return true;
        };
        ifc.declare_location = [] (const clap_preset_discovery_indexer* i, const clap_preset_discovery_location* l) {
            self (i).locations.push_back (*l);
            self (i).locationNames.push_back (l->name != nullptr ? l->name : "");
            return true;
        };
        ifc.declare_soundpack = [] (const clap_preset_discovery_indexer*, const clap_preset_discovery_soundpack*) { return true; };
        // Every extension request is answered with null, so the provider under test has to manage
        // with the basic indexer alone.
        ifc.get_extension = [] (const clap_preset_discovery_indexer*, const char*) -> const void* { return nullptr; };
    }
    // Recovers the object from the C interface and is valid only for the ifc of an Indexer, whose
    // constructor set indexer_data.
    static Indexer& self (const clap_preset_discovery_indexer* i) { return *static_cast<Indexer*> (i->indexer_data); }
};

/** A host's metadata receiver: records every preset with what the provider said about it. */
struct Receiver
{
    struct Preset
    {
        std::string name, loadKey, description;
        std::vector<std::pair<std::string, std::string>> pluginIds;
        uint32_t flags = 0;
        // Tells a provider that set the flags to 0 from one that never called set_flags, since
        // flags is 0 in both cases.
        bool flagsSet = false;
    };
    std::vector<Preset> presets;
    size_t stopAfter = SIZE_MAX; // begin_preset answers false from this preset on
    // Counts the begin_preset calls answered with false. A provider that obeys the first refusal
    // leaves this at 1.
    int refused = 0;
    clap_preset_discovery_metadata_receiver ifc {};

    Receiver()
    {
        ifc.receiver_data = this;
        // An error from the provider fails whichever test is running, so the tests need not check
        // for one themselves.
        ifc.on_error = [] (const clap_preset_discovery_metadata_receiver*, int32_t, const char*) { ADD_FAILURE() << "on_error"; };
        ifc.begin_preset = [] (const clap_preset_discovery_metadata_receiver* r, const char* name, const char* key) {
            auto& s = self (r);
            // The size is compared before the preset is added. With stopAfter = 2, the calls that
            // find 0 and 1 presets are accepted and the third is refused.
            if (s.presets.size() >= s.stopAfter)
            {
                ++s.refused;
                return false;
            }
            // Null pointers become a visible "(null)", because building a std::string from null is
            // undefined behaviour. The later comparison with the table then fails with a readable
            // text.
            s.presets.push_back ({ name != nullptr ? name : "(null)", key != nullptr ? key : "(null)", {}, {}, 0, false });
            return true;
        };
        ifc.add_plugin_id = [] (const clap_preset_discovery_metadata_receiver* r, const clap_universal_plugin_id* id) {
            // The metadata calls carry no preset of their own and apply to the one begun last.
            // back() therefore needs an accepted begin_preset before it; on an empty vector it
            // would be undefined.
            self (r).presets.back().pluginIds.emplace_back (id->abi, id->id);
        };
        // Calls whose content the tests do not compare still get an empty function, so that the
        // provider never meets a null pointer in the interface.
        ifc.set_soundpack_id = [] (const clap_preset_discovery_metadata_receiver*, const char*) {};
        ifc.set_flags = [] (const clap_preset_discovery_metadata_receiver* r, uint32_t flags) {
            self (r).presets.back().flags = flags;
            self (r).presets.back().flagsSet = true;
        };
        ifc.add_creator = [] (const clap_preset_discovery_metadata_receiver*, const char*) {};
        ifc.set_description = [] (const clap_preset_discovery_metadata_receiver* r, const char* d) { self (r).presets.back().description = d; };
        ifc.set_timestamps = [] (const clap_preset_discovery_metadata_receiver*, clap_timestamp, clap_timestamp) {};
        ifc.add_feature = [] (const clap_preset_discovery_metadata_receiver*, const char*) {};
        ifc.add_extra_info = [] (const clap_preset_discovery_metadata_receiver*, const char*, const char*) {};
    }
    static Receiver& self (const clap_preset_discovery_metadata_receiver* r) { return *static_cast<Receiver*> (r->receiver_data); }
};

/** The normalised value the host should see for a plain value of a parameter. */
double expectedNormalised (Host& host, const std::string& id, float plain)
{
    // This parameter's host value is half its plain value, so 1 becomes 0.5 and 2 becomes 1.0. The
    // case has to come before the stepped one below, which would return the plain value undivided.
    if (id == "fftsize")
        return plain / 2.0;
    // The loop uses info as its result: the break leaves it holding the matching parameter. The id
    // must be one the plug-in lists, since otherwise info would simply keep the last entry read.
    clap_param_info info {};
    for (uint32_t i = 0; i < host.params->count (host.plugin); ++i)
        if (host.params->get_info (host.plugin, i, &info) && info.id == idOf (id))
            break;
    // A stepped parameter is expected to show the host its plain value as it stands, so a switch
    // stored as 1 is expected at 1.0.
    if ((info.flags & CLAP_PARAM_IS_STEPPED) != 0)
        return plain;
    char text[64];
    // Continuous values are converted by the plug-in's own text parser, which spares the test a
    // second copy of ranges and skews. The text has six significant digits and no unit, for
    // example "-24.5".
    std::snprintf (text, sizeof (text), "%.6g", (double) plain);
    // Starts outside the 0 to 1 range, so a parser that writes nothing cannot leave a plausible
    // value behind.
    double v = -1.0;
    EXPECT_TRUE (host.params->text_to_value (host.plugin, idOf (id), text, &v)) << id;
    return v;
}

/** Checks that every parameter holds the preset's value or its default. */
void expectPresetValues (Host& host, const orbane::FactoryPreset& preset)
{
    for (uint32_t i = 0; i < host.params->count (host.plugin); ++i)
    {
        clap_param_info info {};
        ASSERT_TRUE (host.params->get_info (host.plugin, i, &info));
        // Relies on parameterIds() having the same order as the host's parameter indices; the id
        // at position i is taken to belong to the info at index i.
        const auto& id = parameterIds()[i];
        const auto* v = preset.find (id.c_str());
        // find gives null for a parameter the preset does not mention, and then the default
        // reported to the host is expected. That is how a load that forgets to reset the rest is
        // noticed.
        const double expected = v != nullptr ? expectedNormalised (host, id, v->value) : info.default_value;
        EXPECT_NEAR (host.value (info.id), expected, 1e-6) << preset.name << ": " << id;
    }
}

/** Moves every parameter away from its default. */
void moveEverything (Host& host)
{
    for (uint32_t i = 0; i < host.params->count (host.plugin); ++i)
    {
        clap_param_info info {};
        host.params->get_info (host.plugin, i, &info);
        const bool stepped = (info.flags & CLAP_PARAM_IS_STEPPED) != 0;
        // The target lies on the far side of the middle, so a continuous parameter ends at least
        // 0.4 from its default: 0.6 goes to 0.1, while 0.5 goes to 0.9. Stepped parameters get a
        // whole 0 or 1 instead.
        host.set (info.id, info.default_value > 0.5 ? (stepped ? 0.0 : 0.1) : (stepped ? 1.0 : 0.9));
    }
}

const clap_plugin_preset_load* presetLoad (Host& host) { return host.ext<clap_plugin_preset_load> (CLAP_EXT_PRESET_LOAD); }
} // namespace

// Walks the provider through its life in the order a host uses: descriptor, create, init,
// get_metadata, destroy. Each stage asserts what the next one dereferences.
TEST (ClapPresets, DiscoveryFactoryHasOneProviderWithOneLocationInsideThePlugin)
{
    auto* entry = Library::get().entry;
    ASSERT_NE (entry, nullptr);
    const auto* factory = discoveryFactory();
    ASSERT_NE (factory, nullptr);
    // Hosts that ask with the older compatibility id must receive the very same factory object,
    // hence the pointer comparison.
    EXPECT_EQ (entry->get_factory (CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT), factory);

    ASSERT_EQ (factory->count (factory), 1u);
    const auto* desc = factory->get_descriptor (factory, 0);
    ASSERT_NE (desc, nullptr);
    // With a count of 1, index 1 is the first one out of range and must give null.
    EXPECT_EQ (factory->get_descriptor (factory, 1), nullptr);
    EXPECT_TRUE (clap_version_is_compatible (desc->clap_version));
    ASSERT_NE (desc->id, nullptr);
    ASSERT_NE (desc->name, nullptr);

    Indexer indexer;
    // An id that no descriptor carries must not create a provider, even with a valid indexer.
    EXPECT_EQ (factory->create (factory, &indexer.ifc, "com.quillmoore.other"), nullptr);
    const auto* provider = factory->create (factory, &indexer.ifc, desc->id);
    ASSERT_NE (provider, nullptr);
    EXPECT_EQ (provider->desc, desc);
    EXPECT_TRUE (indexer.locations.empty()); // nothing declared before init
    ASSERT_TRUE (provider->init (provider));

    ASSERT_EQ (indexer.locations.size(), 1u);
    const auto& location = indexer.locations[0];
    EXPECT_EQ (location.kind, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN);
    // A location of the plug-in kind has no path, so null is the expected value here. The presets
    // live in the binary, which is also why no file type may be declared below.
    EXPECT_EQ (location.location, nullptr);
    EXPECT_EQ (location.flags, (uint32_t) CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
    EXPECT_FALSE (indexer.locationNames[0].empty());
    EXPECT_EQ (indexer.filetypes, 0);

    // Every preset of the table, in its order, for this plug-in, with its description.
    Receiver receiver;
    ASSERT_TRUE (provider->get_metadata (provider, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, &receiver.ifc));
    ASSERT_EQ (receiver.presets.size(), orbane::numFactoryPresets());
    for (size_t i = 0; i < receiver.presets.size(); ++i)
    {
        const auto& got = receiver.presets[i];
        const auto& want = orbane::factoryPresets()[i];
        EXPECT_EQ (got.name, want.name);
        // The load key equals the name, and it is what the preset-load tests hand to
        // from_location.
        EXPECT_EQ (got.loadKey, want.name);
        EXPECT_EQ (got.description, want.description);
        ASSERT_EQ (got.pluginIds.size(), 1u);
        EXPECT_EQ (got.pluginIds[0].first, "clap");
        EXPECT_EQ (got.pluginIds[0].second, kPluginId);
        EXPECT_TRUE (got.flagsSet);
        EXPECT_EQ (got.flags, (uint32_t) CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
    }

    // A receiver that says stop is not called again; a file location holds nothing of ours.
    Receiver stopping;
    stopping.stopAfter = 2;
    EXPECT_TRUE (provider->get_metadata (provider, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, &stopping.ifc));
    EXPECT_EQ (stopping.presets.size(), 2u);
    // Exactly one refusal shows that the provider asked for a third preset and then stopped, while
    // get_metadata still reported success. The table needs at least three presets for this check
    // to work.
    EXPECT_EQ (stopping.refused, 1);
    Receiver none;
    EXPECT_FALSE (provider->get_metadata (provider, CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp", &none.ifc));
    EXPECT_TRUE (none.presets.empty());

    provider->destroy (provider);
}

TEST (ClapPresets, LoadingEachPresetGivesItsValuesAndDefaultsForTheRest)
{
    Host host;
    ASSERT_NE (host.plugin, nullptr);
    const auto* load = presetLoad (host);
    ASSERT_NE (load, nullptr);
    // The compatibility id must lead to the same extension struct as the current one.
    EXPECT_EQ (host.ext<clap_plugin_preset_load> (CLAP_EXT_PRESET_LOAD_COMPAT), load);

    for (size_t i = 0; i < orbane::numFactoryPresets(); ++i)
    {
        const auto& preset = orbane::factoryPresets()[i];
        // Repeated before every preset, so that neither the defaults of a fresh instance nor
        // values left by the previous load can pass for the work of this one.
        moveEverything (host);
        ASSERT_TRUE (load->from_location (host.plugin, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, preset.name)) << preset.name;
        expectPresetValues (host, preset);
    }
}

TEST (ClapPresets, UnknownPresetsAndOtherLocationsFailAndChangeNothing)
{
    Host host;
    const auto* load = presetLoad (host);
    ASSERT_NE (load, nullptr);
    // Starting away from the defaults makes a failed load visible even if all it did was reset the
    // parameters.
    moveEverything (host);
    std::vector<double> before;
    for (const auto& id : parameterIds())
        before.push_back (host.value (idOf (id)));

    const auto* first = orbane::factoryPresets()[0].name;
    EXPECT_FALSE (load->from_location (host.plugin, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "No such preset"));
    EXPECT_FALSE (load->from_location (host.plugin, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, nullptr));
    // The key names an existing preset, so the kind of location is the only reason left for
    // refusing.
    EXPECT_FALSE (load->from_location (host.plugin, CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp/x.preset", first));

    // Compared exactly and without a tolerance, since a refused load must not write at all.
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ (host.value (idOf (parameterIds()[i])), before[i]) << parameterIds()[i];
}

// A preset load is a state load: the host hears about it exactly as after restoring the same
// values from a saved state (one rescan, no echo), and the per-band depths come back to 0.
TEST (ClapPresets, LoadingAPresetTellsTheHostWhatAStateLoadTellsIt)
{
    const auto& preset = orbane::factoryPresets()[1];

    // Declared outside the block so that the state outlives the instance that made it. The
    // comparison below then loads it into a fresh one.
    std::vector<char> presetState;
    {
        Host a;
        ASSERT_TRUE (presetLoad (a)->from_location (a.plugin, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, preset.name));
        presetState = a.save();
    }
    const auto blob = std::string (presetState.begin(), presetState.end());
    // Skips whatever bytes precede the XML. If the tag is absent, find gives npos and min clamps
    // it to the blob's size, so xml is empty instead of substr throwing, and the count of depths
    // below fails.
    const auto xml = blob.substr (std::min (blob.size(), blob.find ("<Zantrel")));
    const std::regex depth ("[ab][0-9]+=\"([^\"]*)\"");
    int depths = 0;
    for (auto it = std::sregex_iterator (xml.begin(), xml.end(), depth); it != std::sregex_iterator(); ++it, ++depths)
        EXPECT_EQ (std::stod ((*it)[1]), 0.0);
    // Without this count the loop above would also pass when the pattern matched nothing.
    EXPECT_EQ (depths, 512);

    struct Seen
    {
        int rescans, flushRequests, callbackRequests;
        std::vector<OutputEvents::Recorded> events;
    };
    // Runs one fixed sequence on a fresh host, so the two results can differ only through the way
    // of loading. The checks inside are EXPECTs because gtest's ASSERT macros need a function
    // returning void.
    auto observe = [] (bool viaPreset, const std::vector<char>& state, const char* name) {
        Host h;
        EXPECT_TRUE (h.activate());
        moveEverything (h);
        std::vector<float> l (64, 0.0f), r (64, 0.0f);
        h.process (l.data(), r.data(), 64); // delivers the moves above
        // Activation and the moves can raise these counters too. Taking the baseline here and
        // subtracting it at the end leaves only what the load caused.
        const int rescans0 = h.rescans, flush0 = h.flushRequests, callbacks0 = h.callbackRequests.load();

        if (viaPreset)
            EXPECT_TRUE (presetLoad (h)->from_location (h.plugin, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, name));
        else
            EXPECT_TRUE (h.load (state));
        // Main-thread work is run before the next block, so that its effects are included in the
        // counters and the events collected.
        h.runMainThread();
        OutputEvents out;
        h.process (l.data(), r.data(), 64, nullptr, &out);
        return Seen { h.rescans - rescans0, h.flushRequests - flush0, h.callbackRequests.load() - callbacks0, out.events };
    };

    // Each call uses only the argument for its own branch; the empty state here and the null name
    // below are never read.
    const auto viaPreset = observe (true, {}, preset.name);
    const auto viaState = observe (false, presetState, nullptr);

    // One rescan of the values, and no value event that a host recording automation would
    // take for the user's moves.
    EXPECT_EQ (viaPreset.rescans, 1);
    for (const auto& e : viaPreset.events)
        EXPECT_NE (e.type, CLAP_EVENT_PARAM_VALUE) << "echo of parameter " << e.id;

    EXPECT_EQ (viaPreset.rescans, viaState.rescans);
    EXPECT_EQ (viaPreset.flushRequests, viaState.flushRequests);
    EXPECT_EQ (viaPreset.callbackRequests, viaState.callbackRequests);
    // The sizes must agree before the loop indexes both lists with the same i.
    ASSERT_EQ (viaPreset.events.size(), viaState.events.size());
    for (size_t i = 0; i < viaPreset.events.size(); ++i)
    {
        EXPECT_EQ (viaPreset.events[i].type, viaState.events[i].type);
        EXPECT_EQ (viaPreset.events[i].id, viaState.events[i].id);
        EXPECT_EQ (viaPreset.events[i].value, viaState.events[i].value);
    }
}

//==============================================================================
namespace
{
struct Run
{
    // Stays at -1 until the command has run, so an unfilled Run does not look like success.
    int exitCode = -1;
    std::string out, err;
};

// The arguments go through a shell as they stand, so callers put single quotes around names and
// paths containing spaces. Stderr is sent to a temporary file to keep it apart from the captured
// stdout.
Run render (const std::string& args)
{
    const std::string program = "'" + environmentPath ("ORBANE_RENDER_PATH") + "' --plugin '" + environmentPath ("ORBANE_CLAP_PATH") + "' ";
    char tmpl[] = "/tmp/orbane-preset-test-XXXXXX";
    // mkstemp creates the file and writes its final name into tmpl. The descriptor is closed at
    // once because the shell reopens the file by name.
    const int fd = mkstemp (tmpl);
    if (fd >= 0)
        close (fd);
    const std::string errFile = tmpl;
    const std::string cmd = program + args + " 2>'" + errFile + "'";
    const auto result = orbane::test::runCommand (cmd);
    Run r;
    r.exitCode = result.exitCode;
    r.out = result.out;
    std::ifstream f (errFile);
    std::stringstream ss;
    ss << f.rdbuf();
    r.err = ss.str();
    std::remove (errFile.c_str());
    return r;
}

/** The PARAM values of a saved state, by id. */
std::map<std::string, double> paramValues (const std::string& stateFile)
{
    std::ifstream f (stateFile, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string xml = ss.str();
    std::map<std::string, double> values;
    // Matches ids made of lower-case letters and underscores only, so an id with a digit would be
    // left out of the map. Callers that compare the map's size with parameterIds() would notice
    // that.
    const std::regex param ("<PARAM id=\"([a-z_]+)\" value=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator (xml.begin(), xml.end(), param); it != std::sregex_iterator(); ++it)
        values[(*it)[1]] = std::stod ((*it)[2]);
    return values;
}
} // namespace

TEST (RendererPresets, ListPresetsPrintsEveryNameWithItsDescription)
{
    const auto r = render ("--list-presets");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    std::istringstream lines (r.out);
    std::string line;
    size_t i = 0;
    for (; std::getline (lines, line); ++i)
    {
        // Stops at a surplus line before the table is indexed beyond its end; the count after the
        // loop catches missing lines.
        ASSERT_LT (i, orbane::numFactoryPresets()) << line;
        const auto& p = orbane::factoryPresets()[i];
        // rfind with position 0 can match only at the start, so this means that the line begins
        // with the name.
        EXPECT_EQ (line.rfind (p.name, 0), 0u) << line;
        EXPECT_NE (line.find (p.description), std::string::npos) << line;
    }
    EXPECT_EQ (i, orbane::numFactoryPresets());
}

TEST (RendererPresets, PresetSetsItsValuesBeforeTheSetOptions)
{
    char tmpl[] = "/tmp/orbane-preset-render-XXXXXX";
    ASSERT_NE (mkdtemp (tmpl), nullptr);
    const std::string dir = tmpl;
    ASSERT_EQ (render ("--make-example '" + dir + "/in.wav'").exitCode, 0);

    // Each name as it stands, and typed without its typographic dash and in other case.
    const auto& preset = orbane::factoryPresets()[0];
    // Builds the hand-typed form of the name. The UTF-8 en dash is three bytes and shrinks to a
    // single "-", so the search requires the first preset's name to contain one.
    std::string typed = preset.name;
    const auto dash = typed.find ("\xE2\x80\x93");
    ASSERT_NE (dash, std::string::npos);
    typed.replace (dash, 3, "-");
    for (auto& c : typed)
        c = (char) std::toupper ((unsigned char) c);

    for (const auto& name : { std::string (preset.name), typed })
    {
        SCOPED_TRACE (name);
        const auto r = render ("--preset '" + name + "' --set mix=0.5 --save-state '" + dir + "/s.state' '" + dir + "/in.wav' '" + dir + "/out.wav'");
        ASSERT_EQ (r.exitCode, 0) << r.err;
        const auto values = paramValues (dir + "/s.state");
        ASSERT_EQ (values.size(), parameterIds().size());
        // This loop and the two checks after it constrain the first preset: if it sets mix, the
        // value must be 0.5, and if it sets lm_gain, it must be 0.
        for (size_t i = 0; i < preset.numValues; ++i)
            EXPECT_NEAR (values.at (preset.values[i].id), preset.values[i].value, 1e-4) << preset.values[i].id;
        EXPECT_NEAR (values.at ("mix"), 0.5, 1e-6);      // --set comes after the preset
        EXPECT_NEAR (values.at ("lm_gain"), 0.0, 1e-6);  // not in the preset: its default
    }

    // Every preset: all 31 values are the preset's or the defaults, as a state saved without
    // any preset shows them.
    ASSERT_EQ (render ("--save-state '" + dir + "/defaults.state' '" + dir + "/in.wav' '" + dir + "/out.wav'").exitCode, 0);
    const auto defaults = paramValues (dir + "/defaults.state");
    ASSERT_EQ (defaults.size(), parameterIds().size());
    for (size_t i = 0; i < orbane::numFactoryPresets(); ++i)
    {
        const auto& p = orbane::factoryPresets()[i];
        SCOPED_TRACE (p.name);
        const auto r = render ("--preset '" + std::string (p.name) + "' --save-state '" + dir + "/p.state' '" + dir + "/in.wav' '" + dir
                               + "/out.wav'");
        ASSERT_EQ (r.exitCode, 0) << r.err;
        const auto values = paramValues (dir + "/p.state");
        ASSERT_EQ (values.size(), parameterIds().size());
        for (const auto& [id, value] : values)
        {
            const auto* v = p.find (id.c_str());
            EXPECT_NEAR (value, v != nullptr ? (double) v->value : defaults.at (id), 1e-4) << id;
        }
    }

    // Writes to a new file name, because out.wav already exists from the runs above and could not
    // show that nothing was rendered.
    const auto unknown = render ("--preset 'Nothing like it' '" + dir + "/in.wav' '" + dir + "/out2.wav'");
    EXPECT_NE (unknown.exitCode, 0);
    EXPECT_NE (unknown.err.find ("unknown preset 'Nothing like it'"), std::string::npos) << unknown.err;
    EXPECT_NE (unknown.err.find (preset.name), std::string::npos) << unknown.err; // names the known ones
    EXPECT_NE (access ((dir + "/out2.wav").c_str(), F_OK), 0);

    std::system (("rm -rf '" + dir + "'").c_str());
}

//==============================================================================
// Value texts as CLAP hosts show them, with units, and what they and orbane-render read back.
TEST (ClapValueTexts, EveryTextCarriesItsUnitAndReadsBackToTheSameText)
{
    Host host;
    for (uint32_t i = 0; i < host.params->count (host.plugin); ++i)
    {
        clap_param_info info {};
        ASSERT_TRUE (host.params->get_info (host.plugin, i, &info));
        SCOPED_TRACE (info.name);
        // Samples 21 evenly spaced positions, from 0 through 0.05 steps to 1, so both ends of the
        // range are included.
        for (int k = 0; k <= 20; ++k)
        {
            const auto text = host.text (info.id, k / 20.0);
            double v = -1.0;
            ASSERT_TRUE (host.params->text_to_value (host.plugin, info.id, text.c_str(), &v)) << text;
            // Texts are compared rather than values, because the display rounds. A threshold of
            // -24.04 dB shown as "-24.0 dB" reads back as -24.0, which is a different value but
            // the same text.
            EXPECT_EQ (host.text (info.id, v), text);
        }
    }
    const std::map<std::string, std::string> atDefault {
        { "threshold", "-24.0 dB" }, { "attack", "40.0 ms" }, { "transient", "60.0 %" }, { "hpf_freq", "20 Hz" },
        { "window_taper", "0.00 oct" }, { "curve_amount", "100.0 %" }, { "tilt", "0.000" }, { "linphase", "On" },
    };
    for (const auto& [id, text] : atDefault)
        EXPECT_EQ (host.text (idOf (id), host.value (idOf (id))), text) << id;
    double v = -1.0;
    EXPECT_FALSE (host.params->text_to_value (host.plugin, idOf ("threshold"), "loud", &v));
    // The number alone would be acceptable; it is the unit of another quantity that must make the
    // parser refuse.
    EXPECT_FALSE (host.params->text_to_value (host.plugin, idOf ("threshold"), "-30 ms", &v));
}

// orbane-render's --set: plain values and values with units; the range check names the nearest
// value the parameter has; --info shows the texts.
TEST (RendererValueTexts, SetTakesPlainValuesAndUnitsAndRefusesWhatIsOutOfRange)
{
    char tmpl[] = "/tmp/orbane-value-texts-XXXXXX";
    ASSERT_NE (mkdtemp (tmpl), nullptr);
    const std::string dir = tmpl;

    struct Case
    {
        const char* set;
        const char* id;
        double plain;        // what the state then holds
        const char* refusal; // nullptr: accepted
    };
    // The state holds plain values, whose scale differs by parameter: "50%" is stored as 0.5 for
    // mix, while curve_amount keeps 40 as 40. "12kHz" becomes 12000, and fftsize=8192 is stored as
    // 1. In refused rows the plain value is not used.
    const Case cases[] = {
        { "threshold=-30", "threshold", -30.0, nullptr },
        { "threshold=-30dB", "threshold", -30.0, nullptr },
        { "threshold=-30.0 dB", "threshold", -30.0, nullptr },
        { "threshold=12", "threshold", 0.0, "range -60.0 dB to 0.0 dB, nearest 0.0 dB" },
        { "threshold=-30ms", "threshold", 0.0, "bad value '-30ms' for 'threshold'" },
        { "mix=0.35", "mix", 0.35, nullptr },
        { "mix=50%", "mix", 0.5, nullptr },
        { "mix=50 %", "mix", 0.5, nullptr },
        { "mix=1.5", "mix", 0.0, "range 0.0 % to 100.0 %, nearest 100.0 %" },
        { "mix=150%", "mix", 0.0, "nearest 100.0 %" },
        { "curve_amount=40", "curve_amount", 40.0, nullptr },
        { "attack=12.5ms", "attack", 12.5, nullptr },
        { "lpf_freq=12kHz", "lpf_freq", 12000.0, nullptr },
        { "lpf_freq=500", "lpf_freq", 0.0, "nearest 1000 Hz" },
        { "linphase=1.0", "linphase", 1.0, nullptr },
        { "linphase=0", "linphase", 0.0, nullptr },
        { "linphase=off", "linphase", 0.0, nullptr },
        { "linphase=0.5", "linphase", 0.0, "expected 0 or 1" },
        { "fftsize=8192", "fftsize", 1.0, nullptr },
        { "bands=48", "bands", 48.0, nullptr },
        { "bands=loads", "bands", 0.0, "expected a number" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.set);
        const auto state = dir + "/s.state";
        // Removes the previous case's state, so that a run that writes nothing cannot be judged by
        // an old file.
        std::remove (state.c_str());
        const auto r = render (std::string ("--set '") + c.set + "' --save-state '" + state + "'");
        if (c.refusal != nullptr)
        {
            EXPECT_NE (r.exitCode, 0);
            EXPECT_NE (r.err.find (c.refusal), std::string::npos) << r.err;
            continue;
        }
        ASSERT_EQ (r.exitCode, 0) << r.err;
        // The tolerance grows with the value: 1e-4 for anything up to 1 in size, but 1.2 for
        // 12000.
        EXPECT_NEAR (paramValues (state).at (c.id), c.plain, 1e-4 * std::max (1.0, std::fabs (c.plain)));
    }

    const auto info = render ("--info");
    ASSERT_EQ (info.exitCode, 0) << info.err;
    // After the id, number and name, the columns are the default, the minimum and the maximum. The
    // number of mix is spelled out, so a change to it fails here, while the other rows accept any
    // digits.
    const std::regex rows[] = {
        std::regex (R"(threshold +\d+ +Threshold +-24\.0 dB +-60\.0 dB +0\.0 dB)"),
        std::regex (R"(mix +108124 +Mix +100\.0 % +0\.0 % +100\.0 %)"),
        std::regex (R"(lpf_freq +\d+ +LPF +20000 Hz +1000 Hz +20000 Hz)"),
        std::regex (R"(bands +\d+ +Bands +32 +4 +128)"),
    };
    for (const auto& row : rows)
        EXPECT_TRUE (std::regex_search (info.out, row)) << info.out;
    std::system (("rm -rf '" + dir + "'").c_str());
}
