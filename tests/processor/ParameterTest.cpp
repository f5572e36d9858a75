// The parameter set as hosts and the audio code see it, the value texts with units that CLAP
// hosts show, and the processor's other host-facing answers (name, buses, MIDI, tail, editor,
// programs, initial latency).

#include <gtest/gtest.h>

#include "presets/FactoryPresetState.h"
#include "PluginProcessor.h"
#include "processor/UnitTexts.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// Checks the plug-in's parameters against a hand-written table, one row per parameter in host
// order. Small formulas recompute normalised and snapped values from a row in double precision, so
// those expectations do not lean on the library's own range arithmetic. Tests set values as a host
// does, with setValueNotifyingHost, and read the plain result from the store's atomic. Others hold
// the rows against the table shared with the core, turn values into texts and back, and choose
// programs. The fixture gives each test a new processor, so changes made in one never reach
// another.
enum class Kind
{
    Switch,
    Float,
    Choice
};

/** One named member of the core's typed view of the parameters. */
using ViewMember = const std::atomic<float>& (*) (const orbane::ParameterView&);

// Makes a captureless lambda, which converts to the plain function pointer ViewMember. The
// spelled-out reference return type matters: the view test compares the member's address, and an
// atomic cannot be copied.
#define VIEW_MEMBER(name) [] (const orbane::ParameterView& v) -> const std::atomic<float>& { return v.name; }

/** One parameter as hosts must see it. Switches and the choice are given the ranges the
    library gives them: 0...1 step 1, and 0...(choices - 1) step 1. */
struct Expected
{
    const char* id;
    // Picks this parameter's member out of a view, which ties the id string to the typed name the
    // core uses.
    ViewMember raw;
    const char* name;
    Kind kind;
    // Plain units. A skew below 1 gives the low end of the range more of the control's travel, and
    // 1 is linear.
    float min, max, step, skew;
    float plainDefault;
    // The unit as the host reads it. It says nothing of the scale: mix carries "%" and runs from 0
    // to 1, while curve_amount carries "%" and runs from 0 to 100.
    const char* label;
};

// Host order: index 0 first.
const std::vector<Expected> kExpected {
    { "bypass",            VIEW_MEMBER (bypass),            "Bypass",            Kind::Switch, 0.0f,    1.0f,     1.0f,   1.0f,  0.0f,     "" },
    { "null",              VIEW_MEMBER (null),              "Null Test",         Kind::Switch, 0.0f,    1.0f,     1.0f,   1.0f,  0.0f,     "" },
    { "linphase",          VIEW_MEMBER (linphase),          "Linear Phase",      Kind::Switch, 0.0f,    1.0f,     1.0f,   1.0f,  1.0f,     "" },
    { "threshold",         VIEW_MEMBER (threshold),         "Threshold",         Kind::Float,  -60.0f,  0.0f,     0.1f,   1.0f,  -24.0f,   "dB" },
    { "knee",              VIEW_MEMBER (knee),              "Knee",              Kind::Float,  0.0f,    24.0f,    0.1f,   1.0f,  0.0f,     "dB" },
    { "attack",            VIEW_MEMBER (attack),            "Attack",            Kind::Float,  0.1f,    500.0f,   0.1f,   0.4f,  40.0f,    "ms" },
    { "release",           VIEW_MEMBER (release),           "Release",           Kind::Float,  1.0f,    2000.0f,  1.0f,   0.4f,  100.0f,   "ms" },
    { "coeff_smooth",      VIEW_MEMBER (coeff_smooth),      "Coeff Smooth",      Kind::Float,  0.0f,    2000.0f,  1.0f,   0.3f,  300.0f,   "ms" },
    { "bands",             VIEW_MEMBER (bands),             "Bands",             Kind::Float,  4.0f,    128.0f,   1.0f,   1.0f,  32.0f,    "" },
    { "mix",               VIEW_MEMBER (mix),               "Mix",               Kind::Float,  0.0f,    1.0f,     0.001f, 1.0f,  1.0f,     "%" },
    { "range",             VIEW_MEMBER (range),             "Range",             Kind::Float,  0.0f,    1.0f,     0.001f, 1.0f,  1.0f,     "%" },
    { "stereo_link",       VIEW_MEMBER (stereo_link),       "Stereo Link",       Kind::Float,  0.0f,    1.0f,     0.001f, 1.0f,  0.0f,     "%" },
    { "clamp",             VIEW_MEMBER (clamp),             "Clamp",             Kind::Float,  0.0f,    1.0f,     0.001f, 1.0f,  0.0f,     "%" },
    { "target_trim",       VIEW_MEMBER (target_trim),       "Target Trim",       Kind::Float,  -12.0f,  12.0f,    0.1f,   1.0f,  0.0f,     "dB" },
    { "tilt",              VIEW_MEMBER (tilt),              "Tilt",              Kind::Float,  0.0f,    1.0f,     0.001f, 1.0f,  0.0f,     "" },
    { "tilt_bright",       VIEW_MEMBER (tilt_bright),       "Brighten",          Kind::Switch, 0.0f,    1.0f,     1.0f,   1.0f,  0.0f,     "" },
    { "transient",         VIEW_MEMBER (transient),         "Transient Bypass",  Kind::Float,  0.0f,    1.0f,     0.001f, 1.0f,  0.6f,     "%" },
    { "transient_release", VIEW_MEMBER (transient_release), "Transient Release", Kind::Float,  20.0f,   1000.0f,  1.0f,   0.4f,  250.0f,   "ms" },
    { "fftsize",           VIEW_MEMBER (fftsize),           "FFT Size",          Kind::Choice, 0.0f,    2.0f,     1.0f,   1.0f,  0.0f,     "" },
    { "hpf_freq",          VIEW_MEMBER (hpf_freq),          "HPF",               Kind::Float,  20.0f,   2000.0f,  1.0f,   0.35f, 20.0f,    "Hz" },
    { "lpf_freq",          VIEW_MEMBER (lpf_freq),          "LPF",               Kind::Float,  1000.0f, 20000.0f, 1.0f,   0.4f,  20000.0f, "Hz" },
    { "window_taper",      VIEW_MEMBER (window_taper),      "Window Taper",      Kind::Float,  0.0f,    4.0f,     0.01f,  1.0f,  0.0f,     "oct" },
    { "ls_freq",           VIEW_MEMBER (ls_freq),           "Lo Shelf F",        Kind::Float,  20.0f,   600.0f,   1.0f,   0.4f,  120.0f,   "Hz" },
    { "ls_gain",           VIEW_MEMBER (ls_gain),           "Lo Shelf",          Kind::Float,  -12.0f,  12.0f,    0.1f,   1.0f,  0.0f,     "dB" },
    { "hs_freq",           VIEW_MEMBER (hs_freq),           "Hi Shelf F",        Kind::Float,  2000.0f, 20000.0f, 1.0f,   0.4f,  8000.0f,  "Hz" },
    { "hs_gain",           VIEW_MEMBER (hs_gain),           "Hi Shelf",          Kind::Float,  -12.0f,  0.0f,     0.1f,   1.0f,  0.0f,     "dB" },
    { "lm_freq",           VIEW_MEMBER (lm_freq),           "Lo Mid F",          Kind::Float,  50.0f,   5000.0f,  1.0f,   0.4f,  400.0f,   "Hz" },
    { "lm_gain",           VIEW_MEMBER (lm_gain),           "Lo Mid",            Kind::Float,  -12.0f,  12.0f,    0.1f,   1.0f,  0.0f,     "dB" },
    { "lm_q",              VIEW_MEMBER (lm_q),              "Lo Mid Q",          Kind::Float,  0.1f,    10.0f,    0.01f,  0.4f,  1.0f,     "" },
    { "curve_amount",      VIEW_MEMBER (curve_amount),      "Curve",             Kind::Float,  0.0f,    100.0f,   0.1f,   1.0f,  100.0f,   "%" },
    { "gain_match",        VIEW_MEMBER (gain_match),        "Gain Match",        Kind::Switch,   0.0f,    1.0f,     1.0f,   1.0f,  0.0f,     "" },
};

