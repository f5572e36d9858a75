// The factory presets: a table that names real parameters with legal values, state blobs that
// load like a saved project, and settings that actually correct a full mix without raising its
// peak by more than 3 dB.

#include <gtest/gtest.h>

#include "BandLevels.h"
#include "ExampleSignal.h"
#include "presets/FactoryPresetState.h"
#include "PluginProcessor.h"
#include "ProcessorHarness.h"

#include <cmath>
#include <set>
#include <string>

namespace
{
using orbane::FactoryPreset;

// Tests the factory presets from table to sound. The helpers turn the table into a list of
// pointers and build two stereo test signals; the three tests check the table entries against a
// live processor, the state each preset is turned into, and the rendered result. Both the state
// test and the render helper load a preset through makeFactoryPresetState and setStateInformation,
// so the audio measured comes by the route the state test checks value by value. Each builds its
// own processor per preset, so no setting carries over from one to the next.
std::vector<const FactoryPreset*> allPresets()
{
    std::vector<const FactoryPreset*> v;
    for (std::size_t i = 0; i < orbane::numFactoryPresets(); ++i)
        v.push_back (&orbane::factoryPresets()[i]);
    return v;
}

float plainValue (OrbaneAudioProcessor& proc, const juce::String& id)
{
    return proc.parameters.getRawParameterValue (id)->load();
}

// Largest absolute sample over both channels, as a linear value. A silent or empty signal gives 0,
// which render would turn into minus infinity decibels.
double peakOf (const orbane::test::Signal& s)
{
    double peak = 0.0;
    for (const auto* ch : { &s.a, &s.b })
        for (float v : *ch)
            peak = std::max (peak, (double) std::fabs (v));
    return peak;
}

orbane::test::Signal exampleSignal()
{
    auto ch = orbane::tools::makeExampleSignal();
    return { std::move (ch[0]), std::move (ch[1]) };
}

orbane::test::Signal pinkNoiseSignal()
{
    constexpr int n = 10 * orbane::tools::kExampleSampleRate;
    return { orbane::tools::pinkNoise (n, 1.0f, 101), orbane::tools::pinkNoise (n, 1.0f, 202) };
}

TEST (FactoryPresets, TableNamesRealParametersWithLegalValues)
{
    OrbaneAudioProcessor proc;
    std::set<std::string> names;

    ASSERT_GE (orbane::numFactoryPresets(), 8u);
    for (const auto* preset : allPresets())
    {
        SCOPED_TRACE (preset->name);
        EXPECT_TRUE (names.insert (preset->name).second) << "duplicate name";
        EXPECT_GT (std::strlen (preset->description), 10u);
        // Compares addresses, so the lookup has to hand back the table's own entry and not an
        // equal one.
        EXPECT_EQ (orbane::findFactoryPreset (preset->name), preset);

        std::set<std::string> ids;
        for (std::size_t i = 0; i < preset->numValues; ++i)
        {
            const auto& v = preset->values[i];
            SCOPED_TRACE (v.id);
            EXPECT_TRUE (ids.insert (v.id).second) << "parameter listed twice";
            auto* p = proc.parameters.getParameter (v.id);
            ASSERT_NE (p, nullptr) << "no such parameter";
            const auto& range = p->getNormalisableRange();
            EXPECT_GE (v.value, range.start);
            EXPECT_LE (v.value, range.end);
            // On the parameter's step, so every format stores exactly this value.
            EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->convertTo0to1 (v.value)), v.value);
            // getDefaultValue is normalised, so the plain value is converted before the two are
            // compared.
            EXPECT_NE (p->convertTo0to1 (v.value), p->getDefaultValue()) << "a preset lists only what it changes";
        }

        // Below the default threshold, or a full mix stays uncorrected.
        const auto* threshold = preset->find ("threshold");
        ASSERT_NE (threshold, nullptr);
        EXPECT_LE (threshold->value, -45.0f);
        const auto* range = preset->find ("range");
        ASSERT_NE (range, nullptr);
        // The parameter's default is 1.0, the top of its range, so each preset has to list a
        // smaller value.
        EXPECT_LT (range->value, 1.0f);
    }

    EXPECT_EQ (orbane::findFactoryPreset ("no such preset"), nullptr);
    EXPECT_EQ (orbane::findFactoryPreset (nullptr), nullptr);
}

