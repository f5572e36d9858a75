#pragma once

// Every XML text the program reads from outside (saved states, the settings file) passes this
// gate before the framework's parser sees it. The framework's parser recurses once per nesting
// level and can loop forever on some constructs (a processing instruction inside an element
// followed by text), so text from a project file or a settings file is first checked in one
// linear, non-recursive pass by expat: only plain elements, attributes and text are let through.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace orbane::xml
{
/** What a text may hold to pass the gate. */
struct Limits
{
    std::size_t maxBytes = 1u << 20; // far above anything we write (a full state is about 6.5 KB)
    int maxDepth = 16;               // states nest 3 deep, the settings file 3 (a value holding XML)
};

/**
    True when the text is plain XML: one root element holding elements, attributes and text
    only, optionally preceded by the XML declaration, well formed, encoded in UTF-8 (or ASCII),
    within the size and depth limits. Processing instructions after the declaration, comments,
    CDATA sections, a DOCTYPE or entity declarations, and anything after the root fail.
*/
bool isPlainXml (const char* text, std::size_t numBytes, const Limits& limits = {});

/** The same check on a string's UTF-8 text. */
bool isPlainXml (const juce::String& text, const Limits& limits = {});

/** True when the file can be read, is within the size limit and its text passes the gate. */
bool isPlainXmlFile (const juce::File& file, const Limits& limits = {});

/**
    The document element of a state block in the framework's binary XML wrapping (magic number,
    32-bit length, the text, a zero byte), read as the framework reads it (the text is the shorter
    of the length field and the bytes that follow), but only when the block is within the size
    limit and its text passes the gate; null otherwise.
*/
std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, std::size_t numBytes, const Limits& limits = {});
} // namespace orbane::xml