/** Normalised position of a plain value: ((v - min) / (max - min)) ^ skew, in double precision. */
double expectedNormalised (const Expected& e, double plain)
{
    // The cast makes the subtraction happen in double. For threshold at -24 this gives (-24 + 60)
    // / 60 = 0.6, and its skew of 1 leaves that unchanged.
    const double proportion = (plain - e.min) / ((double) e.max - e.min);
    return std::pow (proportion, (double) e.skew);
}

/** Plain value at normalised position p before snapping: min + (max - min) * p ^ (1 / skew). */
double expectedUnsnapped (const Expected& e, double p)
{
    // The inverse of expectedNormalised. For attack at 0.5 it gives 0.1 + 499.9 * 0.5 ^ 2.5, about
    // 88.47, which expectedSnapped then turns into 88.5.
    return e.min + ((double) e.max - e.min) * std::pow (p, 1.0 / e.skew);
}

/** Nearest multiple of the step counted from min, kept inside the range. */
double expectedSnapped (const Expected& e, double v)
{
    // Steps count from min and not from zero: bands at 10.4 is 6.4 steps above 4, rounds to 6 and
    // gives 10.
    const double snapped = e.min + e.step * std::round ((v - e.min) / e.step);
    return std::clamp (snapped, (double) e.min, (double) e.max);
}

/** Tolerance for plain values: a hundredth of a step (floats carry the step arithmetic). */
double plainTolerance (const Expected& e)
{
    // For threshold with its step of 0.1 this allows 0.001, far too little for a neighbouring step
    // to pass as the right one.
    return e.step * 0.01;
}

// Looks a parameter up by id and throws for an unknown one, so a mistyped id ends the test with a
// message instead of a null dereference. The processor owns the parameter, so the reference must
// not outlive it.
juce::RangedAudioParameter& parameterOf (OrbaneAudioProcessor& proc, const char* id)
{
    auto* p = proc.parameters.getParameter (id);
    if (p == nullptr)
        throw std::runtime_error (std::string ("no parameter ") + id);
    return *p;
}

// The stored plain value: a number in the parameter's own units, 0 or 1 for a switch, and the
// index for the choice. The id has to exist, as the result of the lookup is dereferenced straight
// away.
float rawOf (OrbaneAudioProcessor& proc, const char* id)
{
    return proc.parameters.getRawParameterValue (id)->load();
}

// Finds a row by comparing the characters of the id, since equal literals need not share an
// address. Tests that start from an id use it to get the step for plainTolerance.
const Expected& expectedRow (const char* id)
{
    for (const auto& e : kExpected)
        if (std::string (e.id) == id)
            return e;
    throw std::runtime_error (std::string ("no expected row ") + id);
}

class ParameterTest : public ::testing::Test
{
protected:
    // GoogleTest constructs the fixture anew for each TEST_F, so each test starts from parameters
    // at their defaults and may change them freely.
    std::unique_ptr<OrbaneAudioProcessor> proc = std::make_unique<OrbaneAudioProcessor>();
};
} // namespace

