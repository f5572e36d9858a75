// Changes one property of the X root window over JUCE's own display connection. The macro must
// precede the JUCE header, which reads it to include the Xlib headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "WorkArea.h"

namespace orbane::test
{
bool setRootWorkArea (juce::Rectangle<int> area)
{
    auto* windowSystem = juce::XWindowSystem::getInstance();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock xLock;
    auto* x = juce::X11Symbols::getInstance();
    const auto root = x->xRootWindow (display, x->xDefaultScreen (display));
    const auto atom = juce::XWindowSystemUtilities::Atoms::getCreating (display, "_NET_WORKAREA");
    if (area.isEmpty())
    {
        x->xDeleteProperty (display, root, atom);
    }
    else
    {
        // Xlib reads format 32 data as an array of long, even where long has 64 bits.
        const long values[4] = { area.getX(), area.getY(), area.getWidth(), area.getHeight() };
        x->xChangeProperty (display, root, atom, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*> (values), 4);
    }
    // Waits until the server has processed the request, so the change is in place on return; False
    // keeps queued events.
    x->xSync (display, False);
    return true;
}
} // namespace orbane::test
