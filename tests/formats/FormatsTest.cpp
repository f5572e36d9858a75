// The LV2 and VST3 plug-ins against the CLAP plug-in and the processor itself: ports and
// parameters, sound (bit for bit at equal block sizes) and state across formats.

#include "BandLevels.h"
#include "Command.h"
#include "Deadline.h"
#include "EnvironmentPath.h"
#include "presets/FactoryPresetState.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace juce
{
// The Linux message loop's single step (juce_events); the modal loops that would wrap it are
// compiled out of this build.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kFrames = kBlock * 188; // whole blocks, so every renderer splits the file alike

using Channels = std::vector<std::vector<float>>;

using Run = orbane::test::CommandResult;

// Runs a shell command, bounded by timeout(1), and returns its exit code and output.
Run run (const std::string& command, int seconds = 300)
{
    return orbane::test::runCommand ("timeout -k 5 " + std::to_string (seconds) + " sh -c '" + command + "' 2>&1");
}

using orbane::test::environmentPath;

std::string lv2Env() { return "LV2_PATH=\"" + environmentPath ("ORBANE_LV2_PATH") + "\" "; }

// A macro, not a function: GTEST_SKIP only leaves the function it is written in.
#define SKIP_EXTERNAL_TOOLS_WHEN_SANITIZED()                                                   \
    if (ORBANE_SANITIZED)                                                                      \
    GTEST_SKIP() << "external LV2 hosts cannot load a sanitized plug-in"

class TempDir
{
public:
    TempDir()
    {
        char tmpl[] = "/tmp/orbane-formats-XXXXXX";
        if (mkdtemp (tmpl) != nullptr)
            dir = tmpl;
    }
    ~TempDir()
    {
        if (! dir.empty())
            std::system (("rm -rf '" + dir + "'").c_str());
    }
    std::string operator() (const std::string& name) const { return dir + "/" + name; }
    const std::string& path() const { return dir; }
    // The folder's own name: mkdtemp made it unique on this machine for as long as it exists.
    std::string name() const { return dir.substr (dir.find_last_of ('/') + 1); }

private:
    std::string dir;
};

bool writeWav (const std::string& path, const Channels& x)
{
    SF_INFO info {};
    info.samplerate = (int) kRate;
    info.channels = (int) x.size();
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open (path.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        return false;
    std::vector<float> interleaved (x[0].size() * x.size());
    for (size_t i = 0; i < x[0].size(); ++i)
        for (size_t c = 0; c < x.size(); ++c)
            interleaved[i * x.size() + c] = x[c][i];
    const auto written = sf_writef_float (f, interleaved.data(), (sf_count_t) x[0].size());
    return sf_close (f) == 0 && written == (sf_count_t) x[0].size();
}

Channels readWav (const std::string& path)
{
    SF_INFO info {};
    SNDFILE* f = sf_open (path.c_str(), SFM_READ, &info);
    if (f == nullptr || info.channels <= 0)
        return {};
    std::vector<float> interleaved ((size_t) (info.frames * info.channels));
    sf_readf_float (f, interleaved.data(), info.frames);
    sf_close (f);
    Channels x ((size_t) info.channels, std::vector<float> ((size_t) info.frames));
    for (size_t i = 0; i < (size_t) info.frames; ++i)
        for (size_t c = 0; c < (size_t) info.channels; ++c)
            x[c][i] = interleaved[i * (size_t) info.channels + c];
    return x;
}

// A bass-heavy stereo mix: pink noise, a 55 Hz tone and a different noise on each side.
Channels makeInput()
{
    Channels x (2, std::vector<float> (kFrames));
    const auto pink = orbane::tools::pinkNoise (kFrames, 0.2f, 7);
    const auto left = orbane::tools::whiteNoise (kFrames, 0.05f, 11);
    const auto right = orbane::tools::whiteNoise (kFrames, 0.05f, 13);
    for (int i = 0; i < kFrames; ++i)
    {
        const float tone = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * i / kRate);
        x[0][(size_t) i] = pink[(size_t) i] + tone + left[(size_t) i];
        x[1][(size_t) i] = pink[(size_t) i] + 0.5f * tone + right[(size_t) i];
    }
    return x;
}

std::string readFile (const std::string& path)
{
    std::ifstream f (path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool writeFile (const std::string& path, const void* data, size_t size)
{
    std::ofstream f (path, std::ios::binary);
    f.write (static_cast<const char*> (data), (std::streamsize) size);
    return static_cast<bool> (f);
}

std::unique_ptr<OrbaneAudioProcessor> makeProcessor()
{
    return std::unique_ptr<OrbaneAudioProcessor> (static_cast<OrbaneAudioProcessor*> (createPluginFilter()));
}

int latencyAtDefaults()
{
    auto p = makeProcessor();
    p->setPlayConfigDetails (2, 2, kRate, kBlock);
    p->prepareToPlay (kRate, kBlock);
    return p->getLatencySamples();
}

// Renders through orbane-render with latency compensation.
Channels renderClap (const TempDir& tmp, const std::string& args, const std::string& name)
{
    const auto r = run ("'" + environmentPath ("ORBANE_RENDER_PATH") + "' --plugin '" + environmentPath ("ORBANE_CLAP_PATH")
                        + "' --compensate " + args + " '" + tmp ("in.wav") + "' '" + tmp (name) + "'");
    EXPECT_EQ (r.exitCode, 0) << r.out;
    return readWav (tmp (name));
}

std::unique_ptr<juce::AudioPluginInstance> loadVst3()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    // Orbane.vst3/Contents/x86_64-linux/Orbane.so
    const auto bundle = juce::File (environmentPath ("ORBANE_VST3_BINARY")).getParentDirectory().getParentDirectory().getParentDirectory();
    format.findAllTypesForFile (types, bundle.getFullPathName());
    if (types.size() != 1)
        return nullptr;
    juce::String error;
    return format.createInstanceFromDescription (*types[0], kRate, kBlock, error);
}

// Renders through a hosted plug-in in blocks of kBlock and removes its latency.
Channels renderHosted (juce::AudioPluginInstance& plugin, const Channels& input)
{
    plugin.setPlayConfigDetails (2, 2, kRate, kBlock);
    plugin.prepareToPlay (kRate, kBlock);
    // JUCE's VST3 host reads the latency just before it activates the plug-in, and the processor
    // settles its engine (and so its latency) on activation; a host learns the new value from
    // the restart request on its message thread. A second activation stands in for that here.
    plugin.releaseResources();
    plugin.prepareToPlay (kRate, kBlock);
    const int latency = plugin.getLatencySamples();
    const int total = kFrames + latency;

    Channels out (2, std::vector<float> ((size_t) kFrames));
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < total; pos += kBlock)
    {
        const int n = std::min (kBlock, total - pos);
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, pos + i < kFrames ? input[(size_t) c][(size_t) (pos + i)] : 0.0f);
        plugin.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                if (pos + i - latency >= 0 && pos + i - latency < kFrames)
                    out[(size_t) c][(size_t) (pos + i - latency)] = buffer.getSample (c, i);
    }
    plugin.releaseResources();
    return out;
}