TEST (FactoryPresets, StateBlobLoadsEveryValueAndClearsTheDepths)
{
    for (const auto* preset : allPresets())
    {
        SCOPED_TRACE (preset->name);
        OrbaneAudioProcessor proc;

        // Start away from the defaults everywhere, with non-zero depths.
        for (auto* p : proc.getParameters())
            p->setValueNotifyingHost (p->getDefaultValue() > 0.5f ? 0.1f : 0.9f);
        // The two channels get different non-zero depths, so a blob that failed to clear either
        // one would show up in the zero checks at the end.
        ASSERT_TRUE (orbane::test::loadDepths (proc, [] (size_t) { return 0.5f; }, [] (size_t) { return -0.25f; }));

        // proc is passed in while it holds the shifted values, so a parameter the preset does not
        // list has to come out at its default and not at what proc holds now.
        const auto blob = orbane::makeFactoryPresetState (*preset, proc);
        proc.setStateInformation (blob.getData(), (int) blob.getSize());

        for (auto* p : proc.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            ASSERT_NE (ranged, nullptr);
            const auto id = ranged->getParameterID();
            SCOPED_TRACE (id.toStdString());
            const auto* v = preset->find (id.toRawUTF8());
            const float expected = v != nullptr ? v->value : ranged->convertFrom0to1 (ranged->getDefaultValue());
            EXPECT_FLOAT_EQ (plainValue (proc, id), expected);
        }
        const auto& core = proc.balancer();
        for (std::size_t j = 0; j < core.depthA.size(); ++j)
        {
            EXPECT_EQ (core.depthA[j].load(), 0.0f);
            EXPECT_EQ (core.depthB[j].load(), 0.0f);
        }
    }
}

// Peaks are sample peaks over the whole signal in dB; spreads come from 32 bands over the second
// half only, so the start of the render does not count towards them.
struct Rendered
{
    double inPeakDb, outPeakDb, inSpreadDb, outSpreadDb;
};

Rendered render (const FactoryPreset& preset, const orbane::test::Signal& in)
{
    OrbaneAudioProcessor proc;
    const auto blob = orbane::makeFactoryPresetState (preset, proc);
    proc.setStateInformation (blob.getData(), (int) blob.getSize());

    constexpr int block = 512;
    constexpr double rate = orbane::tools::kExampleSampleRate;
    proc.setPlayConfigDetails (2, 2, rate, block);
    proc.prepareToPlay (rate, block);
    const auto out = orbane::test::process (proc, in, block);

    // Band levels over the second half, the output moved back by the latency.
    const int latency = proc.getLatencySamples();
    const int n = (int) in.a.size();
    const int start = n / 2;
    // The latency is taken off the length so that the shifted output read ends where the signal
    // ends. With 480000 samples and a latency of 4096, start is 240000 and len 235904, and the
    // output read stops at 240000 + 4096 + 235904 = 480000.
    const int len = n - start - latency;
    const auto pin = orbane::tools::measureBandPowers (in.a.data() + start, 0, len, rate, 32);
    const auto pout = orbane::tools::measureBandPowers (out.a.data() + start + latency, 0, len, rate, 32);

    return { 20.0 * std::log10 (peakOf (in)), 20.0 * std::log10 (peakOf (out)),
             orbane::tools::bandSpreadDb (pin, 0, 31), orbane::tools::bandSpreadDb (pout, 0, 31) };
}

TEST (FactoryPresets, RaiseThePeakByAtMostThreeDecibels)
{
    const auto example = exampleSignal();
    const auto pink = pinkNoiseSignal();

    // At its defaults the plug-in leaves a full mix nearly as it is: every band sits below the
    // -24 dB threshold. A starting point must do clearly more.
    const orbane::FactoryPreset defaults { "defaults", "", nullptr, 0 };
    // A preset with no values leaves every parameter at its default, which makes this render the
    // reference for the spread check at the bottom.
    const auto atDefaults = render (defaults, example);
    std::printf ("%-28s example: peak %+.2f dB, spread %.2f -> %.2f dB\n", "(defaults)", atDefaults.outPeakDb - atDefaults.inPeakDb,
                 atDefaults.inSpreadDb, atDefaults.outSpreadDb);

    for (const auto* preset : allPresets())
    {
        SCOPED_TRACE (preset->name);
        const auto onExample = render (*preset, example);
        const auto onPink = render (*preset, pink);
        std::printf ("%-28s example: peak %+.2f dB, spread %.2f -> %.2f dB; pink noise: peak %+.2f dB\n", preset->name,
                     onExample.outPeakDb - onExample.inPeakDb, onExample.inSpreadDb, onExample.outSpreadDb,
                     onPink.outPeakDb - onPink.inPeakDb);

        // Both sides are already in dB, so the sum allows a factor of about 1.41 in amplitude.
        EXPECT_LE (onExample.outPeakDb, onExample.inPeakDb + 3.0);
        EXPECT_LE (onPink.outPeakDb, onPink.inPeakDb + 3.0);

        // The example is a bass-heavy full mix: every starting point moves it toward balance.
        EXPECT_LT (onExample.outSpreadDb, atDefaults.outSpreadDb - 0.4);
    }
}
} // namespace
