// Golden renders: a fixed synthetic programme (shaped noise, tones and clicks, stereo, 48 kHz)
// rendered through the balancer core for a table of configurations, compared with outputs
// recorded from the engines as they stood before their rewrite for speed (through the plug-in,
// whose block is the core's: the core reads the parameter values as the plug-in holds them).
//
// - Minimum phase must be bit-identical: each case records a 64-bit FNV-1a hash of its output
//   (channel A's float bytes, then channel B's), and the filter bank's baseline (SSE2) and wide
//   (AVX) kernels must both reproduce it.
// - Linear phase may differ by rounding (another FFT): each case records its output samples
//   (float32, gzip) and passes when the largest absolute sample difference is at most 1e-6
//   (-120 dB relative to full scale 1.0). Its hash is recorded too, to tell an exact match.
//
// The recordings live in tests/golden/: `hashes.txt` (one line "case hash" per case) and one
// `<case>.f32.gz` per sample-compared case. To re-record after an intended change of output,
// run the suite with ORBANE_RECORD_GOLDEN=1 (for example, from the top of the source tree,
// `ORBANE_GOLDEN_DIR=tests/golden ORBANE_RECORD_GOLDEN=1 build-test/tests/orbane_tests
// --gtest_filter='*GoldenRender*'`; ctest sets ORBANE_GOLDEN_DIR itself); it rewrites the files in
// the source tree instead of comparing.

#include "EnvironmentPath.h"
#include "ProcessorHarness.h"
#include "dsp/Balancer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace orbane::test;

namespace
{
constexpr double kSampleRate = 48000.0;
// Longer than the largest FFT's latency (16384) plus several of its hops (4096).
constexpr int kLength = 36000;
constexpr double kTwoPi = 6.283185307179586;

/** Deterministic programme: noise falling about 3 dB per octave, three tones and decaying clicks. */
Signal programme (bool stereo, int length = kLength)
{
    Signal s;
    s.a.resize ((size_t) length);
    if (stereo)
        s.b.resize ((size_t) length);

    uint32_t state = 0x2545F491u;
    auto nextUniform = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (float) (state >> 8) * (1.0f / 8388608.0f) - 1.0f; // -1...1
    };

    // Pink-ish noise from white noise through three one-pole sections (Kellet's economy filter).
    struct Pink
    {
        float b0 = 0, b1 = 0, b2 = 0;
        float next (float white)
        {
            b0 = 0.99765f * b0 + white * 0.0990460f;
            b1 = 0.96300f * b1 + white * 0.2965164f;
            b2 = 0.57000f * b2 + white * 1.0526913f;
            return (b0 + b1 + b2 + white * 0.1848f) * 0.05f;
        }
    } pinkA, pinkB;

    for (int i = 0; i < length; ++i)
    {
        const double t = i / kSampleRate;
        const float common = nextUniform();
        const float ownA = nextUniform();
        const float ownB = nextUniform();

        float a = pinkA.next (0.6f * common + 0.4f * ownA);
        float b = pinkB.next (0.6f * common + 0.4f * ownB);

        a += (float) (0.15 * std::sin (kTwoPi * 110.0 * t) + 0.05 * std::sin (kTwoPi * 1750.0 * t));
        b += (float) (0.10 * std::sin (kTwoPi * 110.0 * t + 0.3) + 0.03 * std::sin (kTwoPi * 6300.0 * t));

        // A click every 7919 samples: a sharp attack and a 2 ms decay of noise.
        const int sinceClick = i % 7919;
        if (sinceClick < 600)
        {
            const float env = 0.8f * (float) std::exp (-sinceClick / (0.002 * kSampleRate));
            a += env * ownB;
            b += env * ownA * 0.7f;
        }

        s.a[(size_t) i] = a;
        if (stereo)
            s.b[(size_t) i] = b;
    }
    return s;
}

struct Automation
{
    int atSample;
    const char* id;
    float value;
};

struct GoldenCase
{
    std::string name;
    bool linear;
    int bands;
    int fftIndex;                      // 0, 1, 2 for 4096, 8192, 16384
    std::vector<int> blocks;           // block sizes, used in turn and repeated
    std::vector<std::pair<const char*, float>> settings; // beside the common ones
    std::vector<Automation> automation;                    // applied before the first block at or after the sample
    bool compareSamples;               // false: hash only (bit-identical)
    bool stereo = true;
    bool nonFiniteBurst = false;       // a few NaN and infinite input samples in the middle
    bool curve = false;                // a balance curve from the start, another from kCurveChangeAt
};

void PrintTo (const GoldenCase& gc, std::ostream* os) { *os << gc.name; }

