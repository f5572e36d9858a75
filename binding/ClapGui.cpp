// The editor window: embedded into the host's X11 window, never floating.

#include "ClapPlugin.h"
#include "ClapGuiHolder.h"

#include <cmath>
#include <cstring>

namespace orbane::clap
{
//==============================================================================
EditorHolder::EditorHolder (Plugin& owner, std::unique_ptr<juce::AudioProcessorEditor> editorToHold)
    : plugin (owner), editor (std::move (editorToHold))
{
    setOpaque (true);
    addAndMakeVisible (*editor);
    // Listening starts before the first fit; the fitting flag keeps that fit from being reported
    // to the host as a resize.
    editor->addComponentListener (this);
    fitToEditor();
}

EditorHolder::~EditorHolder()
{
    // The listener and the child link are undone while the editor still exists, so its destruction
    // sends no callbacks into a half-destroyed holder.
    editor->removeComponentListener (this);
    removeChildComponent (editor.get());
    editor.reset();
}

juce::Rectangle<int> EditorHolder::hostBounds() const
{
    // getBoundsInParent() includes the component's transform, so an 800 x 600 editor at scale 1.5
    // gives 1200 x 900. The position is dropped because just the size matters to the host.
    return editor->getBoundsInParent().withZeroOrigin();
}

void EditorHolder::setScale (double scale)
{
    editor->setScaleFactor ((float) scale);
    // The refit is made here because componentMovedOrResized() ignores notifications that carry no
    // size change.
    fitToEditor();
}

void EditorHolder::resized()
{
    // When the holder is sized from outside, the editor keeps its own size and is only put back at
    // the corner.
    if (! fitting)
        editor->setTopLeftPosition (0, 0);
}

void EditorHolder::fitToEditor()
{
    // Moving the editor and sizing the holder both trigger callbacks that lead back here. The flag
    // stops that recursion and is restored on every way out.
    const juce::ScopedValueSetter<bool> svs (fitting, true);
    editor->setTopLeftPosition (0, 0);
    const auto b = hostBounds();
    setSize (b.getWidth(), b.getHeight());
}

void EditorHolder::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    // Pure moves do not matter, and changes made by fitToEditor() itself must not reach the host
    // as requests.
    if (! wasResized || fitting)
        return;
    // The holder is fitted first, so that the width and height passed on are already the scaled
    // ones.
    fitToEditor();
    plugin.editorResized (getWidth(), getHeight());
}

//==============================================================================
bool Plugin::guiIsApiSupported (const char* api, bool isFloating) const
{
    return api != nullptr && ! isFloating && std::strcmp (api, CLAP_WINDOW_API_X11) == 0;
}

bool Plugin::guiGetPreferredApi (const char** api, bool* isFloating) const
{
    if (api == nullptr || isFloating == nullptr)
        return false;
    *api = CLAP_WINDOW_API_X11;
    *isFloating = false;
    return true;
}

bool Plugin::guiCreate (const char* api, bool isFloating)
{
    // A second create is refused while an editor exists; the host has to call guiDestroy() first.
    if (! guiIsApiSupported (api, isFloating) || editor != nullptr || ! processor->hasEditor())
        return false;

    // JUCE returns a raw pointer that the caller owns. It passes on to the EditorHolder, which
    // deletes it.
    std::unique_ptr<juce::AudioProcessorEditor> ed (processor->createEditorIfNeeded());
    if (ed == nullptr)
        return false;

    editor = std::make_unique<EditorHolder> (*this, std::move (ed));
    // A scale set before the editor existed was only stored, so it is applied now.
    if (guiScale != 1.0)
        editor->setScale (guiScale);
    return true;
}

void Plugin::guiDestroy()
{
    // Calling this without an editor does nothing, which lets destroy() call it unconditionally.
    if (editor == nullptr)
        return;

    editor->setVisible (false);
    // The native window inside the host's window is taken down before the component that draws
    // into it is deleted.
    if (editor->isOnDesktop())
        editor->removeFromDesktop();
    editor.reset(); // the editor goes first; the processor stays
}

bool Plugin::guiSetScale (double scale)
{
    if (! std::isfinite (scale) || scale <= 0.0)
        return false;
    // A host that sends 150 means 1.5, while 2.0 is taken as it stands.
    if (scale > 50.0)
        scale /= 100.0; // given as percent
    // The scale is kept even without an editor, and it outlives guiDestroy(), so a reopened editor
    // gets it again.
    guiScale = scale;
    if (editor != nullptr)
        editor->setScale (scale);
    return true;
}

bool Plugin::guiGetSize (uint32_t* width, uint32_t* height) const
{
    if (editor == nullptr || width == nullptr || height == nullptr)
        return false;
    const auto b = editor->hostBounds();
    *width = (uint32_t) std::max (0, b.getWidth());
    *height = (uint32_t) std::max (0, b.getHeight());
    return true;
}

bool Plugin::guiCanResize() const
{
    return editor != nullptr && editor->getEditor().isResizable();
}

bool Plugin::guiGetResizeHints (clap_gui_resize_hints* hints) const
{
    if (hints == nullptr || editor == nullptr)
        return false;
    const bool resizable = editor->getEditor().isResizable();
    // Both directions follow the editor's one resizable flag. The zero ratios below carry no
    // meaning while preserve_aspect_ratio is false.
    hints->can_resize_horizontally = resizable;
    hints->can_resize_vertically = resizable;
    hints->preserve_aspect_ratio = false;
    hints->aspect_ratio_width = 0;
    hints->aspect_ratio_height = 0;
    return true;
}