//==============================================================================
TEST_F (ParameterTest, HostSeesEveryParameterWithItsIdNameKindRangeAndLabelInOrder)
{
    const auto& params = proc->getParameters();
    // Stops the test on a mismatch, because the loop indexes params by the position in kExpected.
    ASSERT_EQ (params.size(), (int) kExpected.size());

    for (size_t i = 0; i < kExpected.size(); ++i)
    {
        const auto& e = kExpected[i];
        SCOPED_TRACE (std::string ("host index ") + std::to_string (i) + " (" + e.id + ")");

        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[(int) i]);
        ASSERT_NE (ranged, nullptr);

        EXPECT_EQ (ranged->paramID, juce::String (e.id));
        EXPECT_EQ (ranged->getParameterIndex(), (int) i);
        // The host's list and the store's lookup by id have to lead to the same object, or a host
        // change and a read by id would part ways.
        EXPECT_EQ (proc->parameters.getParameter (e.id), ranged);
        // The argument is a length limit, large enough here that no name is cut.
        EXPECT_EQ (ranged->getName (1024), juce::String (e.name));
        EXPECT_EQ (ranged->getLabel(), juce::String (e.label));
        EXPECT_EQ (ranged->getVersionHint(), 0);

        // The three checks together pin the concrete class: the cast that matches the row's kind
        // has to succeed and the other two have to fail.
        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (ranged) != nullptr, e.kind == Kind::Switch);
        EXPECT_EQ (dynamic_cast<juce::AudioParameterFloat*> (ranged) != nullptr, e.kind == Kind::Float);
        EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (ranged) != nullptr, e.kind == Kind::Choice);
        EXPECT_EQ (ranged->isBoolean(), e.kind == Kind::Switch);

        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, e.min);
        EXPECT_FLOAT_EQ (range.end, e.max);
        EXPECT_FLOAT_EQ (range.interval, e.step);
        EXPECT_FLOAT_EQ (range.skew, e.skew);
        // A symmetric skew bends the range outwards from its centre, and the single power in
        // expectedNormalised would no longer describe it.
        EXPECT_FALSE (range.symmetricSkew);

        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_FALSE (ranged->isOrientationInverted());
        EXPECT_EQ (ranged->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }

    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (proc->parameters.getParameter ("fftsize"));
    ASSERT_NE (choice, nullptr);
    // The order counts as much as the texts, since the store holds the index: 0 is 4096, 1 is 8192
    // and 2 is 16384.
    EXPECT_EQ (choice->choices, (juce::StringArray { "4096", "8192", "16384" }));
}

// The first check searches for groups at any depth. The second counts only parameters directly at
// the root, so one tucked into a group would be missed from the total and fail it.
TEST_F (ParameterTest, ParametersSitAtTheRootWithoutGroups)
{
    const auto& tree = proc->getParameterTree();
    EXPECT_TRUE (tree.getSubgroups (true).isEmpty());
    EXPECT_EQ (tree.getParameters (false).size(), (int) kExpected.size());
}

TEST_F (ParameterTest, DefaultsArePlainAndNormalisedAsHostsExpect)
{
    for (const auto& e : kExpected)
    {
        SCOPED_TRACE (e.id);
        auto& p = parameterOf (*proc, e.id);

        // A default at the bottom of its range stays at 0 whatever the skew, as hpf_freq does at
        // 20 Hz; one at the top stays at 1, as lpf_freq does at 20000 Hz.
        EXPECT_NEAR (p.getDefaultValue(), expectedNormalised (e, e.plainDefault), 1e-5);
        EXPECT_FLOAT_EQ (p.getValue(), p.getDefaultValue());
        // The store's atomic is filled separately from the normalised value the host sees, so a
        // new processor is checked on both sides.
        EXPECT_NEAR (rawOf (*proc, e.id), e.plainDefault, plainTolerance (e));
    }

    // Normalised defaults a host reads back, stated outright.
    const std::vector<std::pair<const char*, float>> normalisedDefaults {
        { "threshold", 0.6f }, { "target_trim", 0.5f }, { "ls_gain", 0.5f }, { "lm_gain", 0.5f },
        { "hs_gain", 1.0f },   { "mix", 1.0f },         { "range", 1.0f },   { "lpf_freq", 1.0f },
        { "hpf_freq", 0.0f },  { "fftsize", 0.0f },     { "linphase", 1.0f }, { "bypass", 0.0f },
    };
    for (const auto& [id, normalised] : normalisedDefaults)
    {
        SCOPED_TRACE (id);
        // These figures do not pass through expectedNormalised, so an error in that formula cannot
        // hide here. For target_trim, 0 lies halfway between -12 and 12 and gives 0.5; for
        // hs_gain, 0 is the top of -12 to 0 and gives 1.
        EXPECT_NEAR (parameterOf (*proc, id).getDefaultValue(), normalised, 1e-6);
    }
}

