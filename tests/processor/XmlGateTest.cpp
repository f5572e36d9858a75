// The gate in front of the XML parser, and the state loads that go through it: what passes, what
// is refused, and that a refused state changes nothing.

#include <gtest/gtest.h>

#include "Deadline.h"
#include "PluginProcessor.h"
#include "ProcessorHarness.h"
#include "processor/XmlGate.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using orbane::xml::isPlainXml;
using orbane::xml::Limits;

// A plain char pointer, so a string built on it must first turn it into a std::string; adding a
// literal to it directly would not compile.
const char* const kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Gives depth opening tags followed by as many closing tags, seven bytes per level, so nested (2)
// is "<e><e></e></e>". The outermost element counts as level one, and a depth of zero gives an
// empty string.
std::string nested (int depth)
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<e>";
    for (int i = 0; i < depth; ++i)
        s += "</e>";
    return s;
}

/** A state block in the framework's wrapping around the given text. */
std::vector<char> blockOf (const std::string& text, std::int64_t declaredLength = -1)
{
    // Layout: four bytes of magic number, four of length, the text, then one terminating byte that
    // stays zero from this fill.
    std::vector<char> b (8 + text.size() + 1, 0);
    const std::uint32_t magic = 0x21324356;
    // Any declaredLength from zero up replaces the true length, so a block can lie about its size;
    // only a negative one means "use the text's own". Zero therefore really is written as zero,
    // and 0x80000000 passes as a positive 64-bit value but has the sign bit set once it is stored
    // in 32 bits.
    const auto length = (std::uint32_t) (declaredLength >= 0 ? declaredLength : (std::int64_t) text.size());
    // Both fields are written lowest byte first whatever the host's byte order, so the magic
    // number begins with 0x56 and reads "VC2!" in memory.
    for (int i = 0; i < 4; ++i)
    {
        b[(size_t) i] = (char) ((magic >> (8 * i)) & 0xff);
        b[(size_t) (4 + i)] = (char) ((length >> (8 * i)) & 0xff);
    }
    std::memcpy (b.data() + 8, text.data(), text.size());
    return b;
}

struct GateCase
{
    // Printed when a check fails, since every row runs through the same assertion.
    const char* name;
    std::string text;
    bool passes;
};