// The first sample where a and b differ from `from` on, or -1.
long firstDifference (const Channels& a, const Channels& b, size_t count, size_t shiftB = 0)
{
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < count; ++i)
            if (std::memcmp (&a[c][i], &b[c][i + shiftB], sizeof (float)) != 0)
                return (long) i;
    return -1;
}

// The processor's 31 parameters, the reference for every format.
struct ParamInfo
{
    std::string id, name;
    float min, max, defaultPlain, defaultNormalised;
    bool toggled;
};

std::vector<ParamInfo> processorParameters()
{
    auto p = makeProcessor();
    std::vector<ParamInfo> result;
    for (auto* param : p->getParameters())
    {
        auto* r = dynamic_cast<juce::RangedAudioParameter*> (param);
        const auto& range = r->getNormalisableRange();
        result.push_back ({ r->getParameterID().toStdString(), r->getName (256).toStdString(), range.start, range.end,
                            r->convertFrom0to1 (r->getDefaultValue()), r->getDefaultValue(),
                            dynamic_cast<juce::AudioParameterBool*> (r) != nullptr });
    }
    return result;
}

uint32_t stringIdHash (const std::string& id)
{
    uint32_t h = 0;
    for (unsigned char c : id)
        h = h * 31u + c;
    return h;
}

// The ports lv2info lists, by index: every "Key: value" line of the port's block.
std::map<int, std::map<std::string, std::string>> lv2infoPorts (const std::string& text)
{
    std::map<int, std::map<std::string, std::string>> ports;
    std::istringstream in (text);
    std::string line, lastKey;
    int current = -1;
    const std::regex portLine (R"(^\s*Port (\d+):\s*$)"), keyLine (R"(^\s*([A-Z][A-Za-z ]*):\s+(.*)$)");
    std::smatch m;
    while (std::getline (in, line))
    {
        if (std::regex_match (line, m, portLine))
            current = std::stoi (m[1]);
        else if (current >= 0 && std::regex_match (line, m, keyLine))
            ports[current][lastKey = m[1]] += m[2].str() + " ";
        else if (current >= 0 && ! lastKey.empty())
            ports[current][lastKey] += line.substr (line.find_first_not_of (" \t") == std::string::npos ? 0 : line.find_first_not_of (" \t")) + " ";
    }
    return ports;
}

bool has (const std::string& s, const std::string& part) { return s.find (part) != std::string::npos; }

float numberIn (const std::string& s) { return std::strtof (s.c_str(), nullptr); }
} // namespace

//==============================================================================
TEST (Lv2Bundle, Lv2infoListsAudioLatencyAndOneControlPortPerParameter)
{
    SKIP_EXTERNAL_TOOLS_WHEN_SANITIZED();

    const auto r = run (lv2Env() + "lv2info " ORBANE_LV2_URI, 60);
    ASSERT_EQ (r.exitCode, 0) << r.out;
    EXPECT_TRUE (has (r.out, "Name:              Orbane") || has (r.out, "Orbane")) << r.out;

    const auto ports = lv2infoPorts (r.out);
    const auto params = processorParameters();
    ASSERT_EQ (params.size(), 31u);
    ASSERT_EQ (ports.size(), 5 + params.size() + 2) << r.out;

    const struct { int index; const char* direction; const char* kind; const char* symbol; } fixed[] = {
        { 0, "InputPort", "AudioPort", "in_l" },   { 1, "InputPort", "AudioPort", "in_r" },
        { 2, "OutputPort", "AudioPort", "out_l" }, { 3, "OutputPort", "AudioPort", "out_r" },
        { 4, "OutputPort", "ControlPort", "latency" },
    };
    for (const auto& f : fixed)
    {
        const auto& port = ports.at (f.index);
        EXPECT_TRUE (has (port.at ("Type"), f.direction)) << f.symbol;
        EXPECT_TRUE (has (port.at ("Type"), f.kind)) << f.symbol;
        EXPECT_EQ (port.at ("Symbol"), std::string (f.symbol) + " ");
    }
    EXPECT_TRUE (has (ports.at (4).at ("Designation"), "latency"));

    for (size_t i = 0; i < params.size(); ++i)
    {
        const auto& port = ports.at (5 + (int) i);
        const auto& p = params[i];
        SCOPED_TRACE (p.id);
        EXPECT_TRUE (has (port.at ("Type"), "InputPort"));
        EXPECT_TRUE (has (port.at ("Type"), "ControlPort"));
        EXPECT_EQ (port.at ("Symbol"), p.id + " ");
        EXPECT_EQ (port.at ("Name"), p.name + " ");
        EXPECT_FLOAT_EQ (numberIn (port.at ("Minimum")), p.min);
        EXPECT_FLOAT_EQ (numberIn (port.at ("Maximum")), p.max);
        EXPECT_FLOAT_EQ (numberIn (port.at ("Default")), p.defaultPlain);
        EXPECT_EQ (port.count ("Properties") > 0 && has (port.at ("Properties"), "toggled"), p.toggled);
    }

    // After the parameters, the transport's atom input.
    const auto& transport = ports.at (5 + (int) params.size());
    EXPECT_TRUE (has (transport.at ("Type"), "InputPort"));
    EXPECT_TRUE (has (transport.at ("Type"), "AtomPort"));
    EXPECT_EQ (transport.at ("Symbol"), "transport ");

    // Then the host's free-wheeling flag, which tells the plug-in that it renders offline.
    const auto& freeWheel = ports.at (5 + (int) params.size() + 1);
    EXPECT_TRUE (has (freeWheel.at ("Type"), "InputPort"));
    EXPECT_TRUE (has (freeWheel.at ("Type"), "ControlPort"));
    EXPECT_EQ (freeWheel.at ("Symbol"), "freewheel ");
    EXPECT_TRUE (has (freeWheel.at ("Designation"), "freeWheeling"));
}

