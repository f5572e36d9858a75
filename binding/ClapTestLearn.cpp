// The test-only learn extension (ClapTestLearn.h): a learn session on the plug-in's processor,
// driven as the editor drives its own, and the processor's A/B slots.

#include "ClapPlugin.h"

#if ORBANE_TEST_HOOKS
#include "learn/LearnSession.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace orbane::clap
{
namespace
{
/** What finish_with_curve asks of the next finish: set on the main thread, taken at once. */
struct CurveForResult
{
    // testLearnFinish reads the other two members only while pending is set.
    bool pending = false, curveOnly = false;
    orbane::BalanceCurve curve;
} curveForResult;

bool cbStart (const clap_plugin* p) { return Plugin::from (p)->testLearnStart(); }
int32_t cbFinish (const clap_plugin* p) { return Plugin::from (p)->testLearnFinish(); }
bool cbApply (const clap_plugin* p) { return Plugin::from (p)->testLearnApply(); }
bool cbUndo (const clap_plugin* p) { return Plugin::from (p)->testLearnUndo(); }
bool cbSelectSlot (const clap_plugin* p, int32_t slot) { return Plugin::from (p)->testSelectSlot (slot); }
void cbCopySlot (const clap_plugin* p) { Plugin::from (p)->testCopySlot(); }
int32_t cbActiveSlot (const clap_plugin* p) { return Plugin::from (p)->testActiveSlot(); }
double cbLevelChange (const clap_plugin* p) { return Plugin::from (p)->testLearnLevel(); }
bool cbGainMatchOnApply (const clap_plugin* p) { return Plugin::from (p)->testLearnSwitchesGainMatch(); }

int32_t cbFinishWithCurve (const clap_plugin* p, const float* gainsDb, bool curveOnly)
{
    if (gainsDb == nullptr)
        return -1;
    // Set before the finish and cleared after it, even when that returns -1, so a later plain
    // finish reports what its own search found. The object is shared by all plug-in instances,
    // which works because it is filled and used within this one call.
    curveForResult.pending = true;
    curveForResult.curveOnly = curveOnly;
    // The caller's array must hold at least kPoints values; its length cannot be checked here.
    std::copy (gainsDb, gainsDb + orbane::BalanceCurve::kPoints, curveForResult.curve.gainsDb.begin());
    const auto n = Plugin::from (p)->testLearnFinish();
    curveForResult.pending = false;
    return n;
}
} // namespace

// The order must follow the struct's members. Several share a signature, such as start, apply and
// undo, so the compiler would not notice a swap.
const orbane_clap_test_learn Plugin::testLearn { cbStart, cbFinish, cbApply, cbUndo, cbFinishWithCurve,
                                                  cbSelectSlot, cbCopySlot, cbActiveSlot, cbLevelChange, cbGainMatchOnApply };

bool Plugin::testLearnStart()
{
    // The session is created by the first start and reused by later ones, so a null pointer
    // elsewhere means that no start has happened.
    if (learnForTests == nullptr)
        learnForTests = std::make_unique<orbane::LearnSession> (static_cast<OrbaneAudioProcessor&> (*processor));
    return learnForTests->startLearning();
}

int32_t Plugin::testLearnFinish()
{
    if (learnForTests == nullptr)
        return -1;
    learnForTests->stopRecording();
    // Blocks the calling thread, polling about every 10 ms, until the session leaves the searching
    // phase.
    while (learnForTests->getPhase() == orbane::LearnSession::Phase::searching)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        learnForTests->poll();
    }
    // The curve is put into an existing result, so a finish that produced none still returns -1.
    if (curveForResult.pending && learnForTests->getResult() != nullptr)
    {
        auto r = *learnForTests->getResult();
        r.found = true;
        r.curve = curveForResult.curve;
        r.whole.matchGainDb = r.result.matchGainDb = 0.0; // not rendered with this curve
        if (curveForResult.curveOnly)
        {
            auto& proc = static_cast<OrbaneAudioProcessor&> (*processor);
            // With the settings at the processor's present values and nothing chosen, the curve is
            // what remains to apply, and the finish returns 0.
            r.settings = orbane::LearnSession::currentValues (proc);
            r.chosen.clear();
        }
        learnForTests->offerResult (std::move (r), learnForTests->getGoal());
    }
    // Fetched again because offerResult may have replaced the result read above.
    const auto* r = learnForTests->getResult();
    // Three chosen values give 3, and a found result with none gives 0; -1 is kept for no result
    // or one not found.
    return r != nullptr && r->found ? (int32_t) r->chosen.size() : -1;
}

bool Plugin::testLearnApply()
{
    if (learnForTests == nullptr || learnForTests->getPhase() != orbane::LearnSession::Phase::result)
        return false;
    learnForTests->apply();
    // Reports whether the session now counts as applied, not merely that apply was called.
    return learnForTests->isApplied();
}

bool Plugin::testLearnUndo()
{
    if (learnForTests == nullptr || ! learnForTests->canUndo())
        return false;
    learnForTests->undo();
    return true;
}

double Plugin::testLearnLevel() const
{
    // NaN marks the absence of a result because 0 is a valid answer, meaning unchanged loudness.
    // The phase check also guards the dereference below.
    if (learnForTests == nullptr || learnForTests->getPhase() != orbane::LearnSession::Phase::result)
        return std::numeric_limits<double>::quiet_NaN();
    return orbane::LearnSession::levelChangeLu (*learnForTests->getResult());
}

bool Plugin::testLearnSwitchesGainMatch() const
{
    return learnForTests != nullptr && learnForTests->applySwitchesGainMatch();
}

bool Plugin::testSelectSlot (int32_t slot)
{
    // Any other index is refused before it reaches the processor, leaving the active slot as it
    // was.
    if (slot != 0 && slot != 1)
        return false;
    static_cast<OrbaneAudioProcessor&> (*processor).selectSlot ((int) slot);
    return true;
}

void Plugin::testCopySlot()
{
    static_cast<OrbaneAudioProcessor&> (*processor).copyActiveSlotToOther();
}

int32_t Plugin::testActiveSlot() const
{
    return static_cast<const OrbaneAudioProcessor&> (*processor).activeSlot();
}
} // namespace orbane::clap
#endif
