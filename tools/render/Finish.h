#pragma once

// What a run does after rendering: the loudness match and its summary, and the plot.

#include "assistant/Audio.h"
#include "assistant/Measure.h"
#include "Loudness.h"
#include "RenderHost.h"

#include <future>
#include <string>
#include <vector>

namespace orbane::render
{
struct FinishOptions
{
    std::string input, plot; // plot: PNG to draw, empty for none
    bool compensate = false, loudnessMatch = false, learn = false, match = false;
};

struct Afterwards
{
    std::vector<char> plotPng;  // written by the caller with the other outputs
    std::string loudnessText;   // printed by the caller once everything is written
};

/** The input's (and the reference's) side of the figures a learn or match reports on the whole
    output. */
struct InputAssessment
{
    assistant::Measurement input, reference;
};

/** Applies the loudness-match gain to `out` and prepares the summary and the plot. With a
    summary string (batch), the loudness goes into it as one line instead of loudnessText.
    `inputLoudness` and `inputAssessment`, when valid, deliver what was measured of the input
    while the caller went on (startInputLoudness, startInputAssessment); otherwise it is measured
    here. */
Afterwards finishOutput (const RenderHost& host, const FinishOptions& o, const Audio& in, const Audio& ref, Audio& out,
                         uint32_t latency, std::string* summary, std::future<Loudness> inputLoudness = {},
                         std::future<InputAssessment> inputAssessment = {});

/** The input's side of a learn's or match's figures, measured on a thread of its own while the
    caller renders (the plug-in active, its latency known); an invalid future when the run reports
    none (no learn or match, or a batch). */
std::future<InputAssessment> startInputAssessment (const FinishOptions& o, const Audio& in, const Audio& ref,
                                                   uint32_t latency, bool batch);

/** The input's loudness, measured on a thread of its own while the caller goes on (learning,
    rendering), when the options will need it; an invalid future when they will not. */
std::future<Loudness> startInputLoudness (const FinishOptions& o, const Audio& in);
} // namespace orbane::render