// lv2apply runs the plug-in one sample at a time: orbane-render at block size 1 must give the
// same samples, and orbane-render at its usual 512 the same balance.
TEST (FormatsRender, Lv2applyMatchesClapBitForBitAtOneSampleBlocksAndKeepsTheBalanceAt512)
{
    SKIP_EXTERNAL_TOOLS_WHEN_SANITIZED();

    TempDir tmp;
    const auto input = makeInput();
    ASSERT_TRUE (writeWav (tmp ("in.wav"), input));

    const auto r = run (lv2Env() + "lv2apply -i \"" + tmp ("in.wav") + "\" -o \"" + tmp ("lv2.wav") + "\" " ORBANE_LV2_URI);
    ASSERT_EQ (r.exitCode, 0) << r.out;
    const auto lv2 = readWav (tmp ("lv2.wav"));
    ASSERT_EQ (lv2.size(), 2u);
    ASSERT_EQ (lv2[0].size(), (size_t) kFrames);

    const auto clap1 = renderClap (tmp, "--block 1", "clap1.wav");
    const auto clap512 = renderClap (tmp, "", "clap512.wav");
    ASSERT_EQ (clap1.size(), 2u);
    ASSERT_EQ (clap512.size(), 2u);

    // lv2apply keeps the latency in its output; orbane-render removed it.
    const int latency = latencyAtDefaults();
    ASSERT_GT (latency, 0);
    const auto count = (size_t) (kFrames - latency);
    EXPECT_EQ (firstDifference (clap1, lv2, count, (size_t) latency), -1);

    // Same balance at different block sizes: per-band levels of the second half within 0.5 dB.
    std::vector<float> a (lv2[0].begin() + latency, lv2[0].end());
    const auto bandsLv2 = orbane::tools::measureBandPowers (a.data(), (int) count / 2, (int) count, kRate, 32);
    const auto bandsClap = orbane::tools::measureBandPowers (clap512[0].data(), (int) count / 2, (int) count, kRate, 32);
    for (size_t b = 0; b < bandsLv2.size(); ++b)
        EXPECT_NEAR (orbane::tools::toDb (bandsLv2[b]), orbane::tools::toDb (bandsClap[b]), 0.5) << "band " << b;
}

//==============================================================================
TEST (Vst3Plugin, LoadsWithTheProcessorsParametersIdsAndTexts)
{
    auto vst3 = loadVst3();
    ASSERT_NE (vst3, nullptr);
    EXPECT_EQ (vst3->getName(), "Orbane");

    const auto params = processorParameters();
    auto reference = makeProcessor();

    // Our own bypass is the host's bypass switch: the same 31 parameters as every other format,
    // and after them the wrapper's program selector (the preset box of a VST3 host).
    const auto own = vst3->getParameters();
    ASSERT_EQ ((size_t) own.size(), params.size() + 1);
    EXPECT_EQ (own.getLast()->getName (64), "Program");
    ASSERT_NE (vst3->getBypassParameter(), nullptr);
    EXPECT_EQ (vst3->getBypassParameter(), own[0]);
    EXPECT_EQ (vst3->getBypassParameter()->getName (64), "Bypass");

    for (size_t i = 0; i < params.size(); ++i)
    {
        auto* p = own[(int) i];
        auto* ref = reference->getParameters()[(int) i];
        SCOPED_TRACE (params[i].id);
        EXPECT_EQ (p->getName (256).toStdString(), params[i].name);
        EXPECT_NEAR (p->getDefaultValue(), params[i].defaultNormalised, 1e-6);
        EXPECT_NEAR (p->getValue(), params[i].defaultNormalised, 1e-6);
        // VST3 ids are the same string-id hash as the CLAP ids, kept to 31 bits.
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        ASSERT_NE (hosted, nullptr);
        EXPECT_EQ (hosted->getParameterID().getLargeIntValue(), (juce::int64) (stringIdHash (params[i].id) & 0x7fffffffu));
        for (float v : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, params[i].defaultNormalised })
            EXPECT_EQ (p->getText (v, 1024), ref->getText (v, 1024)) << "at " << v;
    }
}

TEST (FormatsRender, Vst3MatchesClapBitForBitAtTheSameBlockSize)
{
    TempDir tmp;
    const auto input = makeInput();
    ASSERT_TRUE (writeWav (tmp ("in.wav"), input));

    auto vst3 = loadVst3();
    ASSERT_NE (vst3, nullptr);
    const auto fromVst3 = renderHosted (*vst3, input);
    EXPECT_EQ (vst3->getLatencySamples(), latencyAtDefaults());

    const auto fromClap = renderClap (tmp, "", "clap.wav");
    ASSERT_EQ (fromClap.size(), 2u);
    ASSERT_EQ (fromClap[0].size(), (size_t) kFrames);
    EXPECT_EQ (firstDifference (fromClap, fromVst3, (size_t) kFrames), -1);
}