// The second curve is handed over at this sample (the block is cut there), so the change ramps (minimum phase) or cross-fades (linear phase) while the correction works.
constexpr int kCurveChangeAt = 15000;

/** Balance curves of the kind learn makes: bumps of a few dB between 40 Hz and 12.5 kHz. */
orbane::BalanceCurve testCurve (bool second)
{
    orbane::BalanceCurve c;
    for (int i = 0; i < orbane::BalanceCurve::kPoints; ++i)
    {
        const float hz = orbane::BalanceCurve::pointHz (i);
        if (hz >= 40.0f && hz <= 12500.0f)
            c.gainsDb[(size_t) i] = second ? 3.0f * std::cos (0.45f * (float) i) + 1.0f : 4.0f * std::sin (0.7f * (float) i) - 1.5f;
    }
    return c;
}

const std::vector<int> kVarying { 7, 64, 1, 333, 2048, 128, 5, 511, 3000, 2 };

const std::vector<Automation> kMidFileMove {
    { 15000, "tilt", 0.8f }, { 15000, "ls_gain", 6.0f }, { 17000, "threshold", -40.0f },
    { 19000, "attack", 5.0f }, { 21000, "stereo_link", 0.7f }, { 23000, "lm_gain", -9.0f },
};

std::vector<GoldenCase> cases()
{
    std::vector<GoldenCase> c;
    // Minimum phase: every block size, every band count, the switches and a mid-file move.
    for (int bands : { 4, 32, 128 })
        for (int block : { 1, 64, 512, 3000 })
            c.push_back ({ "", false, bands, 0, { block }, {}, {}, false });
    for (int bands : { 4, 32, 128 })
        c.push_back ({ "", false, bands, 0, kVarying, {}, {}, false });
    c.push_back ({ "min_32_automated", false, 32, 0, { 512 }, {}, kMidFileMove, false });
    c.push_back ({ "min_128_automated_varying", false, 128, 0, kVarying, { { "coeff_smooth", 0.0f } }, kMidFileMove, false });
    c.push_back ({ "min_32_bypass", false, 32, 0, { 512 }, { { "bypass", 1.0f } }, {}, false });
    c.push_back ({ "min_32_null", false, 32, 0, { 512 }, { { "null", 1.0f } }, {}, false });
    c.push_back ({ "min_32_mix_half", false, 32, 0, { 512 }, { { "mix", 0.5f } }, {}, false });
    c.push_back ({ "min_32_null_mix_half_knee", false, 32, 0, { 64 },
                   { { "null", 1.0f }, { "mix", 0.5f }, { "knee", 12.0f }, { "clamp", 0.5f }, { "range", 0.8f } }, {}, false });
    c.push_back ({ "min_64_shaped", false, 64, 0, { 256 },
                   { { "tilt", 0.5f }, { "tilt_bright", 1.0f }, { "hs_gain", -6.0f }, { "hpf_freq", 60.0f },
                     { "lpf_freq", 12000.0f }, { "window_taper", 1.0f }, { "transient", 1.0f }, { "target_trim", 3.0f } },
                   {}, false });
    c.push_back ({ "min_32_mono", false, 32, 0, { 512 }, {}, {}, false, false });
    c.push_back ({ "min_32_bands_change", false, 32, 0, { 512 }, {}, { { 18000, "bands", 128.0f } }, false });
    c.push_back ({ "min_32_non_finite", false, 32, 0, { 512 }, {}, {}, false, true, true });

    // Linear phase: every FFT size and band count, the block sizes and the switches.
    c.push_back ({ "lin_4096_32_b512", true, 32, 0, { 512 }, {}, {}, true });
    c.push_back ({ "lin_4096_4_b64", true, 4, 0, { 64 }, {}, {}, true });
    c.push_back ({ "lin_4096_128_b3000", true, 128, 0, { 3000 }, {}, {}, true });
    c.push_back ({ "lin_8192_32_b1", true, 32, 1, { 1 }, {}, {}, true });
    c.push_back ({ "lin_8192_128_varying", true, 128, 1, kVarying, {}, {}, true });
    c.push_back ({ "lin_16384_32_automated", true, 32, 2, { 512 }, {}, kMidFileMove, true });
    c.push_back ({ "lin_16384_128_b64", true, 128, 2, { 64 }, {}, {}, true });
    c.push_back ({ "lin_4096_32_null", true, 32, 0, { 512 }, { { "null", 1.0f } }, {}, true });
    c.push_back ({ "lin_8192_32_mix_half", true, 32, 1, { 512 }, { { "mix", 0.5f } }, {}, true });
    // Bypass is the delayed input whatever the engine computes: exact in both engines.
    c.push_back ({ "lin_16384_32_bypass", true, 32, 2, { 512 }, { { "bypass", 1.0f } }, {}, false });

    // The balance curve and Gain Match, at the block of 64 samples.
    const std::pair<const char*, float> gainMatch { "gain_match", 1.0f };
    c.push_back ({ "min_32_curve_b64", false, 32, 0, { 64 }, {}, {}, false, true, false, true });
    c.push_back ({ "min_128_curve_gm_b64", false, 128, 0, { 64 }, { gainMatch, { "transient", 1.0f } }, {}, false, true, false, true });
    c.push_back ({ "min_32_gm_b64", false, 32, 0, { 64 }, { gainMatch }, {}, false });
    c.push_back ({ "lin_4096_32_curve_b64", true, 32, 0, { 64 }, {}, {}, true, true, false, true });
    c.push_back ({ "lin_8192_128_curve_gm_b64", true, 128, 1, { 64 }, { gainMatch, { "curve_amount", 60.0f } }, {}, true, true, false, true });
    c.push_back ({ "lin_4096_32_gm_b64", true, 32, 0, { 64 }, { gainMatch }, {}, true });
    return c;
}