// The core reads the parameters through the processor's typed view: each named member is the
// store's own atomic of that id, so a host's change reaches the core at once.
TEST_F (ParameterTest, TheCoresViewReadsTheStoresLiveAtomics)
{
    // One view is taken before any change and used for the whole loop, so later changes have to
    // show through it without fetching it again.
    const orbane::ParameterView& view = proc->parameterValues();
    for (const auto& e : kExpected)
    {
        SCOPED_TRACE (e.id);
        const std::atomic<float>& member = e.raw (view);
        // Comparing addresses proves more than comparing values: a copy would hold the same
        // default now and miss the next change.
        EXPECT_EQ (&member, proc->parameters.getRawParameterValue (e.id));

        // A host change is visible through the member at once.
        parameterOf (*proc, e.id).setValueNotifyingHost (1.0f);
        EXPECT_NEAR (member.load(), e.max, plainTolerance (e));
        parameterOf (*proc, e.id).setValueNotifyingHost (0.0f);
        // Going to both ends makes sure the member really moves, even for a parameter whose
        // default already sits at one of them, such as mix at 1.
        EXPECT_NEAR (member.load(), e.min, plainTolerance (e));
    }
}

// The plug-in's parameters are made from the one table the core is written against: the same
// ids, names, kinds, ranges, defaults and labels, in the same order.
TEST_F (ParameterTest, LayoutFollowsTheSharedTable)
{
    const auto& params = proc->getParameters();
    // From here on the loop indexes both the host's list and the shared table with i, so the sizes
    // have to agree first.
    ASSERT_EQ (params.size(), orbane::kNumParameters);

    for (int i = 0; i < orbane::kNumParameters; ++i)
    {
        const auto& declared = orbane::kParameters[(size_t) i];
        SCOPED_TRACE (std::string ("host index ") + std::to_string (i) + " (" + declared.id + ")");
        // The lookup by id has to be the exact inverse of the table order. A repeated id would
        // fail here for at least one of its two rows.
        EXPECT_EQ (orbane::parameterIndex (declared.id), i);

        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->paramID, juce::String (declared.id));
        EXPECT_EQ (ranged->getName (1024), juce::String (declared.name));
        EXPECT_EQ (ranged->getLabel(), juce::String (declared.label));

        // Whatever is neither a toggle nor a choice is expected to be a float parameter, so a new
        // kind in the table would need its own case here.
        const bool isToggle = declared.kind == orbane::ParameterKind::toggle;
        const bool isChoice = declared.kind == orbane::ParameterKind::choice;
        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (ranged) != nullptr, isToggle);
        EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (ranged) != nullptr, isChoice);
        EXPECT_EQ (dynamic_cast<juce::AudioParameterFloat*> (ranged) != nullptr, ! isToggle && ! isChoice);

        const auto& range = ranged->getNormalisableRange();
        // Exact comparison is meant: the range should carry the table's own floats, with no
        // arithmetic in between. The defaults below do pass through a conversion and get a
        // tolerance.
        EXPECT_EQ (range.start, declared.min);
        EXPECT_EQ (range.end, declared.max);
        EXPECT_EQ (range.interval, declared.step);
        EXPECT_EQ (range.skew, declared.skew);

        // The default as the store holds it, and as the core's own value store starts.
        EXPECT_NEAR (ranged->convertFrom0to1 (ranged->getDefaultValue()), declared.defaultValue, 1e-4f * std::max (1.0f, std::abs (declared.defaultValue)));
        // The tolerance grows with the default because a float's precision is relative: 0.0024 for
        // a threshold of -24, but 2 for an lpf_freq of 20000. For defaults of size 1 or less it
        // stays at 0.0001.
        EXPECT_NEAR (rawOf (*proc, declared.id), declared.defaultValue, 1e-4f * std::max (1.0f, std::abs (declared.defaultValue)));
        // A newly made value store has to start on the table's default exactly, without any
        // processor involved.
        EXPECT_EQ (orbane::ParameterValues().get (i), declared.defaultValue);

        // The hand-written expectations above agree with the table row for row.
        ASSERT_LT ((size_t) i, kExpected.size());
        // Compares the characters; EXPECT_EQ on two const char pointers would compare addresses.
        EXPECT_STREQ (kExpected[(size_t) i].id, declared.id);
        EXPECT_EQ (kExpected[(size_t) i].plainDefault, declared.defaultValue);
    }

    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (proc->parameters.getParameter ("fftsize"));
    ASSERT_NE (choice, nullptr);
    // Guards the loop below, which indexes both lists with the same counter.
    ASSERT_EQ (choice->choices.size(), (int) orbane::kFftSizeChoices.size());
    for (size_t c = 0; c < orbane::kFftSizeChoices.size(); ++c)
        EXPECT_EQ (choice->choices[(int) c], juce::String (orbane::kFftSizeChoices[c]));
}

// The number of decimals follows the step: 0.1 gives one, 0.01 two, 0.001 three and 1 none. These
// are the parameter's own texts, so mix reads "1.000"; the texts with units are made by
// orbane::units and tested further down.
TEST_F (ParameterTest, DefaultValueTextsCarryTheStepsDecimalsAndNoUnit)
{
    const std::vector<std::pair<const char*, const char*>> texts {
        { "threshold", "-24.0" }, { "attack", "40.0" }, { "release", "100" }, { "bands", "32" },
        { "mix", "1.000" },       { "lm_q", "1.00" },   { "fftsize", "4096" }, { "transient", "0.600" },
        { "window_taper", "0.00" }, { "hpf_freq", "20" },
    };

    for (const auto& [id, text] : texts)
    {
        SCOPED_TRACE (id);
        auto& p = parameterOf (*proc, id);
        // getText takes a normalised value, which is what getValue returns, and a length limit.
        // Passing the plain value here would ask for a text far outside the range.
        EXPECT_EQ (p.getText (p.getValue(), 1024), juce::String (text));
        EXPECT_EQ (p.getCurrentValueAsText(), juce::String (text));
    }
}