// A host that bypasses the plug-in through its own switch gets our bypass, which keeps the
// latency path: with the latency compensated, the output is the input, bit for bit, in both engines.
TEST (FormatsRender, Vst3HostBypassKeepsTheLatencyAndPassesTheInputBitForBit)
{
    const auto input = makeInput();

    for (const bool linear : { true, false })
    {
        auto vst3 = loadVst3();
        ASSERT_NE (vst3, nullptr);
        for (auto* p : vst3->getParameters())
            if (p->getName (64) == "Linear Phase")
                p->setValueNotifyingHost (linear ? 1.0f : 0.0f);

        auto* hostBypass = vst3->getBypassParameter();
        ASSERT_NE (hostBypass, nullptr);
        hostBypass->setValueNotifyingHost (1.0f);

        const auto out = renderHosted (*vst3, input);
        EXPECT_EQ (vst3->getLatencySamples(), linear ? latencyAtDefaults() : orbane::Balancer::kIirDelay);
        EXPECT_EQ (firstDifference (input, out, (size_t) kFrames), -1) << (linear ? "linear phase" : "minimum phase");
    }
}

//==============================================================================
namespace
{
// JUCE's VST3 host keeps the plug-in's component state in an XML wrapper.
juce::MemoryBlock vst3HostState (const juce::MemoryBlock& componentState)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (state, result);
    return result;
}

juce::MemoryBlock vst3ComponentState (juce::AudioPluginInstance& vst3)
{
    juce::MemoryBlock hostState, component;
    vst3.getStateInformation (hostState);
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());
    return component;
}
} // namespace

// A state saved by the CLAP plug-in restores in the VST3 plug-in, which then sounds the same.
TEST (FormatsState, ClapStateRestoresInVst3AndSoundsTheSame)
{
    TempDir tmp;
    const auto input = makeInput();
    ASSERT_TRUE (writeWav (tmp ("in.wav"), input));

    const std::string settings = "--set threshold=-40 --set linphase=0 --set bands=48 --set mix=0.8 --set tilt=0.7";
    const auto fromClap = renderClap (tmp, settings + " --save-state '" + tmp ("clap.state") + "'", "clap.wav");
    const auto blob = readFile (tmp ("clap.state"));
    ASSERT_FALSE (blob.empty());

    auto vst3 = loadVst3();
    ASSERT_NE (vst3, nullptr);
    const auto hostState = vst3HostState (juce::MemoryBlock (blob.data(), blob.size()));
    vst3->setStateInformation (hostState.getData(), (int) hostState.getSize());

    auto reference = makeProcessor();
    reference->setStateInformation (blob.data(), (int) blob.size());
    EXPECT_EQ (reference->parameters.getParameter ("threshold")->getCurrentValueAsText(), "-40.0");

    const auto own = vst3->getParameters();
    ASSERT_EQ (own.size(), reference->getParameters().size() + 1); // and the program selector
    for (int i = 0; i < reference->getParameters().size(); ++i)
        EXPECT_NEAR (own[i]->getValue(), reference->getParameters()[i]->getValue(), 1e-6) << own[i]->getName (64);

    const auto fromVst3 = renderHosted (*vst3, input);
    EXPECT_EQ (vst3->getLatencySamples(), orbane::Balancer::kIirDelay);
    EXPECT_EQ (firstDifference (fromClap, fromVst3, (size_t) kFrames), -1);
}

// A project holding something that is not an Orbane state (a hang for the framework's parser,
// 8800 nested elements, random bytes) reaches the VST3 plug-in: it returns promptly and keeps
// every value.
TEST (FormatsState, HostileStatesLeaveTheVst3PluginAsItWas)
{
    auto vst3 = loadVst3();
    ASSERT_NE (vst3, nullptr);
    for (auto* p : vst3->getParameters())
        if (p->getName (64) == "Threshold")
            p->setValueNotifyingHost (0.3f);

    auto values = [&vst3] {
        std::vector<float> v;
        for (auto* p : vst3->getParameters())
            v.push_back (p->getValue());
        return v;
    };
    const auto before = values();

    auto wrap = [] (const std::string& text) {
        juce::MemoryBlock b;
        const juce::uint32 magic = 0x21324356, length = (juce::uint32) text.size();
        b.append (&magic, 4);
        b.append (&length, 4);
        b.append (text.data(), text.size());
        b.append ("", 1);
        return b;
    };
    std::string deep;
    for (int i = 0; i < 8800; ++i)
        deep += "<n>";
    juce::MemoryBlock random (100000);
    juce::Random rng (17);
    rng.fillBitsRandomly (random.getData(), random.getSize());

    const std::pair<const char*, juce::MemoryBlock> blobs[] = {
        { "processing instruction", wrap ("<?xml version=\"1.0\"?>\n<a><?pi?>x</a>") },
        { "deep nesting", wrap ("<PARAMETERS>" + deep + "</PARAMETERS>") },
        { "random bytes", random },
    };
    for (const auto& [name, blob] : blobs)
    {
        const auto hostState = vst3HostState (blob);
        {
            const orbane::test::ScopedWatchdog watchdog (std::chrono::seconds (20), std::string ("VST3 state load: ") + name);
            vst3->setStateInformation (hostState.getData(), (int) hostState.getSize());
        }
        EXPECT_EQ (values(), before) << name;
    }
}

// The VST3 component state is the processor's own blob (plus the wrapper's bypass record after
// it); the CLAP plug-in restores it completely and saves the very same blob again.
TEST (FormatsState, Vst3StateRestoresInClap)
{
    TempDir tmp;
    ASSERT_TRUE (writeWav (tmp ("in.wav"), makeInput()));

    auto vst3 = loadVst3();
    ASSERT_NE (vst3, nullptr);
    for (auto* p : vst3->getParameters())
    {
        const auto name = p->getName (64);
        if (name == "Threshold") p->setValueNotifyingHost (0.3f);
        if (name == "Mix") p->setValueNotifyingHost (0.6f);
        if (name == "Knee") p->setValueNotifyingHost (0.9f);
    }

    const auto component = vst3ComponentState (*vst3);
    ASSERT_GT (component.getSize(), 8u);

    // The processor's blob is the leading part: it restores into a processor with the same values.
    auto reference = makeProcessor();
    reference->setStateInformation (component.getData(), (int) component.getSize());
    juce::MemoryBlock blob;
    reference->getStateInformation (blob);
    ASSERT_LE (blob.getSize(), component.getSize());
    EXPECT_EQ (std::memcmp (blob.getData(), component.getData(), blob.getSize()), 0);
    EXPECT_NEAR (reference->parameters.getParameter ("threshold")->getValue(), 0.3f, 1e-6);
    EXPECT_NEAR (reference->parameters.getParameter ("mix")->getValue(), 0.6f, 1e-6);

    ASSERT_TRUE (writeFile (tmp ("vst3.state"), component.getData(), component.getSize()));
    renderClap (tmp, "--load-state '" + tmp ("vst3.state") + "' --save-state '" + tmp ("again.state") + "'", "out.wav");
    const auto again = readFile (tmp ("again.state"));
    EXPECT_EQ (again, std::string (static_cast<const char*> (blob.getData()), blob.getSize()));
}

