#pragma once

// How large the editor opens: the stored UI scale, or the largest scale step whose window fits
// the screen's usable area when the stored one does not.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace orbane::editor
{
/** The window scales the UI-size menu offers, smallest first. */
inline constexpr std::array<float, 5> kScaleSteps { 0.5f, 0.625f, 0.75f, 0.875f, 1.0f };

/** Room left for the host window's title bar inside a work area the window manager reports. */
inline constexpr int kTitleBarMargin = 40;
/** Room left for a title bar and a panel when there is no work area to go by. */
inline constexpr int kScreenMargin = 80;

/**
    The scale the window opens at: the stored one when its window (times the host's GUI scale)
    fits the area, else the largest step below it that fits, else the smallest step. An empty
    area (nothing known about the screen) keeps the stored scale.
*/
float fittedScale (float stored, juce::Rectangle<int> area, float hostScale) noexcept;

/** The window manager's work area of the screen (_NET_WORKAREA of the root window), in
    desktop coordinates; empty when it sets none or there is no X display. */
juce::Rectangle<int> readWorkArea();

/**
    Where an editor window may go: the work area on the main display less a title bar, or,
    without one, the main display less kScreenMargin in height. Empty when no display is known.
*/
juce::Rectangle<int> usableScreenArea();

/** Tests and tools: usableScreenArea() gives this area from now on; an empty one ends that. */
void overrideUsableScreenArea (juce::Rectangle<int>);
} // namespace orbane::editor
