#pragma once

// The balancing assistant's part of a run: after the user's settings are applied and before
// rendering, --learn or --match chooses settings for the input and applies them.
//
// The search starts from the plug-in's settings and its balance curve, and chooses both; the
// chosen curve reaches the plug-in through its state (HostSettings.h), beside the chosen values.
//
// The search stops at the best settings for the analysis excerpt; whether they hold up over the
// whole input is checked on a thread of its own while the plug-in renders the file with them.
// When they do not, the plug-in gets its settings back, plus a milder version of the chosen ones
// when one holds up, and the file is rendered again.

#include "Options.h"
#include "RenderHost.h"
#include "assistant/Audio.h"
#include "assistant/ClosedLoop.h"

#include <future>
#include <string>
#include <vector>

namespace orbane::render
{
class AssistantStep
{
public:
    /** Chooses settings with --learn or --match and applies them; the user's --set values win.
        Does nothing without either option. `ref` is the --match reference. With a summary string
        (batch) the whole check is made here, on this thread. */
    AssistantStep (RenderHost& host, const std::vector<ParamInfo>& params, const Options& o, const Audio& in,
                   const Audio& ref, std::string* summary);

    /** Waits for the check over the whole input, if it still runs. */
    ~AssistantStep();

    /** Waits for the check; true when it changed the settings (turned them down, or chose a
        milder version of them), in which case the plug-in holds the settings it had before the
        assistant plus what the check chose, and the file must be rendered again. */
    bool changedByCheck();

    /** Prints what the assistant chose, or with a summary string adds one line to it instead. */
    void report() const;

private:
    RenderHost& host;
    const std::vector<ParamInfo>& params;
    const Options& o;
    const Audio& in;
    std::string* summary;
    bool active = false;
    assistant::SearchOptions search;
    assistant::SearchResult result;
    std::vector<char> stateBefore; // the plug-in's state before the chosen settings
    std::future<void> check;       // the check over the whole input, while it runs
    bool restored = false;

    BalanceCurve curveInForce; // after the assistant: the chosen curve, or the one it started from

    void applyChosen();
    /** The curve the plug-in gets: the chosen one, or the start's when nothing was chosen. */
    BalanceCurve chosenCurve() const;
    /** The input's figures that `result.result` compares with: the excerpt's, or the whole
        input's when the check chose a milder version. */
    const assistant::Figures& inputFigures() const;

    AssistantStep (const AssistantStep&) = delete;
    AssistantStep& operator= (const AssistantStep&) = delete;
};
} // namespace orbane::render