TEST (XmlGate, LetsPlainXmlThroughAndRefusesEverythingElse)
{
    const std::string d = kDecl;
    const std::vector<GateCase> cases {
        { "state shape", d + "<PARAMETERS><PARAM id=\"mix\" value=\"0.5\"/><Zantrel a0=\"0.0\"/></PARAMETERS>", true },
        { "no declaration", "<PROPERTIES><VALUE name=\"uiScale\" val=\"1.0\"/></PROPERTIES>", true },
        { "text and character references", d + "<a>x &amp; &lt;y&gt; &#65;<b c=\"&quot;\"/>tail</a>", true },
        { "whitespace after the root", d + "<a/>\n\n", true },
        { "nesting at the limit", nested (16), true },
        { "nesting past the limit", nested (17), false },
        { "processing instruction in content", d + "<a><?pi?>x</a>", false },
        { "processing instruction before the root", d + "<?pi?><a/>", false },
        { "processing instruction after the root", d + "<a/><?pi?>", false },
        { "comment", d + "<a><!-- c --></a>", false },
        { "cdata", d + "<a><![CDATA[x]]></a>", false },
        { "doctype", d + "<!DOCTYPE a><a/>", false },
        { "entity declarations", d + "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", false },
        { "undeclared entity", d + "<a>&e;</a>", false },
        { "text after the root", d + "<a/>x", false },
        { "second root", d + "<a/><b/>", false },
        { "unclosed element", d + "<a><b></a>", false },
        { "unterminated attribute", d + "<a b=\"x/>", false },
        { "declaration not at the start", " " + d + "<a/>", false },
        { "text only", "hello", false },
        { "empty", "", false },
        { "invalid UTF-8", d + "<a>\xff\xfe</a>", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isPlainXml (c.text.data(), c.text.size()), c.passes) << c.name;

    // The size limit applies before anything is read.
    const std::string big = "<a>" + std::string (2000, 'x') + "</a>";
    // The text is 2007 bytes long, between the two size limits, and one level deep, so only the
    // size limit can explain the different answers.
    EXPECT_TRUE (isPlainXml (big.data(), big.size(), Limits { 4096, 16 }));
    EXPECT_FALSE (isPlainXml (big.data(), big.size(), Limits { 1024, 16 }));
}

TEST (XmlGate, DeepNestingIsRefusedWithoutRecursion)
{
    // Far deeper than any stack would survive with one frame per level.
    const std::string deep = nested (200000);
    EXPECT_FALSE (isPlainXml (deep.data(), deep.size()));
    // The refusal above could come from stopping early. With both limits raised above these 1.4
    // million bytes and 200000 levels, the gate has to walk the whole text, at exactly the
    // permitted depth, and still return.
    EXPECT_TRUE (isPlainXml (deep.data(), deep.size(), Limits { 1u << 22, 200000 }));
}

//==============================================================================
struct Fixture
{
    // Must stay declared before the processor: members are built in order and destroyed in
    // reverse, so JUCE is running for the processor's whole life.
    juce::ScopedJuceInitialiser_GUI juce;
    OrbaneAudioProcessor proc;

    // Returns a copy of the bytes, which outlives the local memory block and can be compared with
    // a later save.
    std::vector<char> save()
    {
        juce::MemoryBlock m;
        proc.getStateInformation (m);
        const auto* p = static_cast<const char*> (m.getData());
        return { p, p + m.getSize() };
    }
};

TEST (StateGate, RefusedBlocksChangeNothing)
{
    Fixture f;
    orbane::test::setParam (f.proc, "threshold", -41.0f);
    orbane::test::setParam (f.proc, "bands", 64.0f);
    ASSERT_TRUE (orbane::test::loadDepths (f.proc, [] (size_t j) { return j == 3 ? 0.25f : 0.0f; }, [] (size_t) { return 0.0f; }));
    // The complete saved block is the reference, so a change to anything that gets saved shows up,
    // not just to the values set above.
    const auto before = f.save();

    std::vector<char> random (1 << 20);
    // A fixed seed gives the same bytes on every run, so a failure can be repeated. The arithmetic
    // wraps at 32 bits, and the top byte is used because the low bits of such a generator repeat
    // after short cycles. The first step leaves 87628868, whose top byte is 5.
    std::uint32_t x = 12345;
    for (auto& c : random)
    {
        x = x * 1664525u + 1013904223u;
        c = (char) (x >> 24);
    }

    const std::string d = kDecl;
    // The rows go from damaged wrapping to sound wrapping around unwanted text. The second random
    // block gets only its first four bytes replaced, so its length field is random too. The deep
    // and the oversized rows are well-formed XML under the right root name.
    const std::vector<std::pair<const char*, std::vector<char>>> blocks {
        { "random bytes", random },
        { "random bytes behind the magic number", [&] { auto b = random; std::memcpy (b.data(), "VC2!", 4); return b; }() },
        { "text that is not XML", blockOf ("hello") },
        { "another root", blockOf (d + "<OTHER><PARAM id=\"mix\" value=\"0.5\"/></OTHER>") },
        { "processing instruction in content", blockOf (d + "<a><?pi?>x</a>") },
        { "state with a processing instruction", blockOf (d + "<PARAMETERS><?pi?>x<PARAM id=\"mix\" value=\"0.5\"/></PARAMETERS>") },
        { "8800 nested elements", blockOf (d + "<PARAMETERS>" + nested (8800) + "</PARAMETERS>") },
        { "larger than any state", blockOf (d + "<PARAMETERS a=\"" + std::string (1100000, 'x') + "\"/>") },
        { "zero length field", blockOf (d + "<PARAMETERS/>", 0) },
        { "negative length field", blockOf (d + "<PARAMETERS/>", 0x80000000ll) },
    };

    for (const auto& [name, block] : blocks)
    {
        // Starts as the wrong answer, so the check below passes only if the call really ran and
        // returned false.
        bool accepted = true;
        // An assertion rather than an expectation: after a timeout the test ends here instead of
        // going on to use the processor.
        ASSERT_TRUE (orbane::test::finishesWithin (std::chrono::seconds (20), [&] {
            accepted = f.proc.restoreState (block.data(), (int) block.size());
        })) << name << " did not return";
        EXPECT_FALSE (accepted) << name;
        // Checked after every block on the same processor, so the first name reported is the block
        // that did the damage; the later ones then fail as well.
        EXPECT_EQ (f.save(), before) << name;
    }
}

TEST (StateGate, BlocksOfEveryShapeWeHaveWrittenStillLoad)
{
    Fixture source;
    orbane::test::setParam (source.proc, "mix", 0.25f);
    orbane::test::setParam (source.proc, "threshold", -33.0f);
    ASSERT_TRUE (orbane::test::loadDepths (source.proc, [] (size_t) { return 0.0f; }, [] (size_t j) { return j == 7 ? -0.5f : 0.0f; }));
    const auto saved = source.save();
    // Takes off the eight header bytes and the terminating byte, the reverse of what blockOf adds,
    // so the text can be edited and wrapped again.
    const std::string text (saved.data() + 8, saved.size() - 9);

    // Earlier versions kept every loaded depth element and added a new one on each save; the
    // first one counts.
    std::string twoDepths = text;
    // Inserting before the last closing tag makes the new element the root's final child, behind
    // the saved one. Its 0.75 differs from the saved -0.5, so the value loaded shows which element
    // was used.
    const auto close = twoDepths.rfind ("</PARAMETERS>");
    twoDepths.insert (close, "<Zantrel b7=\"0.75\"/>");

    // A length that claims 100 bytes more than the block holds must still load, unlike the zero
    // and negative lengths refused in the test above.
    const std::vector<std::pair<const char*, std::vector<char>>> blocks {
        { "as saved", saved },
        { "length field past the end", blockOf (text, (std::int64_t) text.size() + 100) },
        { "several depth elements", blockOf (twoDepths) },
    };

    for (const auto& [name, block] : blocks)
    {
        // A new processor for each block, so values restored from one cannot make the next one
        // pass.
        Fixture f;
        EXPECT_TRUE (f.proc.restoreState (block.data(), (int) block.size())) << name;
        EXPECT_FLOAT_EQ (f.proc.parameters.getRawParameterValue ("mix")->load(), 0.25f) << name;
        EXPECT_FLOAT_EQ (f.proc.parameters.getRawParameterValue ("threshold")->load(), -33.0f) << name;
        EXPECT_FLOAT_EQ (f.proc.balancer().depthB[7].load(), -0.5f) << name;
    }
}
} // namespace

