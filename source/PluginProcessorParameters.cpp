// The parameter layout: 29 parameters, in the order hosts list them.

#include "PluginProcessor.h"

namespace
{
// One row of the float table below, filled by position. Five neighbouring fields are floats, so
// swapping two numbers, such as skew and default, still compiles and silently changes the
// parameter.
struct FloatSpec
{
    const char* id;
    const char* name;
    // A skew of 1 is linear, and below 1 the low end gets more of the travel. Attack runs from 0.1
    // to 500 with skew 0.4, so half travel gives 0.1 + 499.9 x 0.5^(1/0.4), about 88.5 ms instead
    // of about 250.
    float min, max, step, skew, defaultValue;
    const char* label;
};

// Returns the base type so that floats, switches and the choice fit in one ordered list.
std::unique_ptr<juce::RangedAudioParameter> makeFloat (const FloatSpec& s)
{
    // Saved states find a parameter by its id, so renaming an id makes old projects lose that
    // value; the name is display text.
    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { s.id, 0 }, s.name,
        juce::NormalisableRange<float> (s.min, s.max, s.step, s.skew),
        s.defaultValue,
        juce::AudioParameterFloatAttributes().withLabel (s.label));
}

std::unique_ptr<juce::RangedAudioParameter> makeSwitch (const char* id, const char* name, bool defaultValue)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 0 }, name, defaultValue);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout OrbaneAudioProcessor::createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;

    // Appends at the end, so the order of the calls below is the order of the layout.
    auto addFloat = [&params] (const FloatSpec& s) { params.push_back (makeFloat (s)); };

    params.push_back (makeSwitch ("bypass", "Bypass", false));
    params.push_back (makeSwitch ("null", "Null Test", false));
    params.push_back (makeSwitch ("linphase", "Linear Phase", true));

    addFloat ({ "threshold",    "Threshold",    -60.0f, 0.0f,    0.1f,   1.0f, -24.0f, "dB" });
    addFloat ({ "knee",         "Knee",         0.0f,   24.0f,   0.1f,   1.0f, 0.0f,   "dB" });
    addFloat ({ "attack",       "Attack",       0.1f,   500.0f,  0.1f,   0.4f, 40.0f,  "ms" });
    addFloat ({ "release",      "Release",      1.0f,   2000.0f, 1.0f,   0.4f, 100.0f, "ms" });
    addFloat ({ "coeff_smooth", "Coeff Smooth", 0.0f,   2000.0f, 1.0f,   0.3f, 300.0f, "ms" });
    addFloat ({ "bands",        "Bands",        4.0f,   128.0f,  1.0f,   1.0f, 32.0f,  "" });
    addFloat ({ "mix",          "Mix",          0.0f,   1.0f,    0.001f, 1.0f, 1.0f,   "%" });
    addFloat ({ "range",        "Range",        0.0f,   1.0f,    0.001f, 1.0f, 1.0f,   "%" });
    addFloat ({ "stereo_link",  "Stereo Link",  0.0f,   1.0f,    0.001f, 1.0f, 0.0f,   "%" });
    addFloat ({ "clamp",        "Clamp",        0.0f,   1.0f,    0.001f, 1.0f, 0.0f,   "%" });
    addFloat ({ "target_trim",  "Target Trim",  -12.0f, 12.0f,   0.1f,   1.0f, 0.0f,   "dB" });
    addFloat ({ "tilt",         "Tilt",         0.0f,   1.0f,    0.001f, 1.0f, 0.0f,   "" });

    // Gives the unsigned tilt amount its direction: the search reads tilt 0.3 as +0.3 with this on
    // and -0.3 with it off.
    params.push_back (makeSwitch ("tilt_bright", "Brighten", false));

    addFloat ({ "transient",         "Transient Bypass",  0.0f,  1.0f,    0.001f, 1.0f, 0.6f,   "%" });
    addFloat ({ "transient_release", "Transient Release", 20.0f, 1000.0f, 1.0f,   0.4f, 250.0f, "ms" });

    // The value held is the index, 0 for "4096" to 2 for "16384", so reordering the list would
    // change what saved states select.
    params.push_back (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { "fftsize", 0 }, "FFT Size", juce::StringArray { "4096", "8192", "16384" }, 0));

    addFloat ({ "hpf_freq",     "HPF",          20.0f,   2000.0f,  1.0f,  0.35f, 20.0f,    "Hz" });
    addFloat ({ "lpf_freq",     "LPF",          1000.0f, 20000.0f, 1.0f,  0.4f,  20000.0f, "Hz" });
    addFloat ({ "window_taper", "Window Taper", 0.0f,    4.0f,     0.01f, 1.0f,  0.0f,     "oct" });
    // With a gain at its default of 0 dB, the matching shelf or bell frequency and Q change
    // nothing.
    addFloat ({ "ls_freq",      "Lo Shelf F",   20.0f,   600.0f,   1.0f,  0.4f,  120.0f,   "Hz" });
    addFloat ({ "ls_gain",      "Lo Shelf",     -12.0f,  12.0f,    0.1f,  1.0f,  0.0f,     "dB" });
    addFloat ({ "hs_freq",      "Hi Shelf F",   2000.0f, 20000.0f, 1.0f,  0.4f,  8000.0f,  "Hz" });
    addFloat ({ "hs_gain",      "Hi Shelf",     -12.0f,  0.0f,     0.1f,  1.0f,  0.0f,     "dB" });
    addFloat ({ "lm_freq",      "Lo Mid F",     50.0f,   5000.0f,  1.0f,  0.4f,  400.0f,   "Hz" });
    addFloat ({ "lm_gain",      "Lo Mid",       -12.0f,  12.0f,    0.1f,  1.0f,  0.0f,     "dB" });
    addFloat ({ "lm_q",         "Lo Mid Q",     0.1f,    10.0f,    0.01f, 0.4f,  1.0f,     "" });

    // The layout moves the pointers out of the vector, which must not be used afterwards.
    return { params.begin(), params.end() };
}