std::vector<GoldenCase> namedCases()
{
    auto all = cases();
    for (auto& c : all)
    {
        if (c.name.empty())
            c.name = "min_" + std::to_string (c.bands) + "_"
                   + (c.blocks.size() > 1 ? std::string ("varying") : "b" + std::to_string (c.blocks[0]));
    }
    return all;
}

uint64_t fnv1a (const Signal& s)
{
    uint64_t h = 14695981039346656037ull;
    auto feed = [&h] (const std::vector<float>& v) {
        const auto* bytes = reinterpret_cast<const unsigned char*> (v.data());
        for (size_t i = 0; i < v.size() * sizeof (float); ++i)
        {
            h ^= bytes[i];
            h *= 1099511628211ull;
        }
    };
    feed (s.a);
    feed (s.b);
    return h;
}

/**
    Parameter values as the plug-in holds them once a host has set them: a host's value is
    snapped to its parameter's step and passes through its skew, so the value the core reads
    may differ from the plain number given here in its last bits (stereo link 0.7 does). The
    recordings were made through the plug-in, with the values as it held them.
*/
struct HostSetValues
{
    OrbaneAudioProcessor plugin; // only its parameter store is used
    orbane::ParameterValues values;

    HostSetValues()
    {
        for (const auto& declared : orbane::kParameters)
            copy (declared.id);
    }

    void set (const char* id, float plainValue)
    {
        setParam (plugin, id, plainValue);
        copy (id);
    }

private:
    void copy (const char* id) { values.set (id, plugin.parameters.getRawParameterValue (id)->load()); }
};

/** Renders a case; baselineVectors keeps the minimum-phase bank on its SSE2 kernel. */
Signal render (const GoldenCase& gc, bool baselineVectors = false, int length = kLength)
{
    const int largestBlock = *std::max_element (gc.blocks.begin(), gc.blocks.end());
    HostSetValues host;
    const orbane::ParameterView params = host.values.view();
    auto core = std::make_unique<orbane::Balancer>();

    // Prepared once with the engine chosen, and again once the case is set up, as a host
    // preparing the plug-in before and after loading its settings.
    host.set ("linphase", gc.linear ? 1.0f : 0.0f);
    core->prepare (kSampleRate, std::max (512, largestBlock), params);

    // Common to every case: a low threshold and moderate smoothing, so that the correction works
    // hard within the programme's length.
    host.set ("threshold", -60.0f);
    host.set ("coeff_smooth", 40.0f);
    host.set ("bands", (float) gc.bands);
    host.set ("fftsize", (float) gc.fftIndex);
    for (const auto& [id, value] : gc.settings)
        host.set (id, value);
    core->prepare (kSampleRate, std::max (512, largestBlock), params);
    if (gc.curve)
        core->setCurve (testCurve (false));
    if (baselineVectors)
        core->minimumPhaseEngine().allowWideVectors (false);

    Signal in = programme (gc.stereo, length);
    if (gc.nonFiniteBurst)
    {
        in.a[20000] = std::numeric_limits<float>::quiet_NaN();
        in.a[20001] = std::numeric_limits<float>::infinity();
        if (gc.stereo)
            in.b[20003] = -std::numeric_limits<float>::infinity();
    }

    const int channels = gc.stereo ? 2 : 1;
    Signal out;
    out.a.resize ((size_t) length);
    if (gc.stereo)
        out.b.resize ((size_t) length);

    std::vector<float> blockA ((size_t) largestBlock), blockB ((size_t) largestBlock);
    float* block[2] = { blockA.data(), blockB.data() };
    size_t nextEvent = 0, nextBlock = 0;
    bool curveChanged = false;

    for (int pos = 0; pos < length;)
    {
        if (gc.curve && ! curveChanged && pos >= kCurveChangeAt)
        {
            core->setCurve (testCurve (true));
            curveChanged = true;
        }
        while (nextEvent < gc.automation.size() && gc.automation[nextEvent].atSample <= pos)
        {
            host.set (gc.automation[nextEvent].id, gc.automation[nextEvent].value);
            ++nextEvent;
        }

        int len = std::min (gc.blocks[nextBlock], length - pos);
        // The host cuts the block where the new curve is handed over, so it reaches the core at
        // the same sample whatever the block size (the core takes it up at the next chunk).
        if (gc.curve && ! curveChanged && pos < kCurveChangeAt)
            len = std::min (len, kCurveChangeAt - pos);
        nextBlock = (nextBlock + 1) % gc.blocks.size();

        std::copy (in.a.begin() + pos, in.a.begin() + pos + len, blockA.begin());
        if (gc.stereo)
            std::copy (in.b.begin() + pos, in.b.begin() + pos + len, blockB.begin());

        core->process (block, channels, len, params);

        std::copy (blockA.begin(), blockA.begin() + len, out.a.begin() + pos);
        if (gc.stereo)
            std::copy (blockB.begin(), blockB.begin() + len, out.b.begin() + pos);
        pos += len;
    }
    return out;
}