//==============================================================================
// Debian's jalv loads the bundle into a JACK server running on the dummy driver, and the
// plug-in's outputs play in the graph for a second.
//
// How a run can go wrong on a busy machine, and what keeps it from doing so here:
// - When a JACK client deactivates, jackd forces the graph to switch at the next cycle, whether
//   or not the client has finished the current one, and the client library then cancels its
//   process thread asynchronously. If the plug-in is still inside its (noexcept) processing at
//   that moment, the cancellation's unwinding ends in std::terminate: jalv aborts, and its
//   buffered output is lost. One of the plug-in's first blocks after activation takes about a
//   period (10.7 ms), longer when the machine is busy, and jalv used to leave at once (its
//   input was empty), right during them. So jalv's input is held open until jack_rec has
//   recorded a second of the plug-in's outputs from the graph: by then a block takes a small
//   part of a period. The wait is counted in the server's frames, not in time.
// - The server runs without realtime scheduling, which the machine may not allow (the client
//   library then reports an error in jalv's output). Its client timeout stays the default: after
//   a late cycle, jackd lets no change into the graph for that long, and the plug-in's first
//   cycles can be late.
// - Its name is this run's own (the process and the random name of its folder), and every JACK
//   program here is told that name and not to start a server of its own, so none reaches
//   another test's server or the default one.
// - A server that does not come up within 20 s is the machine's trouble, not the plug-in's (it
//   once hung at start on JACK's metadata database, shared by every JACK program of the user):
//   it is stopped and a second one started, once. Nothing else is retried.
// The run is bounded by timeout(1), and so are jackd, jalv and jack_rec; jackd is killed 5 s
// after being asked to stop if it has not stopped by then.
TEST (Lv2Bundle, JalvLoadsThePluginIntoJack)
{
    SKIP_EXTERNAL_TOOLS_WHEN_SANITIZED();
    if (run ("command -v jackd && command -v jack_wait && command -v jack_connect && command -v jack_rec && command -v jalv", 10).exitCode != 0)
        GTEST_SKIP() << "jackd, its example clients or jalv not installed";

    // $1 names the server, $2 is the folder for the logs and the recording, $3 is the plug-in.
    static const char script[] = R"(
export JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
for attempt in 1 2; do
    export JACK_DEFAULT_SERVER="$1-$attempt"
    timeout -k 5 180 jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >>"$2/jackd.log" 2>&1 &
    jackd=$!
    if jack_wait -w -t 20 >/dev/null; then
        {
            # jackd connects the ports of active clients only. Waiting ends early if jalv has gone.
            tries=0
            until jack_connect orbane:out_l system:playback_1 >>"$2/clients.log" 2>&1; do
                tries=$((tries + 1))
                if [ $tries -ge 300 ] || [ -e "$2/jalv.ended" ]; then exit; fi
                sleep 0.1
            done
            timeout -k 5 30 jack_rec -f "$2/outputs.wav" -d 1 orbane:out_l orbane:out_r >>"$2/clients.log" 2>&1
            # Logs jack_rec's status, and keeps jack_rec from being this group's last command,
            # which sh may run in the group's place, closing jalv's input at once.
            echo "jack_rec: $?" >>"$2/clients.log"
        } | {
            timeout -k 5 120 jalv -n orbane "$3"
            status=$?
            touch "$2/jalv.ended"
            exit $status
        }
        status=$?
        kill $jackd; wait $jackd
        exit $status
    fi
    echo "JACK server $attempt did not come up"
    kill $jackd; wait $jackd
done
exit 1
)";

    TempDir tmp;
    ASSERT_TRUE (writeFile (tmp ("jalv-in-jack.sh"), script, sizeof (script) - 1));
    const std::string server = tmp.name() + "-" + std::to_string (getpid());
    const auto r = run (lv2Env() + "sh \"" + tmp ("jalv-in-jack.sh") + "\" " + server + " \"" + tmp.path() + "\" " ORBANE_LV2_URI, 330);
    const auto logs = [&] { return r.out + readFile (tmp ("jackd.log")) + readFile (tmp ("clients.log")); };
    EXPECT_EQ (r.exitCode, 0) << logs();
    EXPECT_TRUE (has (r.out, "Plugin:       " ORBANE_LV2_URI)) << logs();
    EXPECT_TRUE (has (r.out, "Block length: 512 frames")) << r.out;
    EXPECT_TRUE (has (r.out, "threshold = -24.000000")) << r.out;
    EXPECT_FALSE (has (r.out, "ailed")) << r.out;
    EXPECT_FALSE (has (r.out, "rror")) << r.out;

    // Both outputs, a second of them, taken from the running graph.
    const auto played = readWav (tmp ("outputs.wav"));
    ASSERT_EQ (played.size(), 2u) << logs();
    EXPECT_GE (played[0].size(), (size_t) kRate) << logs();
}

//==============================================================================
namespace
{
std::unique_ptr<juce::AudioPluginInstance> loadLv2 (juce::LV2PluginFormat& format)
{
    format.searchPathsForPlugins (juce::FileSearchPath (environmentPath ("ORBANE_LV2_PATH")), false, false);
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, ORBANE_LV2_URI);
    if (types.size() != 1)
        return nullptr;
    juce::String error;
    return format.createInstanceFromDescription (*types[0], kRate, kBlock, error);
}

