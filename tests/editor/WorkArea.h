#pragma once

// Sets or removes the work area a window manager would announce on the (Xvfb) root window.

#include <juce_gui_basics/juce_gui_basics.h>

namespace orbane::test
{
/** Sets _NET_WORKAREA of the root window to this area, or removes it for an empty one; false
    when there is no X display. */
bool setRootWorkArea (juce::Rectangle<int> area);
} // namespace orbane::test
