// Orbane.clap as a host sees it, driven through clap_entry only.

#include "StateBlob.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <regex>
#include <set>

using namespace orbane::test;

namespace
{
// Gives a repeatable pseudo-random signal: the same seed yields the same samples on each run, and
// different seeds keep the two channels apart, so a swapped channel shows up in a comparison.
std::vector<float> noise (size_t n, unsigned seed)
{
    std::vector<float> x (n);
    uint32_t s = seed * 2654435761u + 1u;
    for (auto& v : x)
    {
        s = s * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^24 lie in [0, 1) and convert to float exactly; shifted and
        // halved, the samples lie in [-0.25, 0.25), well below full scale.
        v = ((float) (s >> 8) / 16777216.0f - 0.5f) * 0.5f;
    }
    return x;
}
} // namespace

// The factory ids are asked for by string, as a host would: an id the plug-in offers must give a
// pointer, and one it does not offer must give null rather than some other factory.
TEST (ClapEntry, CarriesVersionAndOffersThePluginAndPresetDiscoveryFactories)
{
    auto& lib = Library::get();
    ASSERT_NE (lib.entry, nullptr);
    EXPECT_EQ (lib.entry->clap_version.major, 1u);
    EXPECT_EQ (lib.entry->clap_version.minor, 2u);
    EXPECT_EQ (lib.entry->clap_version.revision, 7u);
    EXPECT_NE (lib.entry->get_factory (CLAP_PLUGIN_FACTORY_ID), nullptr);
    EXPECT_NE (lib.entry->get_factory ("clap.preset-discovery-factory/2"), nullptr);
    EXPECT_EQ (lib.entry->get_factory ("clap.plugin-invalidation-factory/1"), nullptr);
}

// Pins the descriptor that hosts read before they create an instance. The id matters most, since
// create_plugin is called with it; the version literal has to follow each release.
TEST (ClapEntry, FactoryDescribesOnePlugin)
{
    auto* f = Library::get().factory;
    ASSERT_NE (f, nullptr);
    ASSERT_EQ (f->get_plugin_count (f), 1u);
    const auto* d = f->get_plugin_descriptor (f, 0);
    ASSERT_NE (d, nullptr);
    // With a count of 1, index 1 is the first one out of range and must give null.
    EXPECT_EQ (f->get_plugin_descriptor (f, 1), nullptr);

    EXPECT_EQ (d->clap_version.major, 1u);
    EXPECT_EQ (d->clap_version.minor, 2u);
    EXPECT_EQ (d->clap_version.revision, 7u);
    EXPECT_STREQ (d->id, "com.quillmoore.orbane");
    EXPECT_STREQ (d->name, "Orbane");
    EXPECT_STREQ (d->vendor, "Quillmoore");
    EXPECT_STREQ (d->version, "1.2.2");
    EXPECT_STREQ (d->description, "Orbane");
    for (const char* url : { d->url, d->manual_url, d->support_url })
    {
        ASSERT_NE (url, nullptr); // empty strings, not null
        EXPECT_STREQ (url, "");
    }
    ASSERT_NE (d->features, nullptr);
    EXPECT_STREQ (d->features[0], "audio-effect");
    // The feature list is a null-terminated array, so this checks both that there is one feature
    // and that a host walking the list finds its end.
    EXPECT_EQ (d->features[1], nullptr);
}

