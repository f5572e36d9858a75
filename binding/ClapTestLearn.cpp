// The test-only learn extension (ClapTestLearn.h): a learn session on the plug-in's processor,
// driven as the editor drives its own.

#include "ClapPlugin.h"

#if ORBANE_TEST_HOOKS
#include "LearnSession.h"
#include "PluginProcessor.h"

#include <chrono>

namespace orbane::clap
{
namespace
{
bool cbStart (const clap_plugin* p) { return Plugin::from (p)->testLearnStart(); }
int32_t cbFinish (const clap_plugin* p) { return Plugin::from (p)->testLearnFinish(); }
bool cbApply (const clap_plugin* p) { return Plugin::from (p)->testLearnApply(); }
bool cbUndo (const clap_plugin* p) { return Plugin::from (p)->testLearnUndo(); }
} // namespace

const orbane_clap_test_learn Plugin::testLearn { cbStart, cbFinish, cbApply, cbUndo };

bool Plugin::testLearnStart()
{
    if (learnForTests == nullptr)
        learnForTests = std::make_unique<orbane::LearnSession> (static_cast<OrbaneAudioProcessor&> (*processor));
    return learnForTests->startLearning();
}

int32_t Plugin::testLearnFinish()
{
    if (learnForTests == nullptr)
        return -1;
    learnForTests->stopRecording();
    while (learnForTests->getPhase() == orbane::LearnSession::Phase::searching)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        learnForTests->poll();
    }
    const auto* r = learnForTests->getResult();
    return r != nullptr && r->found ? (int32_t) r->chosen.size() : -1;
}

bool Plugin::testLearnApply()
{
    if (learnForTests == nullptr || learnForTests->getPhase() != orbane::LearnSession::Phase::result)
        return false;
    learnForTests->apply();
    return learnForTests->isApplied();
}

bool Plugin::testLearnUndo()
{
    if (learnForTests == nullptr || ! learnForTests->canUndo())
        return false;
    learnForTests->undo();
    return true;
}
} // namespace orbane::clap
#endif