// The LV2 state as text (Turtle) and the processor blob it holds under the plug-in's state key:
// `#state>`, blanks, one or more quotes, the Base64 text, quotes, `^^`. Scanned by hand, since a
// regular expression over a long literal recurses once per character.
struct BlobLiteral
{
    size_t begin = std::string::npos, end = 0;  // the whole literal, from `#state>` to after `^^`
    size_t textBegin = 0, textEnd = 0;          // the Base64 text
};

BlobLiteral findBlobLiteral (const std::string& t)
{
    for (size_t at = t.find ("#state>"); at != std::string::npos; at = t.find ("#state>", at + 1))
    {
        size_t i = at + 7;
        while (i < t.size() && std::isspace ((unsigned char) t[i]))
            ++i;
        if (i >= t.size() || t[i] != '"')
            continue;
        while (i < t.size() && t[i] == '"')
            ++i;
        const size_t textBegin = i;
        const size_t textEnd = t.find ('"', textBegin);
        if (textEnd == std::string::npos)
            break;
        i = textEnd;
        while (i < t.size() && t[i] == '"')
            ++i;
        if (t.compare (i, 2, "^^") != 0)
            continue;
        return { at, i + 2, textBegin, textEnd };
    }
    return {};
}

juce::MemoryBlock blobInLv2State (const std::string& turtle)
{
    juce::MemoryOutputStream blob;
    const auto literal = findBlobLiteral (turtle);
    if (literal.begin != std::string::npos)
    {
        auto text = turtle.substr (literal.textBegin, literal.textEnd - literal.textBegin);
        text.erase (std::remove_if (text.begin(), text.end(), [] (char c) { return std::isspace ((unsigned char) c); }), text.end());
        juce::Base64::convertFromBase64 (blob, text);
    }
    return blob.getMemoryBlock();
}

std::string withBlob (const std::string& turtle, const juce::MemoryBlock& blob)
{
    const auto literal = findBlobLiteral (turtle);
    if (literal.begin == std::string::npos)
        return turtle;
    return turtle.substr (0, literal.begin) + "#state> \""
         + juce::Base64::toBase64 (blob.getData(), blob.getSize()).toStdString() + "\"^^" + turtle.substr (literal.end);
}

std::string lv2State (juce::AudioPluginInstance& lv2)
{
    juce::MemoryBlock state;
    lv2.getStateInformation (state);
    return state.toString().toStdString();
}
} // namespace

// The LV2 state holds the processor's own blob: parameters set through LV2 ports reach a
// processor that loads it, and a blob saved by the CLAP plug-in restores in the LV2 plug-in
// (its engine, and so its latency, follow the blob).
TEST (FormatsState, Lv2StateCarriesTheProcessorBlobBothWays)
{
    TempDir tmp;
    const auto input = makeInput();
    ASSERT_TRUE (writeWav (tmp ("in.wav"), input));

    juce::LV2PluginFormat format;
    {
        auto lv2 = loadLv2 (format);
        ASSERT_NE (lv2, nullptr);
        lv2->setPlayConfigDetails (2, 2, kRate, kBlock);
        lv2->prepareToPlay (kRate, kBlock);
        for (auto* p : lv2->getParameters())
        {
            if (p->getName (64) == "Threshold") p->setValueNotifyingHost (0.3f);
            if (p->getName (64) == "Mix") p->setValueNotifyingHost (0.6f);
        }
        // Ports reach the processor when the plug-in runs.
        juce::AudioBuffer<float> block (2, kBlock);
        block.clear();
        juce::MidiBuffer midi;
        lv2->processBlock (block, midi);

        const auto text = lv2State (*lv2);
        const auto blob = blobInLv2State (text);
        ASSERT_GT (blob.getSize(), 8u) << text;
        auto reference = makeProcessor();
        reference->setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_NEAR (reference->parameters.getParameter ("threshold")->getValue(), 0.3f, 1e-3);
        EXPECT_NEAR (reference->parameters.getParameter ("mix")->getValue(), 0.6f, 1e-3);
    }

    renderClap (tmp, "--set threshold=-40 --set linphase=0 --set bands=48 --save-state '" + tmp ("clap.state") + "'", "clap.wav");
    const auto clapBlob = readFile (tmp ("clap.state"));
    ASSERT_FALSE (clapBlob.empty());

    // A fresh instance's state (ports at their defaults) with the CLAP blob in it.
    auto lv2 = loadLv2 (format);
    ASSERT_NE (lv2, nullptr);
    const auto turtle = withBlob (lv2State (*lv2), juce::MemoryBlock (clapBlob.data(), clapBlob.size()));
    lv2->setStateInformation (turtle.data(), (int) turtle.size());

    renderHosted (*lv2, input);
    EXPECT_EQ (lv2->getLatencySamples(), orbane::Balancer::kIirDelay);
}

//==============================================================================
// The factory presets in the LV2 bundle: listed by lilv's tools, and applied by a host they
// give the same values as the table (and so as CLAP's preset-load).
namespace
{
std::set<std::string> presetNamesInTable()
{
    std::set<std::string> names;
    for (size_t i = 0; i < orbane::numFactoryPresets(); ++i)
        names.insert (orbane::factoryPresets()[i].name);
    return names;
}
} // namespace

TEST (Lv2Bundle, Lv2lsAndLv2infoListThePluginAndEveryFactoryPreset)
{
    SKIP_EXTERNAL_TOOLS_WHEN_SANITIZED();

    const auto ls = run (lv2Env() + "lv2ls", 60);
    ASSERT_EQ (ls.exitCode, 0) << ls.out;
    EXPECT_TRUE (has (ls.out, ORBANE_LV2_URI "\n")) << ls.out;

    const auto r = run (lv2Env() + "lv2info " ORBANE_LV2_URI, 60);
    ASSERT_EQ (r.exitCode, 0) << r.out;
    const auto start = r.out.find ("Presets:");
    ASSERT_NE (start, std::string::npos) << r.out;

    // The block lists one label per line, indented, up to the next blank line.
    std::set<std::string> listed;
    std::istringstream lines (r.out.substr (r.out.find ('\n', start) + 1));
    std::string line;
    while (std::getline (lines, line))
    {
        const auto first = line.find_first_not_of (" \t");
        if (first == std::string::npos)
            break;
        listed.insert (line.substr (first, line.find_last_not_of (" \t") - first + 1));
    }
    EXPECT_EQ (listed, presetNamesInTable());
}