namespace
{
/** Keeps <r>, its <k> children and their attributes named k*; counts what it is asked. */
struct CountingRules final : orbane::xml::KeepRules
{
    size_t elementQuestions = 0, attributeQuestions = 0;

    // A null parent means the question is about the root. Below it a k is kept only directly under
    // an r, so one inside another k would be dropped.
    bool keepElement (const juce::XmlElement* parent, const char* tag) override
    {
        ++elementQuestions;
        return parent == nullptr ? std::strcmp (tag, "r") == 0 : (parent->hasTagName ("r") && std::strcmp (tag, "k") == 0);
    }
    // Counts before deciding, so refused attributes are included. The value is a reference, and
    // what is written to it ends up in the tree: "v" becomes "V".
    bool keepAttribute (const juce::XmlElement&, const char* name, juce::String& value) override
    {
        ++attributeQuestions;
        if (name[0] != 'k')
            return false;
        value = value.toUpperCase();
        return true;
    }
    // Relies on the element's attributes having been read already. The name kdrop starts with k,
    // so keepAttribute lets it through and it can be found here.
    bool acceptElement (const juce::XmlElement*, const juce::XmlElement& element) override
    {
        return ! element.hasAttribute ("kdrop");
    }
};

/** n attributes with distinct names (the prefix, then the index in base 36), empty values. */
std::string attributes (const char* prefix, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
    {
        s += std::string (" ") + prefix;
        // Writes the lowest digit first and tests only after writing, so index 0 still gets a
        // digit: 0 gives "0", 35 gives "z" and 36 gives "01". Names must differ because XML
        // forbids repeating an attribute within an element.
        for (int v = i;; v /= 36)
        {
            s += "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36];
            if (v < 36)
                break;
        }
        s += "=\"\"";
    }
    return s;
}
} // namespace

