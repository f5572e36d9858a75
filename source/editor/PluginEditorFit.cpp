// The editor's fit to the screen. The X11 declarations are kept to this file: JUCE reports the
// whole screen as a display's usable area on Linux, so the work area is read here from the root
// window through JUCE's own X11 connection.

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "PluginEditorFit.h"
#include "PluginEditorDesign.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace orbane::editor
{
namespace
{
std::mutex overrideMutex;
juce::Rectangle<int> overriddenArea;
} // namespace

float fittedScale (float stored, juce::Rectangle<int> area, float hostScale) noexcept
{
    if (area.isEmpty() || ! std::isfinite (stored) || stored <= 0.0f)
        return stored;
    const float host = std::isfinite (hostScale) && hostScale > 0.0f ? hostScale : 1.0f;
    const auto fits = [&] (float s) {
        return (float) juce::roundToInt ((float) kDesignWidth * s) * host <= (float) area.getWidth()
               && (float) juce::roundToInt ((float) kDesignHeight * s) * host <= (float) area.getHeight();
    };
    if (fits (stored))
        return stored;
    for (auto it = kScaleSteps.rbegin(); it != kScaleSteps.rend(); ++it)
        if (*it < stored && fits (*it))
            return *it;
    return std::min (stored, kScaleSteps.front());
}

juce::Rectangle<int> readWorkArea()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windowSystem == nullptr)
        return {};
    auto* display = windowSystem->getDisplay();
    if (display == nullptr)
        return {};

    juce::XWindowSystemUtilities::ScopedXLock xLock;
    auto* x = juce::X11Symbols::getInstance();
    const auto atom = juce::XWindowSystemUtilities::Atoms::getIfExists (display, "_NET_WORKAREA");
    if (atom == None)
        return {};

    // The first desktop's area: four CARDINALs x, y, width, height.
    const juce::XWindowSystemUtilities::GetXProperty prop (display, x->xRootWindow (display, x->xDefaultScreen (display)),
                                                           atom, 0, 4, false, XA_CARDINAL);
    if (! prop.success || prop.actualType != XA_CARDINAL || prop.actualFormat != 32 || prop.numItems < 4
        || prop.data == nullptr)
        return {};

    long v[4] {};
    std::memcpy (v, prop.data, sizeof (v)); // format 32 comes as longs
    return { (int) v[0], (int) v[1], (int) v[2], (int) v[3] };
}

juce::Rectangle<int> usableScreenArea()
{
    {
        const std::lock_guard<std::mutex> lock (overrideMutex);
        if (! overriddenArea.isEmpty())
            return overriddenArea;
    }

    const auto* main = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (main == nullptr || main->totalArea.isEmpty())
        return {};

    // The work area is in physical pixels; the displays are in desktop coordinates.
    const double scale = main->scale > 0.0 ? main->scale : 1.0;
    const auto work = readWorkArea();
    if (! work.isEmpty())
    {
        const auto logical = juce::Rectangle<double> (work.getX(), work.getY(), work.getWidth(), work.getHeight()) / scale;
        const auto area = logical.toNearestIntEdges().getIntersection (main->totalArea);
        if (! area.isEmpty())
            return area.withTrimmedTop (std::min (kTitleBarMargin, area.getHeight() / 2));
    }
    return main->totalArea.withTrimmedTop (std::min (kScreenMargin, main->totalArea.getHeight() / 2));
}

void overrideUsableScreenArea (juce::Rectangle<int> area)
{
    const std::lock_guard<std::mutex> lock (overrideMutex);
    overriddenArea = area;
}
} // namespace orbane::editor