TEST (FormatsPresets, EachLv2PresetAppliedByAHostGivesTheTablesValues)
{
    juce::LV2PluginFormat format;
    auto lv2 = loadLv2 (format);
    ASSERT_NE (lv2, nullptr);
    lv2->setPlayConfigDetails (2, 2, kRate, kBlock);
    lv2->prepareToPlay (kRate, kBlock);

    ASSERT_EQ ((size_t) lv2->getNumPrograms(), orbane::numFactoryPresets());
    std::set<std::string> seen;
    for (int program = 0; program < lv2->getNumPrograms(); ++program)
    {
        const auto name = lv2->getProgramName (program).toStdString();
        SCOPED_TRACE (name);
        const auto* preset = orbane::findFactoryPreset (name.c_str());
        ASSERT_NE (preset, nullptr);
        seen.insert (name);

        // Away from every value first, so that the preset has to set them all.
        for (auto* p : lv2->getParameters())
            p->setValueNotifyingHost (0.77f);
        lv2->setCurrentProgram (program);

        // Ports reach the processor when the plug-in runs; its saved blob then holds them.
        juce::AudioBuffer<float> block (2, kBlock);
        block.clear();
        juce::MidiBuffer midi;
        lv2->processBlock (block, midi);
        const auto blob = blobInLv2State (lv2State (*lv2));
        ASSERT_GT (blob.getSize(), 8u);

        auto reference = makeProcessor();
        reference->setStateInformation (blob.getData(), (int) blob.getSize());
        for (auto* p : reference->getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            const auto id = ranged->getParameterID();
            EXPECT_NEAR (reference->parameters.getRawParameterValue (id)->load(),
                         orbane::factoryPresetPlainValue (*preset, *ranged),
                         1e-4f * std::max (1.0f, std::fabs (ranged->getNormalisableRange().end)))
                << id;
        }
    }
    EXPECT_EQ (seen, presetNamesInTable());
}

//==============================================================================
// The VST3 host's preset box: "Default" and every factory preset as the plug-in's programs.
// Choosing one, as a host does through the program parameter, gives the table's values: in the
// plug-in at once (its saved state holds them), and in the host's parameters once the changes
// have come back from the plug-in's processing, as output parameter changes, and the host has
// re-read its values (the framework's wrapper sends them that way while the host has not given
// it a run loop, i.e. with the editor closed). The 20 s bound only keeps a fault from hanging.
TEST (FormatsPresets, Vst3ProgramsAreTheFactoryPresetsAndChoosingOneSetsItsValues)
{
    auto vst3 = loadVst3();
    ASSERT_NE (vst3, nullptr);
    ASSERT_EQ (vst3->getNumPrograms(), 1 + (int) orbane::numFactoryPresets());
    EXPECT_EQ (vst3->getProgramName (0), "Default");
    EXPECT_EQ (vst3->getCurrentProgram(), 0);

    auto reference = makeProcessor();
    const auto own = vst3->getParameters();
    auto* threshold = own[orbane::parameterIndex ("threshold")];
    vst3->setPlayConfigDetails (2, 2, kRate, kBlock);
    vst3->prepareToPlay (kRate, kBlock);

    // Every factory preset, each from settings that are none (an edit of the threshold), then
    // "Default" from the last preset.
    std::vector<int> programs;
    for (int i = 1; i < vst3->getNumPrograms(); ++i)
        programs.push_back (i);
    programs.push_back (0);
    for (const int program : programs)
    {
        const auto name = vst3->getProgramName (program);
        SCOPED_TRACE (name);
        const orbane::FactoryPreset defaults { "Default", "", nullptr, 0 };
        const auto* preset = program == 0 ? &defaults : orbane::findFactoryPreset (name.toRawUTF8());
        ASSERT_NE (preset, nullptr);
        if (program > 0)
        {
            EXPECT_EQ (preset, &orbane::factoryPresets()[program - 1]);
            threshold->setValueNotifyingHost (0.99f);
        }

        vst3->setCurrentProgram (program);
        EXPECT_EQ (vst3->getCurrentProgram(), program);

        // The plug-in's own values, through the state the host would save.
        const auto component = vst3ComponentState (*vst3);
        auto reopened = makeProcessor();
        reopened->setStateInformation (component.getData(), (int) component.getSize());
        EXPECT_EQ (reopened->getCurrentProgram(), program);
        auto differences = [&] (bool fromTheHost) {
            std::vector<std::string> differ;
            for (int i = 0; i < reference->getParameters().size(); ++i)
            {
                auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (reference->getParameters()[i]);
                const float normalised = fromTheHost ? own[i]->getValue() : reopened->getParameters()[i]->getValue();
                if (std::fabs (ranged->convertFrom0to1 (normalised) - orbane::factoryPresetPlainValue (*preset, *ranged))
                    > 0.5f * std::max (ranged->getNormalisableRange().interval, 1e-4f))
                    differ.push_back (ranged->getParameterID().toStdString());
            }
            return differ;
        };
        EXPECT_EQ (differences (false), std::vector<std::string>());

        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (! differences (true).empty() && std::chrono::steady_clock::now() < until)
        {
            juce::AudioBuffer<float> silence (2, kBlock);
            silence.clear();
            juce::MidiBuffer midi;
            vst3->processBlock (silence, midi);
            for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i) {}
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        EXPECT_EQ (differences (true), std::vector<std::string>());
    }
    vst3->releaseResources();
}

