// The A/B slots as a CLAP host sees them: switching reaches the host as one gesture begin /
// value / gesture end per parameter that differs between the slots and nothing for the others
// (never for bypass, null or gain_match, which are in no slot); the balance curve switches with
// the slot; copying and switching mark the project changed; both slots and the one in play come
// back with the saved state in a new instance.

#include "ClapTestLearn.h"
#include "GestureCheck.h"
#include "StateBlob.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace orbane::test;

namespace
{
using Recorded = OutputEvents::Recorded;

const orbane_clap_test_learn* slotsOf (const Host& host)
{
    return host.ext<orbane_clap_test_learn> (kOrbaneTestLearnExtension);
}

/** A host with the plug-in active at 48 kHz, and its slots' test hooks (skipped without them). */
class ClapSlots : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (host.initOk);
        slots = slotsOf (host);
        if (slots == nullptr)
            GTEST_SKIP() << "built without the test hooks";
        ASSERT_TRUE (host.activate (48000.0, 512));
    }

    Host host;
    const orbane_clap_test_learn* slots = nullptr;
};

/** Runs a few blocks of silence and the host's main-thread callback; what the plug-in sent. */
std::vector<Recorded> play (Host& host)
{
    OutputEvents out;
    std::vector<float> l (512), r (512);
    for (int b = 0; b < 4; ++b)
    {
        std::fill (l.begin(), l.end(), 0.0f);
        std::fill (r.begin(), r.end(), 0.0f);
        host.process (l.data(), r.data(), 512, nullptr, &out);
    }
    host.runMainThread();
    return out.events;
}

double defaultOf (const Host& host, const std::string& id)
{
    for (uint32_t i = 0; i < host.params->count (host.plugin); ++i)
    {
        clap_param_info info {};
        host.params->get_info (host.plugin, i, &info);
        if (info.id == idOf (id))
            return info.default_value;
    }
    ADD_FAILURE() << "no parameter " << id;
    return -1.0;
}

std::vector<double> curve (double scale)
{
    std::vector<double> points (61);
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = (double) (float) (scale * std::sin (0.2 * (double) i));
    return points;
}

/** The curve a state holds, at the plug-in's precision. */
std::vector<float> curveIn (const std::vector<char>& state)
{
    const auto points = curvePointsOf (state);
    return std::vector<float> (points.begin(), points.end());
}

std::vector<float> asFloats (const std::vector<double>& points) { return std::vector<float> (points.begin(), points.end()); }

/** A normalised value as the plug-in holds it (single precision) and hands it back. */
double held (double normalised) { return (double) (float) normalised; }

using Values = std::vector<std::pair<std::string, double>>; // id, normalised

void set (Host& host, const Values& values)
{
    for (const auto& [id, v] : values)
        host.set (idOf (id), v);
}

/** Sets a curve the way a host does: through the state (loaded into the slot in play). */
void setCurve (Host& host, const std::vector<double>& points)
{
    ASSERT_TRUE (host.load (withCurvePoints (host.save(), points)));
}

// Slot A's values: the engine, band count and FFT size too, so that a switch rebuilds the engine
// while audio runs; and the monitoring switches, which no switch may touch.
const Values kSlotA {
    { "threshold", 0.3 }, { "bands", 0.5 },     { "mix", 0.25 },   { "linphase", 0.0 }, { "fftsize", 1.0 },
    { "curve_amount", 0.4 }, { "bypass", 1.0 }, { "null", 1.0 }, { "gain_match", 1.0 },
};
} // namespace

TEST_F (ClapSlots, SwitchingSendsOneGesturePerChangedParameterAndTheCurveSwitchesToo)
{
    play (host);

    EXPECT_EQ (slots->active_slot (host.plugin), 0);
    set (host, kSlotA);
    setCurve (host, curve (6.0));
    play (host);

    // To B, which still holds what a fresh instance plays: every changed slot parameter goes back
    // to its default, the monitoring switches stay on, the curve is flat.
    int marks = host.dirtyMarks;
    ASSERT_TRUE (slots->select_slot (host.plugin, 1));
    auto sent = gestureValues (play (host));
    EXPECT_EQ (slots->active_slot (host.plugin), 1);
    std::map<clap_id, double> expected;
    for (const auto& [id, v] : kSlotA)
        if (id != "bypass" && id != "null" && id != "gain_match")
            expected[idOf (id)] = defaultOf (host, id);
    EXPECT_EQ (sent, expected);
    for (const char* id : { "bypass", "null", "gain_match" })
        EXPECT_EQ (host.value (idOf (id)), 1.0) << id;
    EXPECT_EQ (curvePointsOf (host.save()), std::vector<double> (61, 0.0));
    EXPECT_GT (host.dirtyMarks, marks);

    // B gets values of its own, one of them the same as A's; back to A, only what differs is sent.
    set (host, { { "threshold", 0.3 }, { "lm_gain", 0.8 } });
    setCurve (host, curve (-4.0));
    play (host);
    marks = host.dirtyMarks;
    ASSERT_TRUE (slots->select_slot (host.plugin, 0));
    sent = gestureValues (play (host));
    EXPECT_EQ (slots->active_slot (host.plugin), 0);
    expected = { { idOf ("bands"), held (0.5) },        { idOf ("mix"), held (0.25) },
                 { idOf ("linphase"), 0.0 },              { idOf ("fftsize"), 1.0 },
                 { idOf ("curve_amount"), held (0.4) },   { idOf ("lm_gain"), defaultOf (host, "lm_gain") } };
    EXPECT_EQ (sent, expected);
    for (const auto& [id, v] : kSlotA)
        EXPECT_EQ (host.value (idOf (id)), held (v)) << id;
    EXPECT_EQ (curveIn (host.save()), asFloats (curve (6.0)));
    EXPECT_GT (host.dirtyMarks, marks);

    // Selecting the slot in play, or no slot, sends nothing and changes nothing.
    const auto before = host.save();
    marks = host.dirtyMarks;
    EXPECT_TRUE (slots->select_slot (host.plugin, 0));
    EXPECT_FALSE (slots->select_slot (host.plugin, 2));
    EXPECT_FALSE (slots->select_slot (host.plugin, -1));
    EXPECT_TRUE (play (host).empty());
    EXPECT_EQ (host.dirtyMarks, marks);
    EXPECT_EQ (host.save(), before);
}