juce::File goldenFolder() { return juce::File (orbane::test::environmentPath ("ORBANE_GOLDEN_DIR")); }
juce::File hashFile() { return goldenFolder().getChildFile ("hashes.txt"); }
juce::File samplesFile (const GoldenCase& gc) { return goldenFolder().getChildFile (juce::String (gc.name) + ".f32.gz"); }

bool recording()
{
    const char* v = std::getenv ("ORBANE_RECORD_GOLDEN");
    return v != nullptr && v[0] != '\0' && std::strcmp (v, "0") != 0;
}

std::map<std::string, std::string> readHashes()
{
    std::map<std::string, std::string> hashes;
    juce::StringArray lines;
    lines.addLines (hashFile().loadFileAsString());
    for (const auto& line : lines)
    {
        auto tokens = juce::StringArray::fromTokens (line, " ", "");
        tokens.removeEmptyStrings();
        if (tokens.size() == 2)
            hashes[tokens[0].toStdString()] = tokens[1].toStdString();
    }
    return hashes;
}

void writeHash (const std::string& name, const std::string& hash)
{
    auto hashes = readHashes();
    hashes[name] = hash;
    juce::String text;
    for (const auto& [caseName, value] : hashes)
        text << caseName << " " << value << "\n";
    ASSERT_TRUE (hashFile().replaceWithText (text, false, false, "\n"));
}

std::string hex (uint64_t h)
{
    char text[17];
    std::snprintf (text, sizeof (text), "%016llx", (unsigned long long) h);
    return text;
}

void writeSamples (const juce::File& file, const Signal& s)
{
    file.deleteFile();
    juce::FileOutputStream raw (file);
    ASSERT_TRUE (raw.openedOk());
    juce::GZIPCompressorOutputStream zipped (raw, 9);
    for (const auto* v : { &s.a, &s.b })
        for (float x : *v)
            zipped.writeFloat (x); // little-endian
    zipped.flush();
}

Signal readSamples (const juce::File& file, bool stereo)
{
    Signal s;
    juce::FileInputStream raw (file);
    if (! raw.openedOk())
        return s;
    juce::GZIPDecompressorInputStream unzipped (raw);
    juce::MemoryBlock bytes;
    unzipped.readIntoMemoryBlock (bytes);

    const size_t perChannel = (size_t) kLength * sizeof (float);
    if (bytes.getSize() != perChannel * (stereo ? 2 : 1))
        return s; // unreadable: left empty

    juce::MemoryInputStream in (bytes, false);
    s.a.resize ((size_t) kLength);
    if (stereo)
        s.b.resize ((size_t) kLength);
    for (auto* v : { &s.a, &s.b })
        for (auto& x : *v)
            x = in.readFloat();
    return s;
}

class GoldenRender : public ::testing::TestWithParam<GoldenCase>
{
};

