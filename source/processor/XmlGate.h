#pragma once

// Every XML text the program reads from outside (saved states, the settings file) passes this
// gate before the framework's parser sees it. The framework's parser recurses once per nesting
// level and can loop forever on some constructs (a processing instruction inside an element
// followed by text), so text from a project file or a settings file is first checked in one
// linear, non-recursive pass by expat: only plain elements, attributes and text are let through.
//
// It lives with the processor, whose saved state is its main reader; the editor's settings file,
// the preset files and the CLAP state stream use it too.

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

/**
    What a reader keeps of a document. The reader asks, in document order, about every element
    whose parent it kept (the root has none), then about each attribute of an element it keeps,
    and then whether to keep the element with the attributes it kept. An element not kept is
    skipped with everything inside it, unasked. Text is never kept.
*/
class KeepRules
{
public:
    virtual ~KeepRules() = default;
    /** Whether an element with this tag may be kept under parent (null for the root). */
    virtual bool keepElement (const juce::XmlElement* parent, const char* tag) = 0;
    /** Whether to keep an attribute (UTF-8 name) of the element; the value may be rewritten. */
    virtual bool keepAttribute (const juce::XmlElement& element, const char* name, juce::String& value) = 0;
    /** The last word on an element, with the attributes kept. */
    virtual bool acceptElement (const juce::XmlElement* parent, const juce::XmlElement& element) = 0;
};

/** How much a filtered read looked at and how much it kept. */
struct ReadWork
{
    std::size_t elementsRead = 0, attributesRead = 0;
    std::size_t elementsKept = 0, attributesKept = 0;
};

/**
    As parseStateBlock, but the document is built straight from the gate's own pass and holds
    only what the rules keep: unknown content never reaches the framework, so no conversion of
    the tree ever costs more than the content kept. The work is linear in the text's size (each
    attribute is looked at once); work, when given, tells how much there was. Null when the
    block fails the gate or the rules keep no root.
*/
std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, std::size_t numBytes, KeepRules& rules,
                                                   const Limits& limits = {}, ReadWork* work = nullptr);
} // namespace orbane::xml