TEST_F (ClapSlots, CopyThenSwitchSendsNothingAndBothMarkTheProjectChanged)
{
    set (host, kSlotA);
    setCurve (host, curve (5.0));
    play (host);

    int marks = host.dirtyMarks;
    slots->copy_slot (host.plugin);
    EXPECT_TRUE (play (host).empty());
    EXPECT_GT (host.dirtyMarks, marks);

    // Copying again changes nothing, so the project does not change either.
    marks = host.dirtyMarks;
    slots->copy_slot (host.plugin);
    EXPECT_TRUE (play (host).empty());
    EXPECT_EQ (host.dirtyMarks, marks);

    // The switch to the copy: no gestures, the project changed, and the saved state differs only
    // in which slot is in play.
    const auto before = xmlOf (host.save());
    ASSERT_NE (before.find ("active=\"A\""), std::string::npos);
    ASSERT_TRUE (slots->select_slot (host.plugin, 1));
    EXPECT_TRUE (play (host).empty());
    EXPECT_GT (host.dirtyMarks, marks);
    EXPECT_EQ (slots->active_slot (host.plugin), 1);
    auto expected = before;
    expected.replace (expected.find ("active=\"A\""), 10, "active=\"B\"");
    EXPECT_EQ (xmlOf (host.save()), expected);
}

TEST_F (ClapSlots, BothSlotsAndTheOneInPlayComeBackWithTheStateInANewInstance)
{
    Host& first = host;
    set (first, kSlotA);
    setCurve (first, curve (3.0));
    ASSERT_TRUE (slots->select_slot (first.plugin, 1));
    set (first, { { "knee", 0.6 }, { "hs_gain", 0.2 }, { "bands", 0.75 } });
    setCurve (first, curve (-7.5));
    play (first);
    const auto saved = first.save();

    Host second;
    ASSERT_TRUE (second.activate (48000.0, 512));
    ASSERT_TRUE (second.load (saved));
    play (second);
    EXPECT_EQ (slotsOf (second)->active_slot (second.plugin), 1);
    EXPECT_EQ (second.save(), saved);

    // Back to A in both: the same gestures, the same state.
    ASSERT_TRUE (slots->select_slot (first.plugin, 0));
    ASSERT_TRUE (slotsOf (second)->select_slot (second.plugin, 0));
    const auto sentFirst = gestureValues (play (first));
    const auto sentSecond = gestureValues (play (second));
    EXPECT_EQ (sentSecond, sentFirst);
    EXPECT_EQ (sentSecond.size(), 8u); // the slot parameters set in A (6 besides the switches) or B (knee, hs_gain)
    EXPECT_EQ (curveIn (second.save()), asFloats (curve (3.0)));
    EXPECT_EQ (second.save(), first.save());

    // A state without slots (a project from before them) loads into the slot in play and leaves
    // the other: B still switches back to what it held.
    auto xml = xmlOf (first.save());
    const auto start = xml.find ("<ABSlots");
    ASSERT_NE (start, std::string::npos);
    xml.erase (start, xml.find ("</ABSlots>") + 10 - start);
    Host old;
    ASSERT_TRUE (old.activate (48000.0, 512));
    ASSERT_TRUE (slotsOf (old)->select_slot (old.plugin, 1));
    set (old, { { "window_taper", 0.9 } });
    ASSERT_TRUE (slotsOf (old)->select_slot (old.plugin, 0));
    play (old);
    ASSERT_TRUE (old.load (blobOf (xml)));
    EXPECT_EQ (slotsOf (old)->active_slot (old.plugin), 0);
    ASSERT_TRUE (slotsOf (old)->select_slot (old.plugin, 1));
    const auto sentOld = gestureValues (play (old));
    std::map<clap_id, double> expected;
    for (const auto& [id, v] : kSlotA)
        if (id != "bypass" && id != "null" && id != "gain_match")
            expected[idOf (id)] = defaultOf (old, id);
    expected[idOf ("window_taper")] = held (0.9);
    EXPECT_EQ (sentOld, expected);
    EXPECT_EQ (curvePointsOf (old.save()), std::vector<double> (61, 0.0));
}