// At 0.5 the skew shows most plainly. For release, 1 + 1999 * 0.5 ^ 2.5 is about 354.4 and snaps
// to 354; threshold has no skew and lands on the arithmetic middle, -30.
TEST_F (ParameterTest, NormalisedMidpointGivesTheSkewedValues)
{
    const std::vector<std::pair<const char*, float>> midpoints {
        { "attack", 88.5f }, { "release", 354.0f }, { "hpf_freq", 293.0f }, { "lpf_freq", 4359.0f }, { "threshold", -30.0f },
    };

    for (const auto& [id, plain] : midpoints)
    {
        SCOPED_TRACE (id);
        parameterOf (*proc, id).setValueNotifyingHost (0.5f);
        EXPECT_NEAR (rawOf (*proc, id), plain, plainTolerance (expectedRow (id)));
    }
}

// Compares the stored value with the double-precision formulas at ten positions, both ends
// included. Each pass sets the value outright, so the order of the positions does not matter.
TEST_F (ParameterTest, EveryFloatFollowsItsSkewAndStepAcrossTheRange)
{
    const double positions[] = { 0.0, 0.03, 0.1, 0.25, 0.37, 0.5, 0.66, 0.8, 0.95, 1.0 };

    for (const auto& e : kExpected)
    {
        // Switches and the choice are covered by the snapping test that follows, which states
        // their results case by case.
        if (e.kind != Kind::Float)
            continue;

        for (double p : positions)
        {
            const double unsnapped = expectedUnsnapped (e, p);
            // Only the fractional part decides whether a position is used: 12.51 steps lies within
            // 0.02 of a tie and is skipped, 12.53 is tested.
            const double stepsFromMin = (unsnapped - e.min) / e.step;

            // A value halfway between two steps may round either way in single precision.
            if (std::abs (stepsFromMin - std::floor (stepsFromMin) - 0.5) < 0.02)
                continue;

            SCOPED_TRACE (std::string (e.id) + " at " + std::to_string (p));
            parameterOf (*proc, e.id).setValueNotifyingHost ((float) p);
            // The expectation is snapped from the double-precision position while the processor
            // gets the float one; away from a tie both reach the same step.
            EXPECT_NEAR (rawOf (*proc, e.id), expectedSnapped (e, unsnapped), plainTolerance (e));
        }
    }
}