// The filtered read looks at every attribute once, asks nothing about what lies inside an
// element it dropped, and builds only what it keeps; the gate's refusals still hold.
TEST (XmlGate, AFilteredReadLooksAtEachAttributeOnceAndKeepsOnlyWhatItIsTold)
{
    const std::string text = std::string (kDecl) + "<r" + attributes ("x", 100000) + ">" + "<k k0=\"v\" k1=\"v\" k2=\"v\""
                           + attributes ("y", 5000) + "><deep" + attributes ("x", 3000) + "/></k>" + "<k kdrop=\"v\"/>"
                           + "<u" + attributes ("x", 5000) + "><k k=\"1\"/></u>" + "text</r>";
    // Guards the test's own input: the short names keep well over 100000 attributes under one
    // mebibyte.
    ASSERT_LT (text.size(), (size_t) 1 << 20);
    const auto block = blockOf (text);

    CountingRules rules;
    orbane::xml::ReadWork work;
    const auto xml = orbane::xml::parseStateBlock (block.data(), block.size(), rules, {}, &work);
    ASSERT_NE (xml, nullptr);

    // Asked: the root's 100000, the first k's 5003, the dropped k's one; never the 3000 under
    // <deep> nor the 5001 under <u>, which are dropped whole.
    EXPECT_EQ (rules.attributeQuestions, (size_t) 105004);
    // The reader's own count has to match the rules' count, so no attribute was read without being
    // asked about, or asked about twice.
    EXPECT_EQ (work.attributesRead, (size_t) 105004);
    EXPECT_EQ (rules.elementQuestions, 5u); // r, k, deep, k, u
    EXPECT_EQ (work.elementsRead, 6u); // and the k inside u
    // The root and the first k. The second k passes keepElement but is turned down by
    // acceptElement.
    EXPECT_EQ (work.elementsKept, 2u);
    // The first k's three plus kdrop, which counts as kept although its element is then dropped.
    EXPECT_EQ (work.attributesKept, 4u);

    EXPECT_EQ (xml->getNumAttributes(), 0);
    // JUCE holds text as child nodes too, so a count of one also shows that the root's trailing
    // text was left out.
    ASSERT_EQ (xml->getNumChildElements(), 1);
    const auto* k = xml->getChildElement (0);
    EXPECT_TRUE (k->hasTagName ("k"));
    EXPECT_EQ (k->getNumAttributes(), 3);
    EXPECT_EQ (k->getStringAttribute ("k2"), "V") << "the rules' rewrite of a value";
    EXPECT_EQ (k->getNumChildElements(), 0);

    // Whatever the rules keep, the gate refuses what it always refused.
    for (const char* bad : { "<r><!-- c --></r>", "<r><?pi x?></r>", "<r><![CDATA[x]]></r>", "<r>", "<r/><r/>" })
    {
        // Each of these texts begins with a root the rules keep, so a null result means that no
        // partly built tree is handed back.
        CountingRules r;
        const auto b = blockOf (std::string (kDecl) + bad);
        EXPECT_EQ (orbane::xml::parseStateBlock (b.data(), b.size(), r), nullptr) << bad;
    }
    // A root the rules do not keep gives nothing.
    CountingRules r;
    // Well-formed, and its attribute name would be kept, so the null comes from keepElement's
    // answer about the root.
    const auto other = blockOf (std::string (kDecl) + "<other k=\"1\"/>");
    EXPECT_EQ (orbane::xml::parseStateBlock (other.data(), other.size(), r), nullptr);
}
