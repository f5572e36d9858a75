#pragma once

// The editor's design data shared by construction and layout: colours, the knob table and how
// the editor writes a parameter's value.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace orbane::editor
{
// Colours (ARGB).
inline const juce::Colour kFace { 0xff1d5167 };
inline const juce::Colour kBezel { 0xff0f2c39 };
inline const juce::Colour kBezel2 { 0xff0a212c };
inline const juce::Colour kDisplay { 0xff07121a };
inline const juce::Colour kInk { 0xff06141b };
inline const juce::Colour kCream { 0xfff4ecd8 };
inline const juce::Colour kTeal { 0xff7fd1c2 };
inline const juce::Colour kGold { 0xfff0c863 };
inline const juce::Colour kBrass { 0xffe8b54a };
inline const juce::Colour kPink { 0xffec6a9c };

/** Accents of the knob groups: the upper (shaping) row and the lower (dynamics) row. */
constexpr juce::uint32 kBrassGroupAccent = 0xffe8b54a;
constexpr juce::uint32 kPinkGroupAccent = 0xffe85f93;

/** The design canvas; the window is this times the UI scale. */
constexpr int kDesignWidth = 1980;
constexpr int kDesignHeight = 1440;

/** No text is drawn smaller than this, in pixels, at any scale (where its box has the room). */
constexpr float kMinTextPx = 9.0f;

/** A text's height in pixels at scale s, from its height on the design canvas. */
inline float textPx (float designHeight, float s) { return std::max (designHeight * s, kMinTextPx); }

struct KSpec
{
    const char* paramId;
    const char* label;
};

struct GSpec
{
    const char* title;
    bool brassAccent;
    std::vector<KSpec> knobSpecs;
};

inline const std::vector<GSpec> kRow1 {
    { "Window", true, { { "hpf_freq", "Start" }, { "lpf_freq", "End" }, { "window_taper", "Taper" } } },
    { "Global", true, { { "tilt", "Tilt" }, { "stereo_link", "LR Link" } } },
    { "Low Shelf", true, { { "ls_freq", "Freq" }, { "ls_gain", "Boost" } } },
    { "Mid", true, { { "lm_freq", "Freq" }, { "lm_gain", "Gain" }, { "lm_q", "Q" } } },
    { "High Shelf", true, { { "hs_freq", "Freq" }, { "hs_gain", "Cut" } } },
};

inline const std::vector<GSpec> kRow2 {
    { "Dynamics", false, { { "threshold", "Threshold" }, { "knee", "Knee" }, { "clamp", "Clamp" } } },
    { "Transient", false, { { "transient", "Ignore" }, { "transient_release", "Release" } } },
    { "Coefficient", false, { { "attack", "Atk" }, { "release", "Rel" }, { "coeff_smooth", "Recover" } } },
    { "Output", false, { { "bands", "Bands" }, { "target_trim", "Trim" }, { "curve_amount", "Curve" }, { "mix", "Mix" } } },
};

/** The var stored in a control's accent property: the colour's ARGB bits as an int. */
inline int accentVar (juce::uint32 argb) { return static_cast<int> (argb); }

/**
    A parameter's value with its unit, as the readout and the Learn panel show it: the
    parameter's own text (what hosts show), except for fractions in "%" (a 0...1 range), which
    read as percentages: "59.6 %" for 0.596.
*/
inline juce::String valueText (const juce::RangedAudioParameter& param, float normalisedValue)
{
    const auto& range = param.getNormalisableRange();
    const auto label = param.getLabel();
    auto text = label == "%" && range.start == 0.0f && range.end == 1.0f
                    ? juce::String (100.0 * (double) param.convertFrom0to1 (normalisedValue), 1)
                    : param.getText (normalisedValue, 40);
    if (label.isNotEmpty())
        text << " " << label;
    return text;
}

/** The gain Gain Match applies as its label shows it, to a tenth of a decibel: "+2.4 dB",
    "-1.0 dB", and "0.0 dB" for what rounds to nothing (or is not a number). */
inline juce::String gainMatchText (float db)
{
    const double tenths = std::isfinite (db) ? std::round (10.0 * (double) db) : 0.0;
    if (tenths == 0.0)
        return "0.0 dB";
    return (tenths > 0.0 ? "+" : "") + juce::String (tenths / 10.0, 1) + " dB";
}
} // namespace orbane::editor