TEST_F (ParameterTest, ValuesSnapToStepsAndSwitchesAndChoicesToTheNearestState)
{
    struct Case
    {
        const char* what;
        const char* id;
        bool isNormalised; // false: a plain value converted by the parameter's own range
        float input;
        // What the store's atomic has to hold afterwards: a plain value, a switch as 0 or 1, or a
        // choice index.
        float expectedRaw;
    };

    // The choice has indices 0 to 2, so a normalised position is doubled and rounded: 0.2 gives
    // 0.4 and index 0, 0.3 gives 0.6 and index 1, 0.8 gives 1.6 and index 2. A switch turns on at
    // 0.5 itself. Plain inputs beyond the range end at its nearest limit, such as bands 200 at
    // 128.
    const std::vector<Case> cases {
        { "bands 10.4 stores 10",              "bands",       false, 10.4f,   10.0f },
        { "bands 12.7 stores 13",              "bands",       false, 12.7f,   13.0f },
        { "bands 200 stores 128",              "bands",       false, 200.0f,  128.0f },
        { "bands 1 stores 4",                  "bands",       false, 1.0f,    4.0f },
        { "hs_gain +3 dB stores 0",            "hs_gain",     false, 3.0f,    0.0f },
        { "hs_gain -3.04 dB stores -3.0",      "hs_gain",     false, -3.04f,  -3.0f },
        { "threshold -24.04 stores -24.0",     "threshold",   false, -24.04f, -24.0f },
        { "mix 0.2504 stores 0.250",           "mix",         false, 0.2504f, 0.25f },
        { "fftsize normalised 0.3 is index 1", "fftsize",     true,  0.3f,    1.0f },
        { "fftsize normalised 0.2 is index 0", "fftsize",     true,  0.2f,    0.0f },
        { "fftsize normalised 0.8 is index 2", "fftsize",     true,  0.8f,    2.0f },
        { "bypass normalised 0.5 is on",       "bypass",      true,  0.5f,    1.0f },
        { "null normalised 0.5 is on",         "null",        true,  0.5f,    1.0f },
        { "tilt_bright normalised 0.49 is off", "tilt_bright", true, 0.49f,   0.0f },
        { "linphase normalised 0.49 is off",   "linphase",    true,  0.49f,   0.0f },
        { "linphase normalised 0.5 is on",     "linphase",    true,  0.5f,    1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new processor per case keeps one case's value from standing in for the next one's
        // result, as three cases in a row use fftsize.
        OrbaneAudioProcessor fresh;
        auto& p = parameterOf (fresh, c.id);

        // Move away from the expected state first, so the case shows a change.
        p.setValueNotifyingHost (c.expectedRaw > 0.5f * (p.getNormalisableRange().start + p.getNormalisableRange().end) ? 0.0f : 1.0f);

        // Parameters accept only normalised values, so a plain input first goes through the
        // parameter's own conversion, and limiting and snapping are tested along with it.
        p.setValueNotifyingHost (c.isNormalised ? c.input : p.convertTo0to1 (c.input));
        EXPECT_NEAR (rawOf (fresh, c.id), c.expectedRaw, 1e-4f);
    }
}

//==============================================================================
TEST_F (ParameterTest, HostAnswersNameMidiTailEditorProgramsAndLatency)
{
    EXPECT_EQ (proc->getName(), juce::String ("Orbane"));
    EXPECT_FALSE (proc->acceptsMidi());
    EXPECT_FALSE (proc->producesMidi());
    EXPECT_FALSE (proc->isMidiEffect());
    EXPECT_EQ (proc->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (proc->hasEditor());

    // Programs: "Default", then the factory presets (tested on their own below).
    EXPECT_EQ (proc->getNumPrograms(), 1 + (int) orbane::numFactoryPresets());
    EXPECT_EQ (proc->getCurrentProgram(), 0);
    EXPECT_EQ (proc->getProgramName (0), juce::String ("Default"));
    // Renaming has to leave the program's name untouched, which the next line checks. Program 1 is
    // factory preset 0, as program 0 is "Default".
    proc->changeProgramName (1, "Renamed");
    EXPECT_EQ (proc->getProgramName (1), juce::String::fromUTF8 (orbane::factoryPresets()[0].name));
    // Valid indices end at getNumPrograms() - 1, so this asks one past the last and expects an
    // empty name.
    EXPECT_EQ (proc->getProgramName (proc->getNumPrograms()), juce::String());

    // The linear-phase engine is selected by default and reports one 4096-sample frame.
    EXPECT_EQ (proc->getLatencySamples(), 4096);
}

TEST_F (ParameterTest, HostAnswersOneStereoInputAndOneStereoOutputBus)
{
    // JUCE takes true for inputs and false for outputs. The counts are asserted first because the
    // test goes on to fetch bus 0 on each side.
    ASSERT_EQ (proc->getBusCount (true), 1);
    ASSERT_EQ (proc->getBusCount (false), 1);

    const auto* in = proc->getBus (true, 0);
    const auto* out = proc->getBus (false, 0);
    ASSERT_NE (in, nullptr);
    ASSERT_NE (out, nullptr);

    EXPECT_EQ (in->getName(), juce::String ("Input"));
    EXPECT_EQ (out->getName(), juce::String ("Output"));
    EXPECT_EQ (in->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (out->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (in->isEnabledByDefault());
    EXPECT_TRUE (out->isEnabledByDefault());
    // The two checks above cover the declared default; these two cover the state a new processor
    // is actually in.
    EXPECT_TRUE (in->isEnabled());
    EXPECT_TRUE (out->isEnabled());
    EXPECT_EQ (proc->getTotalNumInputChannels(), 2);
    EXPECT_EQ (proc->getTotalNumOutputChannels(), 2);
}

TEST_F (ParameterTest, HostAnswersWhichBusLayoutsAreSupported)
{
    using Set = juce::AudioChannelSet;

    struct Case
    {
        const char* what;
        // An empty optional leaves the bus out of the layout altogether. Set::disabled() adds a
        // bus that has no channels, which is a different layout and also has to be refused.
        std::optional<Set> in, out;
        bool supported;
    };

    const std::vector<Case> cases {
        { "mono in, mono out",         Set::mono(),          Set::mono(),          true },
        { "stereo in, stereo out",     Set::stereo(),        Set::stereo(),        true },
        { "mono in, stereo out",       Set::mono(),          Set::stereo(),        false },
        { "stereo in, mono out",       Set::stereo(),        Set::mono(),          false },
        { "5.1 in, 5.1 out",           Set::create5point1(), Set::create5point1(), false },
        { "quadraphonic both ways",    Set::quadraphonic(),  Set::quadraphonic(),  false },
        { "disabled both ways",        Set::disabled(),      Set::disabled(),      false },
        { "no input bus, stereo out",  std::nullopt,         Set::stereo(),        false },
        { "stereo in, no output bus",  Set::stereo(),        std::nullopt,         false },
        { "no buses at all",           std::nullopt,         std::nullopt,         false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::AudioProcessor::BusesLayout layout;
        if (c.in)
            layout.inputBuses.add (*c.in);
        if (c.out)
            layout.outputBuses.add (*c.out);

        // This only asks; the processor keeps its layout, so the cases cannot affect one another.
        EXPECT_EQ (proc->isBusesLayoutSupported (layout), c.supported);
    }

    // Through the library, a host can switch the instance to mono and back.
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (Set::mono());
    mono.outputBuses.add (Set::mono());
    // Unlike the queries above, this applies the layout, and the channel counts change with it.
    EXPECT_TRUE (proc->setBusesLayout (mono));
    EXPECT_EQ (proc->getTotalNumInputChannels(), 1);
    EXPECT_EQ (proc->getTotalNumOutputChannels(), 1);

    juce::AudioProcessor::BusesLayout surround;
    surround.inputBuses.add (Set::create5point1());
    surround.outputBuses.add (Set::create5point1());
    EXPECT_FALSE (proc->setBusesLayout (surround));
    // A refused layout has to leave the previous one in force, so the output stays at the single
    // channel set just before.
    EXPECT_EQ (proc->getTotalNumOutputChannels(), 1);
}

//==============================================================================
// Value texts with units (as the CLAP binding gives them) and back: each text reads back to the
// value it shows, and plain numbers keep meaning plain values.
TEST_F (ParameterTest, UnitTextsShowTheUnitAndReadBackWithOrWithoutIt)
{
    struct TextCase
    {
        const char* id;
        float plain;
        const char* text;
    };
    // A "%" label means two things here. Parameters from 0 to 1 are shown times 100, so range 0.35
    // reads "35.0 %", while curve_amount already runs to 100 and 50 reads "50.0 %". The scaling
    // also takes two decimals away: a step of 0.001 leaves one. Tilt has no label and keeps its
    // three.
    const TextCase shown[] = {
        { "threshold", -24.0f, "-24.0 dB" }, { "knee", 6.0f, "6.0 dB" },       { "attack", 40.0f, "40.0 ms" },
        { "release", 100.0f, "100 ms" },     { "coeff_smooth", 0.0f, "0 ms" }, { "bands", 32.0f, "32" },
        { "mix", 1.0f, "100.0 %" },          { "range", 0.35f, "35.0 %" },     { "transient", 0.6f, "60.0 %" },
        { "clamp", 0.0f, "0.0 %" },          { "tilt", 0.25f, "0.250" },       { "hpf_freq", 20.0f, "20 Hz" },
        { "lm_freq", 1234.0f, "1234 Hz" },   { "lpf_freq", 20000.0f, "20000 Hz" }, { "window_taper", 1.5f, "1.50 oct" },
        { "lm_q", 1.0f, "1.00" },            { "curve_amount", 50.0f, "50.0 %" }, { "fftsize", 1.0f, "8192" },
        { "linphase", 1.0f, "On" },          { "bypass", 0.0f, "Off" },
    };
    for (const auto& c : shown)
    {
        SCOPED_TRACE (c.id);
        auto& p = parameterOf (*proc, c.id);
        const float normalised = p.convertTo0to1 (c.plain);
        EXPECT_EQ (orbane::units::textWithUnit (p, normalised), juce::String (c.text));
        // The result is normalised, not plain, and empty when the text is no value, hence the
        // assertion before it is dereferenced.
        const auto back = orbane::units::valueFromText (p, c.text);
        ASSERT_TRUE (back.has_value());
        EXPECT_NEAR (p.convertFrom0to1 (*back), c.plain, plainTolerance (expectedRow (c.id)));
    }

    // Typed forms: units in any case, with or without the space, plain numbers as the parameter
    // holds them, limited to the range and snapped to the step; nothing for what is no value.
    struct TypedCase
    {
        const char* id;
        const char* typed;
        // Empty means the text has to be refused rather than turned into some nearest value.
        std::optional<float> plain;
    };
    // A bare number is the plain value, so for mix "0.35" and "35 %" mean the same. "2.5 kHz" is
    // scaled to 2500 and " -30.04 DB " is trimmed and snapped to -30. Numbers beyond the range are
    // limited, even one of 21 digits, but "-1e400" does not fit the number type and is refused. So
    // is a unit of another kind, such as ms for threshold. For fftsize the number is the choice's
    // text, not its index: "16384" gives 2 and "1000" nothing.
    const TypedCase typed[] = {
        { "mix", "0.35", 0.35f },          { "mix", "35 %", 0.35f },         { "mix", "35%", 0.35f },
        { "mix", "150 %", 1.0f },          { "curve_amount", "50", 50.0f },  { "curve_amount", "50%", 50.0f },
        { "threshold", "-30", -30.0f },    { "threshold", "-30dB", -30.0f }, { "threshold", " -30.04 DB ", -30.0f },
        { "threshold", "12", 0.0f },       { "threshold", "-1e1", -10.0f },  { "threshold", "-30 ms", std::nullopt },
        { "threshold", "", std::nullopt }, { "threshold", "loud", std::nullopt }, { "threshold", "dB", std::nullopt },
        { "attack", "40ms", 40.0f },       { "lpf_freq", "2.5 kHz", 2500.0f }, { "lpf_freq", "12000hz", 12000.0f },
        { "bands", "10.4", 10.0f },        { "bands", "200", 128.0f },       { "hs_gain", "+3 dB", 0.0f },
        { "linphase", "1.0", 1.0f },       { "linphase", "0", 0.0f },        { "linphase", "off", 0.0f },
        { "linphase", "On", 1.0f },        { "linphase", "maybe", std::nullopt }, { "fftsize", "16384", 2.0f },
        { "fftsize", "1000", std::nullopt }, { "lpf_freq", "123456789012345678901 Hz", 20000.0f },
        { "threshold", "-1e400", std::nullopt }, { "threshold", "+-3", std::nullopt },
    };
    for (const auto& c : typed)
    {
        SCOPED_TRACE (std::string (c.id) + " '" + c.typed + "'");
        auto& p = parameterOf (*proc, c.id);
        const auto v = orbane::units::valueFromText (p, c.typed);
        // Both have a value or neither has, so checking v alone below is enough before
        // dereferencing the two.
        ASSERT_EQ (v.has_value(), c.plain.has_value());
        if (v)
        {
            EXPECT_NEAR (p.convertFrom0to1 (*v), *c.plain, plainTolerance (expectedRow (c.id)));
        }
    }
}

// Across every parameter's whole range: the text is ASCII, and reading it back gives a value
// that shows the very same text.
TEST_F (ParameterTest, EveryUnitTextReadsBackToTheSameText)
{
    for (auto* param : proc->getParameters())
    {
        auto& p = *dynamic_cast<juce::RangedAudioParameter*> (param);
        SCOPED_TRACE (p.getParameterID().toStdString());
        // Forty-one positions from 0 to 1, both ends included, 0.025 apart.
        for (int i = 0; i <= 40; ++i)
        {
            const float normalised = (float) i / 40.0f;
            const auto text = orbane::units::textWithUnit (p, normalised);
            // A range-for over a juce::String yields whole characters, not bytes, so a sign
            // outside ASCII shows up as a value of 0x80 or more.
            for (auto c : text)
                EXPECT_LT ((int) c, 0x80) << text;
            const auto back = orbane::units::valueFromText (p, text);
            ASSERT_TRUE (back.has_value()) << text;
            // The texts are compared because the positions may differ: bands at 0.025 works out at
            // 7.1, whose text shows 7, and 7 reads back as 3 / 124, about 0.0242. That position
            // has to give the same text again.
            EXPECT_EQ (orbane::units::textWithUnit (p, *back), text) << "at " << normalised;
        }
    }
}

//==============================================================================
// Programs as a VST3 host uses them: choosing one sets every slot parameter to the preset's
// value (or its default) and flattens the curve, in the slot in play; the monitoring switches
// and the other slot stay. The current program is the one the settings equal.
TEST_F (ParameterTest, ChoosingAProgramLoadsItIntoTheSlotInPlay)
{
    orbane::BalanceCurve curve;
    // One non-zero gain is enough to make the curve count as not flat, so the flatness check after
    // choosing a program can fail.
    curve.gainsDb[10] = 4.0f;
    for (const int slot : { 0, 1 })
    {
        SCOPED_TRACE (slot);
        // Each slot gets a processor of its own. Within it the programs run one after another, so
        // each is also loaded over what the one before it left behind.
        OrbaneAudioProcessor p;
        p.selectSlot (slot);
        parameterOf (p, "bypass").setValueNotifyingHost (1.0f);
        parameterOf (p, "gain_match").setValueNotifyingHost (1.0f);
        // Plain auto makes a copy, so this stays as it was for the comparison after each program
        // change. It is taken once the slot in play is chosen; before that, the two slots would
        // have the opposite roles.
        const auto other = p.inactiveSlot();

        for (int program = 0; program < p.getNumPrograms(); ++program)
        {
            const auto name = p.getProgramName (program);
            SCOPED_TRACE (name);
            // Away from every value first, and with a curve, so that the program has to set them all.
            for (int i = 0; i < orbane::kNumParameters; ++i)
                if (orbane::isSlotParameter (i))
                    parameterOf (p, orbane::kParameters[(size_t) i].id).setValueNotifyingHost (0.77f);
            p.setBalanceCurve (curve);
            // Settings that equal no preset are reported as program 0, the same answer as for true
            // defaults.
            EXPECT_EQ (p.getCurrentProgram(), 0);

            p.setCurrentProgram (program);
            // Presets start at program 1, hence the offset. Program 0 has no table entry and is
            // checked against the empty preset below, which stands for every default.
            const auto* preset = program == 0 ? nullptr : &orbane::factoryPresets()[program - 1];
            const orbane::FactoryPreset defaults { "", "", nullptr, 0 };
            for (int i = 0; i < orbane::kNumParameters; ++i)
            {
                // Parameters outside the slot keep their value when a program is chosen; bypass
                // and gain_match are checked for that after the loop.
                if (! orbane::isSlotParameter (i))
                    continue;
                auto& param = parameterOf (p, orbane::kParameters[(size_t) i].id);
                // Using i for kExpected relies on its rows having the same order as kParameters,
                // which LayoutFollowsTheSharedTable checks.
                EXPECT_NEAR (rawOf (p, orbane::kParameters[(size_t) i].id),
                             orbane::factoryPresetPlainValue (preset != nullptr ? *preset : defaults, param),
                             plainTolerance (kExpected[(size_t) i]))
                    << orbane::kParameters[(size_t) i].id;
            }
            EXPECT_TRUE (p.balancer().curve().isFlat());
            // Both switches were turned on before the first program and default to off, so a
            // program that reset them would show here.
            EXPECT_EQ (rawOf (p, "bypass"), 1.0f);
            EXPECT_EQ (rawOf (p, "gain_match"), 1.0f);
            EXPECT_EQ (p.activeSlot(), slot);
            EXPECT_TRUE (p.inactiveSlot() == other);
            EXPECT_EQ (p.getCurrentProgram(), program);

            // Program 0 cannot be told apart from edited settings by its number, as both answer 0,
            // so the edit and reload steps only make sense for presets.
            if (program == 0)
                continue;
            // An edit leaves the preset (the program is "Default" again), and choosing the preset
            // once more loads it again.
            parameterOf (p, "threshold").setValueNotifyingHost (0.99f);
            // The edit put threshold at -60 + 0.99 * 60 = -0.6 dB. The preset tests hold each
            // threshold to -45 dB or lower, so no preset can match.
            EXPECT_EQ (p.getCurrentProgram(), 0);
            p.setCurrentProgram (program);
            EXPECT_EQ (p.getCurrentProgram(), program);

            // A project saved with it reopens on it.
            juce::MemoryBlock state;
            p.getStateInformation (state);
            OrbaneAudioProcessor reopened;
            reopened.setStateInformation (state.getData(), (int) state.getSize());
            // The reopened processor only receives the state and is never told a program number,
            // so its answer has to follow from what was loaded.
            EXPECT_EQ (reopened.getCurrentProgram(), program);
        }

        // Out of range: nothing changes.
        const auto before = orbane::captureSlot (p.parameters, p.balancer().curve());
        // The two nearest invalid indices, one below the first program and one past the last.
        p.setCurrentProgram (-1);
        p.setCurrentProgram (p.getNumPrograms());
        // The capture covers the slot's parameters and the curve together, so a partial load of
        // either would make the comparison fail.
        EXPECT_TRUE (orbane::captureSlot (p.parameters, p.balancer().curve()) == before);
    }
}