// The Turtle that generic LV2 hosts draw their sliders from: a whole-number Bands, logarithmic
// frequencies and times that start above 0, every unit but the fractions' (read from the file
// itself: lv2info prints no units).
TEST (Lv2Bundle, TurtleGivesIntegerLogarithmicAndUnitProperties)
{
    const auto ttl = readFile (environmentPath ("ORBANE_LV2_PATH") + "/Orbane.lv2/Orbane.ttl");
    ASSERT_FALSE (ttl.empty());
    EXPECT_TRUE (has (ttl, "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#>"));
    EXPECT_TRUE (has (ttl, "@prefix units: <http://lv2plug.in/ns/extensions/units#>"));

    // A port's block: from the "[" before its symbol to the "]" after it.
    auto portOf = [&ttl] (const std::string& id) {
        const auto at = ttl.find ("lv2:symbol \"" + id + "\"");
        if (at == std::string::npos)
            return std::string();
        const auto begin = ttl.rfind ('[', at), end = ttl.find (']', at);
        return ttl.substr (begin, end - begin);
    };

    struct Expected
    {
        const char* id;
        bool integer, logarithmic;
        const char* unit; // nullptr: none
    };
    const Expected ports[] = {
        { "threshold", false, false, "units:db" },   { "knee", false, false, "units:db" },
        { "attack", false, true, "units:ms" },       { "release", false, true, "units:ms" },
        { "coeff_smooth", false, false, "units:ms" }, { "bands", true, false, nullptr },
        { "mix", false, false, nullptr },            { "range", false, false, nullptr },
        { "stereo_link", false, false, nullptr },    { "clamp", false, false, nullptr },
        { "target_trim", false, false, "units:db" }, { "tilt", false, false, nullptr },
        { "transient", false, false, nullptr },      { "transient_release", false, true, "units:ms" },
        { "hpf_freq", false, true, "units:hz" },     { "lpf_freq", false, true, "units:hz" },
        { "window_taper", false, false, "units:oct" }, { "ls_freq", false, true, "units:hz" },
        { "ls_gain", false, false, "units:db" },     { "hs_freq", false, true, "units:hz" },
        { "hs_gain", false, false, "units:db" },     { "lm_freq", false, true, "units:hz" },
        { "lm_gain", false, false, "units:db" },     { "lm_q", false, false, nullptr },
        { "curve_amount", false, false, "units:pc" },
    };
    for (const auto& e : ports)
    {
        SCOPED_TRACE (e.id);
        const auto port = portOf (e.id);
        ASSERT_FALSE (port.empty());
        EXPECT_EQ (has (port, "lv2:integer"), e.integer) << port;
        EXPECT_EQ (has (port, "pprops:logarithmic"), e.logarithmic) << port;
        if (e.unit != nullptr)
            EXPECT_TRUE (has (port, std::string ("units:unit ") + e.unit)) << port;
        else
            EXPECT_FALSE (has (port, "units:unit")) << port;
    }
    // The choice stays an enumeration, the switches toggles.
    EXPECT_TRUE (has (portOf ("fftsize"), "lv2:integer , lv2:enumeration"));
    EXPECT_TRUE (has (portOf ("linphase"), "lv2:toggled"));
}

//==============================================================================
namespace
{
/** A host's transport as the framework's hosting hands it to a plug-in: playing or stopped. */
class HostTransport final : public juce::AudioPlayHead
{
public:
    bool playing = false;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setTimeInSamples (0);
        return info;
    }
};

/** Processes `blocks` blocks of `input` from `from` on (stereo, kBlock each); returns the output. */
Channels playBlocks (juce::AudioPluginInstance& plugin, const Channels& input, int from, int blocks)
{
    Channels out (2);
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    for (int k = 0; k < blocks; ++k)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + from + k * kBlock, kBlock);
        plugin.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            out[(size_t) c].insert (out[(size_t) c].end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + kBlock);
    }
    return out;
}
} // namespace

// The VST3 (its host's play head) and the LV2 (time:Position on its transport port, which the
// framework's LV2 hosting fills from the play head) start over when the transport starts
// playing: two takes of the same input after different earlier playback, each started from
// stopped, are bit-identical; without a transport they are not.
TEST (FormatsTransport, Vst3AndLv2StartOverWhenTheHostStartsPlaying)
{
    const auto input = makeInput();
    juce::LV2PluginFormat lv2Format;

    for (const bool lv2 : { false, true })
    {
        SCOPED_TRACE (lv2 ? "LV2" : "VST3");
        auto twoTakes = [&] (bool withTransport) {
            auto plugin = lv2 ? loadLv2 (lv2Format) : loadVst3();
            EXPECT_NE (plugin, nullptr);
            std::vector<Channels> takes;
            if (plugin == nullptr)
                return takes;
            HostTransport transport;
            if (withTransport)
                plugin->setPlayHead (&transport);
            for (auto* p : plugin->getParameters())
            {
                if (p->getName (64) == "Threshold") p->setValueNotifyingHost (0.1f);
                if (p->getName (64) == "Gain Match") p->setValueNotifyingHost (1.0f);
                if (p->getName (64) == "Linear Phase") p->setValueNotifyingHost (0.0f); // minimum phase
            }
            plugin->setPlayConfigDetails (2, 2, kRate, kBlock);
            plugin->prepareToPlay (kRate, kBlock);

            for (const int earlier : { 60, 25 })
            {
                transport.playing = true;
                playBlocks (*plugin, input, earlier * kBlock, earlier);
                transport.playing = false;
                playBlocks (*plugin, input, 0, 3);
                transport.playing = true;
                takes.push_back (playBlocks (*plugin, input, 100 * kBlock, 60));
            }
            plugin->releaseResources();
            return takes;
        };

        const auto withTransport = twoTakes (true);
        ASSERT_EQ (withTransport.size(), 2u);
        EXPECT_EQ (firstDifference (withTransport[0], withTransport[1], withTransport[0][0].size()), -1);
        const auto without = twoTakes (false);
        ASSERT_EQ (without.size(), 2u);
        EXPECT_NE (firstDifference (without[0], without[1], without[0][0].size()), -1);
    }
}
