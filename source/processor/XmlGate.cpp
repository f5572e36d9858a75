// The gate in front of the framework's XML parser: expat checks the text in one linear pass
// (its element stack lives on the heap, so nesting costs no recursion) and stops at the first
// construct the program never writes.

#include "XmlGate.h"

#include <expat.h>

#include <cstring>
#include <vector>

namespace orbane::xml
{
namespace
{
struct GateState
{
    XML_Parser parser = nullptr;
    int depth = 0;
    int maxDepth = 0;
    bool refused = false;

    // Building the kept document (only with rules).
    KeepRules* rules = nullptr;
    std::unique_ptr<juce::XmlElement> root;
    std::vector<juce::XmlElement*> open; // the kept elements enclosing the position
    int skipping = 0;                    // depth inside an element not kept
    ReadWork work;

    void refuse() noexcept
    {
        if (! refused)
        {
            refused = true;
            XML_StopParser (parser, XML_FALSE);
        }
    }
};

GateState& stateOf (void* userData) noexcept { return *static_cast<GateState*> (userData); }

void keep (GateState& s, const XML_Char* tag, const XML_Char** attributes)
{
    ++s.work.elementsRead;
    if (s.skipping > 0)
    {
        ++s.skipping;
        return;
    }
    juce::XmlElement* parent = s.open.empty() ? nullptr : s.open.back();
    if (! s.rules->keepElement (parent, tag))
    {
        s.skipping = 1;
        return;
    }

    auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (tag));
    for (int i = 0; attributes[i] != nullptr; i += 2)
    {
        ++s.work.attributesRead;
        auto value = juce::String::fromUTF8 (attributes[i + 1]);
        // Names are unique within an element (the parser checks), so the kept ones are set once each.
        if (s.rules->keepAttribute (*element, attributes[i], value))
        {
            element->setAttribute (juce::String::fromUTF8 (attributes[i]), value);
            ++s.work.attributesKept;
        }
    }
    if (! s.rules->acceptElement (parent, *element))
    {
        s.skipping = 1;
        return;
    }

    ++s.work.elementsKept;
    auto* kept = element.get();
    if (parent != nullptr)
        parent->addChildElement (element.release());
    else
        s.root = std::move (element);
    s.open.push_back (kept);
}

void XMLCALL onStartElement (void* userData, const XML_Char* tag, const XML_Char** attributes)
{
    auto& s = stateOf (userData);
    if (++s.depth > s.maxDepth)
    {
        s.refuse();
        return;
    }
    if (s.rules != nullptr)
        keep (s, tag, attributes);
}

void XMLCALL onEndElement (void* userData, const XML_Char*)
{
    auto& s = stateOf (userData);
    --s.depth;
    if (s.rules == nullptr)
        return;
    if (s.skipping > 0)
        --s.skipping;
    else if (! s.open.empty())
        s.open.pop_back();
}

// Constructs the program never writes: any of them makes the text not ours.
void XMLCALL onProcessingInstruction (void* userData, const XML_Char*, const XML_Char*) { stateOf (userData).refuse(); }
void XMLCALL onComment (void* userData, const XML_Char*) { stateOf (userData).refuse(); }
void XMLCALL onStartCdata (void* userData) { stateOf (userData).refuse(); }
void XMLCALL onStartDoctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    stateOf (userData).refuse();
}
void XMLCALL onEntityDecl (void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                           const XML_Char*, const XML_Char*)
{
    stateOf (userData).refuse();
}

// A zero byte ends the text, as it does for the framework's strings.
std::size_t textLength (const char* bytes, std::size_t numBytes) noexcept
{
    const auto* end = static_cast<const char*> (std::memchr (bytes, 0, numBytes));
    return end != nullptr ? (std::size_t) (end - bytes) : numBytes;
}

struct ParserDeleter
{
    void operator() (XML_Parser p) const noexcept { XML_ParserFree (p); }
};

/** The gate's pass; with rules in the state, it also builds the kept document. */
bool runGate (const char* text, std::size_t numBytes, const Limits& limits, GateState& state)
{
    if (text == nullptr || numBytes == 0 || numBytes > limits.maxBytes || numBytes > (std::size_t) INT32_MAX)
        return false;

    // The text is read as UTF-8 whatever its declaration says, as the framework reads it.
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter> parser (XML_ParserCreate ("UTF-8"));
    if (parser == nullptr)
        return false;

    state.parser = parser.get();
    state.maxDepth = limits.maxDepth;

    XML_SetUserData (parser.get(), &state);
    XML_SetElementHandler (parser.get(), onStartElement, onEndElement);
    XML_SetProcessingInstructionHandler (parser.get(), onProcessingInstruction);
    XML_SetCommentHandler (parser.get(), onComment);
    XML_SetStartCdataSectionHandler (parser.get(), onStartCdata);
    XML_SetStartDoctypeDeclHandler (parser.get(), onStartDoctype);
    XML_SetEntityDeclHandler (parser.get(), onEntityDecl);

    const auto status = XML_Parse (parser.get(), text, (int) numBytes, XML_TRUE);
    return status == XML_STATUS_OK && ! state.refused && state.depth == 0;
}

/** The text of a state block (see parseStateBlock), or null. */
const char* stateBlockText (const void* data, std::size_t numBytes, const Limits& limits, std::size_t& length)
{
    // Magic number, length, text and a closing zero byte.
    constexpr juce::uint32 magic = 0x21324356;
    if (data == nullptr || numBytes <= 8 || numBytes > limits.maxBytes + 9)
        return nullptr;

    if (juce::ByteOrder::littleEndianInt (data) != magic)
        return nullptr;

    const auto declared = (juce::int32) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (declared <= 0)
        return nullptr;

    const auto* text = static_cast<const char*> (data) + 8;
    length = textLength (text, std::min ((std::size_t) declared, numBytes - 8));
    return text;
}
} // namespace

bool isPlainXml (const char* text, std::size_t numBytes, const Limits& limits)
{
    GateState state;
    return runGate (text, numBytes, limits, state);
}

bool isPlainXml (const juce::String& text, const Limits& limits)
{
    const char* utf8 = text.toRawUTF8();
    return isPlainXml (utf8, std::strlen (utf8), limits);
}

bool isPlainXmlFile (const juce::File& file, const Limits& limits)
{
    if (! file.existsAsFile() || file.getSize() <= 0 || (juce::uint64) file.getSize() > limits.maxBytes)
        return false;

    juce::MemoryBlock data;
    if (! file.loadFileAsData (data) || data.getSize() > limits.maxBytes)
        return false;

    const auto* bytes = static_cast<const char*> (data.getData());
    return isPlainXml (bytes, textLength (bytes, data.getSize()), limits);
}

std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, std::size_t numBytes, const Limits& limits)
{
    std::size_t length = 0;
    const char* text = stateBlockText (data, numBytes, limits, length);
    if (text == nullptr || ! isPlainXml (text, length, limits))
        return nullptr;
    return juce::parseXML (juce::String::fromUTF8 (text, (int) length));
}

std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, std::size_t numBytes, KeepRules& rules,
                                                   const Limits& limits, ReadWork* work)
{
    std::size_t length = 0;
    const char* text = stateBlockText (data, numBytes, limits, length);
    if (text == nullptr)
        return nullptr;

    GateState state;
    state.rules = &rules;
    const bool plain = runGate (text, length, limits, state);
    if (work != nullptr)
        *work = state.work;
    return plain ? std::move (state.root) : nullptr;
}
} // namespace orbane::xml