TEST_P (GoldenRender, MatchesRecording)
{
    const auto& gc = GetParam();
    const Signal out = render (gc);
    const std::string hash = hex (fnv1a (out));

    if (recording())
    {
        writeHash (gc.name, hash);
        if (gc.compareSamples)
            writeSamples (samplesFile (gc), out);
        GTEST_SKIP() << "recorded " << gc.name << " " << hash;
    }

    const auto hashes = readHashes();
    const auto recorded = hashes.find (gc.name);
    ASSERT_NE (recorded, hashes.end()) << "no recording for " << gc.name << " (record with ORBANE_RECORD_GOLDEN=1)";

    if (! gc.linear)
    {
        // The bank's SSE2 and AVX kernels must agree bit for bit (the second is used where the
        // processor has it).
        EXPECT_EQ (hex (fnv1a (render (gc, true))), recorded->second) << gc.name << ": SSE2 kernel differs";
    }

    if (! gc.compareSamples)
    {
        EXPECT_EQ (hash, recorded->second) << gc.name << ": output is no longer bit-identical";
        return;
    }

    if (hash == recorded->second)
        return; // bit-identical

    const Signal reference = readSamples (samplesFile (gc), gc.stereo);
    ASSERT_EQ (reference.a.size(), out.a.size()) << "unreadable recording " << samplesFile (gc).getFullPathName();
    ASSERT_EQ (reference.b.size(), out.b.size());

    float worst = 0.0f;
    size_t worstAt = 0;
    for (size_t ch = 0; ch < 2; ++ch)
    {
        const auto& want = ch == 0 ? reference.a : reference.b;
        const auto& got = ch == 0 ? out.a : out.b;
        for (size_t i = 0; i < got.size(); ++i)
        {
            const float d = std::abs (got[i] - want[i]);
            if (! (d <= worst)) // NaN counts as worst
            {
                worst = std::isnan (d) ? std::numeric_limits<float>::infinity() : d;
                worstAt = i;
            }
        }
    }
    EXPECT_LE (worst, 1e-6f) << gc.name << ": largest difference " << worst << " at sample " << worstAt
                             << " (" << 20.0 * std::log10 ((double) worst) << " dB)";
}

INSTANTIATE_TEST_SUITE_P (Cases, GoldenRender, ::testing::ValuesIn (namedCases()),
                          [] (const ::testing::TestParamInfo<GoldenCase>& info) { return info.param.name; });

// For fixed settings the output does not depend on the host's block size: the busy cases (a
// balance curve with a change, Gain Match) rendered at every block size are bit-identical to
// the same render at block 64, which the recordings above hold. The programme is made long
// enough for a whole block of 65536 samples and a part of the next.
TEST (GoldenRenderBlockSizes, EveryBlockSizeGivesTheOutputOfBlock64)
{
    constexpr int kLongLength = 70000;
    for (const auto& recorded : namedCases())
    {
        if (recorded.name.find ("_b64") == std::string::npos || (! recorded.curve && recorded.name.find ("_gm_") == std::string::npos))
            continue;
        SCOPED_TRACE (recorded.name);
        GoldenCase gc = recorded;
        const Signal reference = render (gc, false, kLongLength);

        // The first part of the long render is the recorded case's render.
        Signal head = reference;
        head.a.resize ((size_t) kLength);
        if (! head.b.empty())
            head.b.resize ((size_t) kLength);
        EXPECT_EQ (hex (fnv1a (head)), hex (fnv1a (render (recorded))));

        for (int block : { 1, 7, 63, 65, 511, 512, 4096, 65536 })
        {
            gc.blocks = { block };
            const Signal out = render (gc, false, kLongLength);
            EXPECT_EQ (hex (fnv1a (out)), hex (fnv1a (reference))) << "block " << block;
        }
    }
}

// The programme must exercise what the comparisons rely on: all of its length after the largest
// latency carries signal, and the correction actually changes it (the output is not the delayed
// input), in both engines.
TEST (GoldenRenderProgramme, CorrectionIsAtWork)
{
    for (bool linear : { false, true })
    {
        GoldenCase gc { "probe", linear, 32, 0, { 512 }, {}, {}, false };
        const Signal in = programme (true);
        const Signal out = render (gc);
        const int latency = linear ? 4096 : 128;
        double diff = 0.0, energy = 0.0;
        for (int i = latency; i < kLength; ++i)
        {
            const double d = (double) out.a[(size_t) i] - (double) in.a[(size_t) (i - latency)];
            diff += d * d;
            energy += (double) in.a[(size_t) (i - latency)] * in.a[(size_t) (i - latency)];
        }
        EXPECT_GT (energy / kLength, 1e-3);
        EXPECT_GT (diff / energy, 1e-3) << (linear ? "linear" : "minimum") << ": correction too weak to test";
    }
}
} // namespace