TEST (ClapEntry, CreateWithAnotherIdGivesNullAndOneWarningLine)
{
    auto* f = Library::get().factory;
    ASSERT_NE (f, nullptr);
    clap_host h {};
    // Apart from the version, this host is zeroed: its callbacks are null, so the refusal has to
    // happen without calling any of them.
    h.clap_version = CLAP_VERSION_INIT;
    // The warning goes to standard output, so the capture has to surround the create call; a
    // single newline in it means a single line was printed.
    testing::internal::CaptureStdout();
    const auto* p = f->create_plugin (f, &h, "com.quillmoore.other");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ (p, nullptr);
    EXPECT_EQ (std::count (out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_NE (out.find ("com.quillmoore.other"), std::string::npos) << out;
}

// Checks both directions: the first list must be answered with a pointer, the second with null.
// Asking for void is enough, as this test looks at presence and leaves the functions to the tests
// below.
TEST (ClapInstance, OffersExactlyTheExpectedExtensions)
{
    Host host;
    ASSERT_NE (host.plugin, nullptr);
    ASSERT_TRUE (host.initOk);
    for (const char* id : { CLAP_EXT_AUDIO_PORTS, CLAP_EXT_NOTE_PORTS, CLAP_EXT_NOTE_NAME, CLAP_EXT_PARAMS, CLAP_EXT_LATENCY,
                            CLAP_EXT_TAIL, CLAP_EXT_RENDER, CLAP_EXT_STATE, CLAP_EXT_GUI, CLAP_EXT_TIMER_SUPPORT,
                            CLAP_EXT_POSIX_FD_SUPPORT, CLAP_EXT_TRACK_INFO, CLAP_EXT_PRESET_LOAD, CLAP_EXT_PRESET_LOAD_COMPAT })
        EXPECT_NE (host.ext<void> (id), nullptr) << id;
    for (const char* id : { CLAP_EXT_AUDIO_PORTS_CONFIG, CLAP_EXT_VOICE_INFO, CLAP_EXT_PARAM_INDICATION, CLAP_EXT_PARAM_INDICATION_COMPAT, CLAP_EXT_REMOTE_CONTROLS,
                            CLAP_EXT_REMOTE_CONTROLS_COMPAT, "clap.thread-pool" })
        EXPECT_EQ (host.ext<void> (id), nullptr) << id;

    // init registered the 20 ms timer that runs the message loop.
    EXPECT_EQ (host.timers.size(), 1u);
}

// Checks the port layout from both sides. The input names the output's id as its in-place pair and
// the output names the input's, which lets a host pass one buffer for both.
TEST (ClapInstance, AudioPortsAreOneStereoInPlacePair)
{
    Host host;
    const auto* ports = host.ext<clap_plugin_audio_ports> (CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE (ports, nullptr);
    ASSERT_EQ (ports->count (host.plugin, true), 1u);
    ASSERT_EQ (ports->count (host.plugin, false), 1u);

    struct Expected
    {
        bool isInput;
        clap_id id;
        const char* name;
        clap_id pair;
    };
    for (const auto& e : { Expected { true, 32768, "Input", 1 }, Expected { false, 1, "Output", 32768 } })
    {
        clap_audio_port_info info {};
        ASSERT_TRUE (ports->get (host.plugin, 0, e.isInput, &info));
        EXPECT_EQ (info.id, e.id);
        EXPECT_STREQ (info.name, e.name);
        EXPECT_EQ (info.flags, (uint32_t) CLAP_AUDIO_PORT_IS_MAIN); // main, no 64-bit flags
        EXPECT_EQ (info.channel_count, 2u);
        ASSERT_NE (info.port_type, nullptr);
        EXPECT_STREQ (info.port_type, "stereo");
        EXPECT_EQ (info.in_place_pair, e.pair);
        // Port index 1 is past the single port in each direction, so get must refuse it. The call
        // reuses info, hence its place after the checks on port 0.
        EXPECT_FALSE (ports->get (host.plugin, 1, e.isInput, &info));
    }

    const auto* notes = host.ext<clap_plugin_note_ports> (CLAP_EXT_NOTE_PORTS);
    ASSERT_NE (notes, nullptr);
    EXPECT_EQ (notes->count (host.plugin, true), 0u);
    EXPECT_EQ (notes->count (host.plugin, false), 0u);
}

// Walks the table by index and expects the order of parameterIds(), with each range normalised to
// 0..1. A fresh instance must also report its defaults as its current values.
TEST (ClapParams, TableAsTheHostSeesIt)
{
    Host host;
    ASSERT_NE (host.params, nullptr);
    const auto& ids = parameterIds();
    ASSERT_EQ (host.params->count (host.plugin), ids.size());

    // These are the on/off switches. Other parameters must not carry the stepped flag, not even
    // fftsize, whose text names a whole size.
    const std::set<std::string> stepped { "bypass", "null", "linphase", "tilt_bright", "gain_match" };
    std::set<clap_id> seen;
    for (uint32_t i = 0; i < ids.size(); ++i)
    {
        clap_param_info info {};
        ASSERT_TRUE (host.params->get_info (host.plugin, i, &info));
        EXPECT_EQ (info.id, idOf (ids[i])) << ids[i];
        EXPECT_EQ (info.min_value, 0.0);
        EXPECT_EQ (info.max_value, 1.0);
        EXPECT_STREQ (info.module, "");
        EXPECT_NE (info.flags & CLAP_PARAM_IS_AUTOMATABLE, 0u) << ids[i];
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, stepped.count (ids[i]) == 1) << ids[i];
        // Although there is a parameter called bypass, it is not announced to the host as the CLAP
        // bypass parameter.
        EXPECT_EQ (info.flags & CLAP_PARAM_IS_BYPASS, 0u) << ids[i];
        EXPECT_GT (std::strlen (info.name), 0u);
        seen.insert (info.id);

        double v = -1.0;
        ASSERT_TRUE (host.params->get_value (host.plugin, info.id, &v));
        EXPECT_NEAR (v, info.default_value, 1e-6) << ids[i];
    }
    // A set drops duplicates, so equal sizes prove that no two parameters share an id.
    EXPECT_EQ (seen.size(), ids.size());
    // The loop compares the plug-in with idOf, so a change made to both alike would pass there.
    // These two literals hold the ids themselves fixed, on which a host's stored automation
    // depends.
    EXPECT_EQ (idOf ("mix"), 108124u);
    EXPECT_EQ (idOf ("knee"), 3296579u);

    clap_param_info info {};
    EXPECT_FALSE (host.params->get_info (host.plugin, (uint32_t) ids.size(), &info));
}

// Ties the normalised values to what the user reads. For threshold, 0.6 reads as -24.0 dB and -30
// parses to 0.5, which fits a straight line from -60 dB at 0 to 0 dB at 1.
TEST (ClapParams, NormalisedDefaultsAndTexts)
{
    Host host;
    const std::map<std::string, double> defaults {
        { "threshold", 0.6 }, { "target_trim", 0.5 }, { "ls_gain", 0.5 }, { "lm_gain", 0.5 }, { "hs_gain", 1.0 },
        { "mix", 1.0 }, { "range", 1.0 }, { "lpf_freq", 1.0 }, { "hpf_freq", 0.0 }, { "fftsize", 0.0 }, { "linphase", 1.0 },
    };
    // Keyed by id and filled from get_info, so the defaults and the texts below are both checked
    // on what the plug-in reports, not on a second table.
    std::map<clap_id, double> byId;
    for (uint32_t i = 0; i < host.params->count (host.plugin); ++i)
    {
        clap_param_info info {};
        host.params->get_info (host.plugin, i, &info);
        byId[info.id] = info.default_value;
    }
    for (const auto& [id, expected] : defaults)
        EXPECT_NEAR (byId[idOf (id)], expected, 1e-6) << id;

    // Texts carry their units, as CLAP hosts show them; fractions read in percent.
    const std::map<std::string, std::string> texts {
        { "threshold", "-24.0 dB" }, { "attack", "40.0 ms" }, { "release", "100 ms" }, { "bands", "32" },
        { "mix", "100.0 %" }, { "lm_q", "1.00" }, { "fftsize", "4096" }, { "lpf_freq", "20000 Hz" },
    };
    for (const auto& [id, expected] : texts)
        EXPECT_EQ (host.text (idOf (id), byId[idOf (id)]), expected) << id;

    // Text to value through the parameter.
    double v = -1.0;
    ASSERT_TRUE (host.params->text_to_value (host.plugin, idOf ("threshold"), "-30", &v));
    EXPECT_NEAR (v, 0.5, 1e-6);
    // The text may come without a unit. 16384 is the top of the range, so it gives 1.0, while the
    // default 0.0 reads as 4096.
    ASSERT_TRUE (host.params->text_to_value (host.plugin, idOf ("fftsize"), "16384", &v));
    EXPECT_NEAR (v, 1.0, 1e-6);
    EXPECT_FALSE (host.params->text_to_value (host.plugin, 12345, "1", &v));

    // Filled with non-zero characters on purpose: strlen can stop inside the buffer only if the
    // plug-in writes the terminator itself. Four bytes leave room for three characters of "-24.0
    // dB".
    char tiny[4] = { 'x', 'x', 'x', 'x' };
    ASSERT_TRUE (host.params->value_to_text (host.plugin, idOf ("threshold"), 0.6, tiny, sizeof (tiny)));
    EXPECT_EQ (std::strlen (tiny), 3u); // truncated, terminated
}

// Sends one good value and three bad ones in a single block, so a bad event must neither spoil the
// good one before it nor make process fail.
TEST (ClapParams, HostValuesApplyWithoutEchoAndNonFiniteValuesAreIgnored)
{
    Host host;
    ASSERT_TRUE (host.activate());
    std::vector<float> l (256, 0.0f), r (256, 0.0f);

    InputEvents in;
    in.add (10, idOf ("threshold"), 0.5);
    in.add (20, idOf ("knee"), std::nan (""));
    in.add (30, idOf ("mix"), INFINITY);
    in.add (40, 999u, 0.3); // unknown id
    OutputEvents out;
    ASSERT_EQ (host.process (l.data(), r.data(), 256, &in, &out), CLAP_PROCESS_CONTINUE);

    EXPECT_NEAR (host.value (idOf ("threshold")), 0.5, 1e-6);
    EXPECT_EQ (host.text (idOf ("threshold"), host.value (idOf ("threshold"))), "-30.0 dB");
    // Both parameters still hold their defaults, 0.0 for knee and 1.0 for mix.
    EXPECT_NEAR (host.value (idOf ("knee")), 0.0, 1e-9);
    EXPECT_NEAR (host.value (idOf ("mix")), 1.0, 1e-9);
    EXPECT_TRUE (out.events.empty()); // the host's own changes are not sent back
}

TEST (ClapParams, EventsApplyAtTheFirstChunkFromTheirTimeInsideTheBlockOrAfterIt)
{
    // linphase off changes the latency inside processBlock; the plug-in then asks for a
    // main-thread callback. An event takes effect at the first 64-sample chunk that starts at
    // or after its time: at 448 inside the block, at 511 with the next block (its chunk starts
    // at 512), and one at the block's end must not reach that block either.
    for (const uint32_t at : { 448u, 511u, 512u })
    {
        // Of the three times only 448 = 7 * 64 is itself a chunk start within the 512 samples; the
        // next start after it is 512, which belongs to the next block.
        const bool inside = at == 448u;
        Host host;
        ASSERT_TRUE (host.activate (48000.0, 512));
        ASSERT_EQ (host.latency->get (host.plugin), 4096u);
        std::vector<float> l (512, 0.0f), r (512, 0.0f);

        InputEvents in;
        in.add (at, idOf ("linphase"), 0.0);
        host.process (l.data(), r.data(), 512, &in);

        // The parameter reads as changed after the first block in all three cases, even where the
        // engine has not taken it up yet. The latency below shows when the change reaches the
        // sound.
        EXPECT_NEAR (host.value (idOf ("linphase")), 0.0, 1e-9);
        EXPECT_EQ (host.callbackRequests.load() > 0, inside) << (inside ? "inside" : "at end");
        EXPECT_EQ (host.latency->get (host.plugin), inside ? 128u : 4096u);

        // The second block carries no events: a change held over from the first must take effect
        // here without being sent again.
        host.process (l.data(), r.data(), 512);
        EXPECT_EQ (host.latency->get (host.plugin), 128u);
        EXPECT_GT (host.callbackRequests.load(), 0);
    }
}

// Bypass still has to delay by the reported latency, or the host's delay compensation would shift
// the track when it is switched. Run with linear phase on and off, as the two delays differ.
TEST (ClapProcess, BypassRendersTheInputDelayedByTheLatencyBitForBit)
{
    for (const double linphase : { 1.0, 0.0 })
    {
        Host host;
        // Both parameters are set before activation, so the engine starts with the right latency
        // and no restart is due; the last check of the loop relies on that.
        host.set (idOf ("bypass"), 1.0);
        host.set (idOf ("linphase"), linphase);
        ASSERT_TRUE (host.activate (48000.0, 480));
        const uint32_t latency = host.latency->get (host.plugin);
        EXPECT_EQ (latency, linphase > 0.5 ? 4096u : 128u);

        const size_t n = 48000;
        const auto inL = noise (n, 1), inR = noise (n, 2);
        // The output vectors start as copies of the input because processing is in place: each
        // block is read from and written back to the same memory, and inL and inR stay untouched
        // for the comparison.
        std::vector<float> outL (inL), outR (inR);
        // Uneven block sizes up to the maximum.
        size_t pos = 0;
        uint32_t sizes[] = { 480, 17, 333, 1, 480, 256 };
        for (size_t k = 0; pos < n; ++k)
        {
            // Trims the last block to what is left. The six sizes add up to 1567 samples, which
            // does not divide 48000, so the cycle ends part way through.
            const uint32_t f = (uint32_t) std::min<size_t> (sizes[k % 6], n - pos);
            ASSERT_EQ (host.process (outL.data() + pos, outR.data() + pos, f), CLAP_PROCESS_CONTINUE);
            pos += f;
        }

        size_t mismatches = 0;
        for (size_t i = 0; i < n; ++i)
        {
            // Until the delay line has filled, the output must be silence: with a latency of 128,
            // sample 127 is 0 and sample 128 is the first input sample.
            const float eL = i >= latency ? inL[i - latency] : 0.0f;
            const float eR = i >= latency ? inR[i - latency] : 0.0f;
            // Compares bytes rather than values, so even a zero whose sign has flipped counts as a
            // mismatch. Counting keeps a failure to one message instead of thousands.
            mismatches += (std::memcmp (&eL, &outL[i], sizeof (float)) != 0) + (std::memcmp (&eR, &outR[i], sizeof (float)) != 0);
        }
        EXPECT_EQ (mismatches, 0u) << "linphase " << linphase;
        EXPECT_EQ (host.restartRequests.load(), 0);
    }
}

TEST (ClapProcess, SeparateInputAndOutputBuffersWork)
{
    Host host;
    host.set (idOf ("bypass"), 1.0);
    host.set (idOf ("linphase"), 0.0);
    ASSERT_TRUE (host.activate (44100.0, 256));
    const uint32_t latency = host.latency->get (host.plugin);

    const auto inL = noise (1024, 3), inR = noise (1024, 4);
    // The outputs are filled with 9, outside the range of the noise, so samples that were not
    // written cannot pass for the delayed input.
    std::vector<float> outL (1024, 9.0f), outR (1024, 9.0f);
    for (size_t pos = 0; pos < 1024; pos += 256)
    {
        const float* ins[2] = { inL.data() + pos, inR.data() + pos };
        float* outs[2] = { outL.data() + pos, outR.data() + pos };
        clap_audio_buffer ib {};
        // CLAP declares the channel pointers non-const for inputs as well, hence the cast.
        ib.data32 = const_cast<float**> (ins);
        ib.channel_count = 2;
        clap_audio_buffer ob {};
        ob.data32 = outs;
        ob.channel_count = 2;
        InputEvents none;
        OutputEvents sink;
        clap_process pr {};
        pr.frames_count = 256;
        pr.audio_inputs = &ib;
        pr.audio_outputs = &ob;
        pr.audio_inputs_count = 1;
        pr.audio_outputs_count = 1;
        pr.in_events = none.list();
        pr.out_events = sink.list();
        ASSERT_EQ (host.plugin->process (host.plugin, &pr), CLAP_PROCESS_CONTINUE);
    }
    for (size_t i = latency; i < 1024; ++i)
    {
        ASSERT_EQ (outL[i], inL[i - latency]) << i;
        ASSERT_EQ (outR[i], inR[i - latency]) << i;
    }
}

// Follows a latency change through its whole course: the event in the audio block, the callback
// request, the restart request on the main thread, then deactivation and activation, where the
// host is told. The order matters, since CLAP lets the latency change only during activation.
TEST (ClapLatency, SwitchingEnginesMidRenderAsksForARestartAndReportsTheNewLatency)
{
    struct Case
    {
        const char* id;
        double value;
        uint32_t before, after;
    };
    for (const auto& c : { Case { "linphase", 0.0, 4096, 128 }, Case { "fftsize", 1.0, 4096, 16384 } })
    {
        Host host;
        ASSERT_TRUE (host.activate (48000.0, 512));
        EXPECT_EQ (host.latency->get (host.plugin), c.before);
        std::vector<float> l (512, 0.0f), r (512, 0.0f);
        // A few blocks with no change first, so that a restart request seen later can be put down
        // to the event alone.
        for (int b = 0; b < 4; ++b)
            host.process (l.data(), r.data(), 512);
        EXPECT_EQ (host.restartRequests.load(), 0);

        InputEvents in;
        in.add (100, idOf (c.id), c.value);
        host.process (l.data(), r.data(), 512, &in);

        // Nothing is asked of the host from the audio thread but a callback ...
        EXPECT_EQ (host.restartRequests.load(), 0);
        EXPECT_GT (host.callbackRequests.load(), 0);
        // ... and on the main thread that becomes a restart request.
        host.runMainThread();
        EXPECT_EQ (host.restartRequests.load(), 1) << c.id;

        host.deactivate();
        const int latencyChangedBefore = host.latencyChanged;
        ASSERT_TRUE (host.activate (48000.0, 512));
        // Compared with the count taken just before, so notices from the first activation do not
        // matter: this activation must send exactly one.
        EXPECT_EQ (host.latencyChanged, latencyChangedBefore + 1) << c.id;
        EXPECT_EQ (host.latency->get (host.plugin), c.after) << c.id;

        // After the restart nothing further is pending.
        host.process (l.data(), r.data(), 512);
        host.runMainThread();
        // The count stays at 1. A request repeated after the restart would send the host round the
        // same loop again.
        EXPECT_EQ (host.restartRequests.load(), 1) << c.id;
    }
}

TEST (ClapTailAndRender, TailIsZeroAndRenderModesAreAccepted)
{
    Host host;
    ASSERT_TRUE (host.activate());
    const auto* tail = host.ext<clap_plugin_tail> (CLAP_EXT_TAIL);
    ASSERT_NE (tail, nullptr);
    EXPECT_EQ (tail->get (host.plugin), 0u);
    const auto* render = host.ext<clap_plugin_render> (CLAP_EXT_RENDER);
    ASSERT_NE (render, nullptr);
    EXPECT_FALSE (render->has_hard_realtime_requirement (host.plugin));
    EXPECT_TRUE (render->set (host.plugin, CLAP_RENDER_OFFLINE));
    EXPECT_TRUE (render->set (host.plugin, CLAP_RENDER_REALTIME));
    // 7 is neither of the two render modes accepted above, so it must be refused.
    EXPECT_FALSE (render->set (host.plugin, 7));
}

//==============================================================================
namespace
{
/** Attribute values of the first "Zantrel" element, by name. */
std::map<std::string, double> depthValues (const std::string& xml)
{
    // Stays empty if the element is missing, so a caller that checks the size fails there rather
    // than on a lookup.
    std::map<std::string, double> values;
    const auto start = xml.find ("<Zantrel");
    if (start == std::string::npos)
        return values;
    const auto end = xml.find ("/>", start);
    const std::string element = xml.substr (start, end - start);
    // Takes names made of a or b and a number, with the quoted text as the second group;
    // attributes named otherwise are passed over.
    const std::regex attr ("([ab][0-9]+)=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator (element.begin(), element.end(), attr); it != std::sregex_iterator(); ++it)
        values[(*it)[1]] = std::stod ((*it)[2]);
    return values;
}
} // namespace

TEST (ClapState, SavedStateRestoresAllParametersAndDepthsInAnotherInstance)
{
    Host a;
    const auto& ids = parameterIds();
    // Move every parameter away from its default.
    for (size_t i = 0; i < ids.size(); ++i)
    {
        clap_param_info info {};
        a.params->get_info (a.plugin, (uint32_t) i, &info);
        const bool stepped = (info.flags & CLAP_PARAM_IS_STEPPED) != 0;
        // Switches flip between 0 and 1. Others move by 0.37 plus a little per index and wrap at
        // 1: a default of 1.0 at index 0 becomes 0.37. The index term keeps neighbours with equal
        // defaults apart, so exchanged values would show.
        const double v = stepped ? 1.0 - info.default_value : std::fmod (info.default_value + 0.37 + 0.011 * (double) i, 1.0);
        a.set (info.id, v);
    }
    const auto saved = a.save();
    ASSERT_TRUE (a.saveOk);

    // Craft depth values into the saved XML.
    std::string xml = xmlOf (saved);
    const auto start = xml.find ("<Zantrel");
    ASSERT_NE (start, std::string::npos);
    const auto end = xml.find ("/>", start);
    std::string element = "<Zantrel";
    std::map<std::string, double> crafted;
    for (int j = 0; j < 256; ++j)
        for (const char ab : { 'a', 'b' })
        {
            const std::string name = std::string (1, ab) + std::to_string (j);
            // Gives 512 distinct values: a runs from 0.5 to about 0.998 and b from -0.25 to about
            // 0.248. Any exchange of two entries is therefore visible.
            const double v = (ab == 'a' ? 0.5 : -0.25) + j / 512.0;
            crafted[name] = v;
            // to_string keeps six decimals, so a1 = 0.501953125 is written as 0.501953. The
            // rounding is at most 0.0000005, inside the 1e-6 tolerance used at the end.
            element += " " + name + "=\"" + std::to_string (v) + "\"";
        }
    // The replaced span stops just before the closing "/>", which stays in place and closes the
    // new element.
    xml.replace (start, end - start, element);

    Host b;
    ASSERT_TRUE (b.load (blobOf (xml)));
    // Compared with what instance a reports rather than with the values sent to it, so this checks
    // the restore alone and not how a parameter rounds its input.
    for (const auto& id : ids)
        EXPECT_NEAR (b.value (idOf (id)), a.value (idOf (id)), 1e-6) << id;

    // The depths are not parameters, so they are read back by saving b again and parsing its XML;
    // they must survive both the load and the save.
    const auto restored = depthValues (xmlOf (b.save()));
    ASSERT_EQ (restored.size(), 512u);
    for (const auto& [name, v] : crafted)
        EXPECT_NEAR (restored.at (name), v, 1e-6) << name;
}

// The state is moved away from its defaults first, so a failed load that reset the plug-in would
// be noticed as well as one that applied part of the data.
TEST (ClapState, EmptyOrFailingStreamFailsAndChangesNothing)
{
    Host host;
    host.set (idOf ("threshold"), 0.25);
    host.set (idOf ("bypass"), 1.0);
    const auto before = host.save();

    EXPECT_FALSE (host.load ({}));
    EXPECT_FALSE (host.load (before, true)); // read error
    EXPECT_NEAR (host.value (idOf ("threshold")), 0.25, 1e-6);
    EXPECT_NEAR (host.value (idOf ("bypass")), 1.0, 1e-9);
    // Byte equality covers the whole saved state, beyond the two parameters checked above.
    EXPECT_EQ (host.save(), before);
}

TEST (ClapState, SaveFailsOnWriteErrorAndSurvivesShortWrites)
{
    Host host;
    const auto full = host.save();
    // The writer below takes at most 1000 bytes a call, so more than 4096 bytes means at least
    // five calls, and the save has to carry on from where each one stopped.
    ASSERT_GT (full.size(), 4096u);

    struct Short
    {
        std::vector<char> bytes;
        static int64_t write (const clap_ostream* s, const void* b, uint64_t n)
        {
            const auto k = std::min<uint64_t> (n, 1000);
            auto* p = static_cast<const char*> (b);
            // A static function has no object of its own, so the collected bytes are reached
            // through the stream's ctx pointer.
            static_cast<Short*> (s->ctx)->bytes.insert (static_cast<Short*> (s->ctx)->bytes.end(), p, p + k);
            return (int64_t) k;
        }
    } shortWriter;
    clap_ostream os { &shortWriter, &Short::write };
    EXPECT_TRUE (host.state->save (host.plugin, &os));
    // Equality with the save made in one go shows that nothing was lost, repeated or reordered
    // between the partial writes.
    EXPECT_EQ (shortWriter.bytes, full);

    // The lambda captures nothing, so it converts to the plain function pointer the stream needs.
    // It reports an error on the first write, which save must pass on as false.
    clap_ostream failing { nullptr, [] (const clap_ostream*, const void*, uint64_t) -> int64_t { return -1; } };
    EXPECT_FALSE (host.state->save (host.plugin, &failing));
}

// Loads between two processed blocks without deactivating. The block after the load matters:
// processing must keep the loaded 0.25 and not bring back the mix of 1.0 the instance started
// with.
TEST (ClapState, LoadsWhileActive)
{
    Host a;
    a.set (idOf ("mix"), 0.25);
    const auto blob = a.save();

    Host b;
    ASSERT_TRUE (b.activate());
    std::vector<float> l (128, 0.1f), r (128, 0.1f);
    b.process (l.data(), r.data(), 128);
    ASSERT_TRUE (b.load (blob));
    b.process (l.data(), r.data(), 128);
    EXPECT_NEAR (b.value (idOf ("mix")), 0.25, 1e-6);
}