bool Plugin::guiAdjustSize (uint32_t* width, uint32_t* height) const
{
    if (editor == nullptr || width == nullptr || height == nullptr)
        return false;

    auto& ed = editor->getEditor();
    if (! ed.isResizable())
    {
        // A fixed-size editor answers any proposal with its current size, which the host then has
        // to adopt.
        uint32_t w = 0, h = 0;
        guiGetSize (&w, &h);
        *width = w;
        *height = h;
        return true;
    }

    const double scale = guiScale;
    // The host speaks in scaled pixels but the constrainer's limits are unscaled, so the size is
    // divided, clamped and multiplied back. At scale 1.5 a width of 1000 becomes 667 and returns
    // as 1001; with a minimum of 800 it returns as 1200.
    int w = (int) std::lround (*width / scale), h = (int) std::lround (*height / scale);
    if (auto* c = ed.getConstrainer())
    {
        w = juce::jlimit (c->getMinimumWidth(), c->getMaximumWidth(), w);
        h = juce::jlimit (c->getMinimumHeight(), c->getMaximumHeight(), h);
    }
    *width = (uint32_t) std::lround (w * scale);
    *height = (uint32_t) std::lround (h * scale);
    return true;
}

bool Plugin::guiSetSize (uint32_t width, uint32_t height)
{
    if (editor == nullptr)
        return false;

    auto& ed = editor->getEditor();
    if (! ed.isResizable())
    {
        // A fixed-size editor accepts just the size it already has, so a host that repeats the
        // value from guiGetSize() succeeds.
        uint32_t w = 0, h = 0;
        guiGetSize (&w, &h);
        return w == width && h == height;
    }

    // Only the editor is sized, in unscaled units. Its resize notification then makes the holder
    // follow.
    ed.setSize ((int) std::lround (width / guiScale), (int) std::lround (height / guiScale));
    return true;
}

bool Plugin::guiSetParent (const clap_window* window)
{
    if (editor == nullptr || window == nullptr || window->api == nullptr
        || std::strcmp (window->api, CLAP_WINDOW_API_X11) != 0 || window->x11 == 0)
        return false;

    // The holder is hidden before it is attached, so nothing appears until the host calls
    // guiShow().
    editor->setVisible (false);
    // Style flags of 0 ask for a plain window without title bar or border, created as a child of
    // the host's X11 window.
    editor->addToDesktop (0, (void*) window->x11);
    return editor->isOnDesktop();
}

bool Plugin::guiShow()
{
    if (editor == nullptr)
        return false;
    editor->setVisible (true);
    return true;
}

bool Plugin::guiHide()
{
    if (editor == nullptr)
        return false;
    editor->setVisible (false);
    return true;
}

void Plugin::editorResized (int width, int height)
{
    // This is a request: a host without the GUI extension or the callback is simply not told.
    // Negative sizes are cut to 0, as the cast would turn them into huge values.
    if (hostGui != nullptr && hostGui->request_resize != nullptr)
        hostGui->request_resize (host, (uint32_t) std::max (0, width), (uint32_t) std::max (0, height));
}

//==============================================================================
namespace
{
bool cbIsApiSupported (const clap_plugin* p, const char* api, bool floating) { return Plugin::from (p)->guiIsApiSupported (api, floating); }
bool cbGetPreferredApi (const clap_plugin* p, const char** api, bool* floating) { return Plugin::from (p)->guiGetPreferredApi (api, floating); }
bool cbCreate (const clap_plugin* p, const char* api, bool floating) { return Plugin::from (p)->guiCreate (api, floating); }
void cbDestroy (const clap_plugin* p) { Plugin::from (p)->guiDestroy(); }
bool cbSetScale (const clap_plugin* p, double scale) { return Plugin::from (p)->guiSetScale (scale); }
bool cbGetSize (const clap_plugin* p, uint32_t* w, uint32_t* h) { return Plugin::from (p)->guiGetSize (w, h); }
bool cbCanResize (const clap_plugin* p) { return Plugin::from (p)->guiCanResize(); }
bool cbGetResizeHints (const clap_plugin* p, clap_gui_resize_hints* hints) { return Plugin::from (p)->guiGetResizeHints (hints); }
bool cbAdjustSize (const clap_plugin* p, uint32_t* w, uint32_t* h) { return Plugin::from (p)->guiAdjustSize (w, h); }
bool cbSetSize (const clap_plugin* p, uint32_t w, uint32_t h) { return Plugin::from (p)->guiSetSize (w, h); }
bool cbSetParent (const clap_plugin* p, const clap_window* window) { return Plugin::from (p)->guiSetParent (window); }
// guiIsApiSupported() refuses floating windows too, so a host that asks first does not get this
// far.
bool cbSetTransient (const clap_plugin*, const clap_window*) { return false; } // floating windows are not offered
void cbSuggestTitle (const clap_plugin*, const char*) {}
bool cbShow (const clap_plugin* p) { return Plugin::from (p)->guiShow(); }
bool cbHide (const clap_plugin* p) { return Plugin::from (p)->guiHide(); }
} // namespace

const clap_plugin_gui Plugin::gui {
    cbIsApiSupported, cbGetPreferredApi, cbCreate, cbDestroy, cbSetScale, cbGetSize, cbCanResize,
    cbGetResizeHints, cbAdjustSize, cbSetSize, cbSetParent, cbSetTransient, cbSuggestTitle, cbShow, cbHide,
};
} // namespace orbane::clap
