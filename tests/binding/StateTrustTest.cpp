// What a host relies on when it restores a project: a load is announced by one rescan and
// echoes nothing, anything that is not an Orbane state is refused and changes nothing, no state
// can hang or crash the host, and blocks longer than announced fail loudly.

#include "Deadline.h"
#include "StateBlob.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace orbane::test;

namespace
{
// Drives state loading through a test host and judges each load by comparing snapshots taken
// before and after it. One helper reads all parameter values, another builds a state blob that
// differs from a fresh instance, and the tests feed that blob, hand-made blocks or seeded
// mutations of it to the plug-in. A refused load must leave both the values and the saved blob as
// they were. The mutation test keeps one active instance through the whole run and processes audio
// between loads, so an accepted state becomes the starting point of the next case.
std::vector<double> allValues (const Host& host)
{
    std::vector<double> v;
    for (const auto& id : parameterIds())
        v.push_back (host.value (idOf (id)));
    return v;
}

/** A saved state with every parameter away from its default. */
std::vector<char> nonDefaultState()
{
    Host a;
    // The index is used both for parameterIds() and for get_info, so the two must run over the
    // same number of parameters.
    for (size_t i = 0; i < parameterIds().size(); ++i)
    {
        clap_param_info info {};
        a.params->get_info (a.plugin, (uint32_t) i, &info);
        const bool stepped = (info.flags & CLAP_PARAM_IS_STEPPED) != 0;
        // A stepped value is mirrored, 0 becoming 1. Others move by an offset that grows with the
        // index and wraps at 1: index 10 with default 0.5 gives 0.5 + 0.41 + 0.13 = 1.04, so 0.04.
        a.set (info.id, stepped ? 1.0 - info.default_value : std::fmod (info.default_value + 0.41 + 0.013 * (double) i, 1.0));
    }
    return a.save();
}

// Well-formed nesting with no content: depth 2 gives <n><n></n></n>, so a refusal can't be blamed
// on unbalanced tags.
std::string nested (int depth)
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<n>";
    for (int i = 0; i < depth; ++i)
        s += "</n>";
    return s;
}
} // namespace

TEST (ClapStateTrust, LoadIsAnnouncedByOneRescanAndEchoesNothing)
{
    const auto blob = nonDefaultState();

    for (const bool active : { false, true })
    {
        // A fresh host per round, so the rescan count starts from zero.
        Host b;
        if (active)
        {
            ASSERT_TRUE (b.activate());
        }

        ASSERT_TRUE (b.load (blob));
        EXPECT_EQ (b.rescans, 1) << "active " << active;
        EXPECT_EQ (b.lastRescanFlags, (clap_param_rescan_flags) CLAP_PARAM_RESCAN_VALUES);
        EXPECT_EQ (b.flushRequests, 0);

        // Nothing about the load reaches the host as events, neither on flush nor in the next block.
        InputEvents none;
        OutputEvents out;
        b.flush (none, &out);
        // Audio can be processed only while active; the inactive round relies on the flush alone.
        if (active)
        {
            std::vector<float> l (64, 0.0f), r (64, 0.0f);
            b.process (l.data(), r.data(), 64, nullptr, &out);
        }
        EXPECT_TRUE (out.events.empty()) << out.events.size() << " events after the load";

        // What the host reads on its rescan is the loaded state.
        Host reference;
        // A second instance supplies the expected values, already rounded the way the plug-in
        // holds them.
        ASSERT_TRUE (reference.load (blob));
        EXPECT_EQ (allValues (b), allValues (reference));
        // Guards against an empty pass: if the blob held just the defaults, a load that did
        // nothing would satisfy the comparison above.
        EXPECT_NE (allValues (b), allValues (Host()));
    }

    // Loading the same state again changes nothing, and says so the same way.
    Host c;
    ASSERT_TRUE (c.load (blob));
    const auto values = allValues (c);
    ASSERT_TRUE (c.load (blob));
    EXPECT_EQ (allValues (c), values);
    // One rescan per load, even when the second one alters no value.
    EXPECT_EQ (c.rescans, 2);
}

TEST (ClapStateTrust, BlocksThatAreNotOurStateAreRefusedAndChangeNothing)
{
    // The fixed seed yields the same bytes on each run.
    std::mt19937 rng (99);
    std::vector<char> random (1 << 20);
    for (auto& c : random)
        c = (char) (rng() & 0xff);

    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // Except for the random bytes, the blocks go through blobOf, so magic and length are right and
    // the refusal has to come from the XML itself.
    const std::vector<std::pair<const char*, std::vector<char>>> blocks {
        { "1 MB of random bytes", random },
        { "XML that does not parse", blobOf (decl + "<PARAMETERS><PARAM") },
        { "another root element", blobOf (decl + "<PROGRAM><PARAM id=\"mix\" value=\"0.1\"/></PROGRAM>") },
        { "a processing instruction followed by text", blobOf (decl + "<a><?pi?>x</a>") },
        { "8800 nested elements", blobOf (decl + "<PARAMETERS>" + nested (8800) + "</PARAMETERS>") },
        { "2 MB stream", blobOf (decl + "<PARAMETERS x=\"" + std::string (2 << 20, 'x') + "\"/>") },
    };

    Host host;
    ASSERT_TRUE (host.activate());
    // Moves a value first, so that a refusal which reset the plug-in to its defaults would show up
    // in the comparisons.
    host.set (idOf ("threshold"), 0.3);
    const auto before = host.save();
    const auto values = allValues (host);

    for (const auto& [name, blob] : blocks)
    {
        // Starts as true so that the check below passes only if load really returned false.
        bool loaded = true;
        ASSERT_TRUE (finishesWithin (std::chrono::seconds (20), [&] { loaded = host.load (blob); })) << name << " did not return";
        EXPECT_FALSE (loaded) << name;
        EXPECT_EQ (allValues (host), values) << name;
        EXPECT_EQ (host.save(), before) << name;
    }
    // Counted over all blocks: a refused load must not announce anything to the host.
    EXPECT_EQ (host.rescans, 0);
}

// A project that a host saved after a state grown with foreign content reopens with every
// value: the content is dropped on load, so the next save is the plain state again (written
// back as it was read, each > of it would take four bytes and push the save past what loads).
TEST (ClapStateTrust, AStateGrownWithForeignContentSavesAsOneThatReloads)
{
    const auto plain = nonDefaultState();
    auto xml = xmlOf (plain);
    const auto root = xml.find ("<PARAMETERS") + std::strlen ("<PARAMETERS");
    xml.insert (root, " junk=\"" + std::string (300000, '>') + "\"");
    const auto param = xml.find ("<PARAM ");
    xml.insert (param, "<Extra a=\"" + std::string (300000, '>') + "\"><PARAM id=\"mix\" value=\"0\"/></Extra>");

    Host a;
    ASSERT_TRUE (a.load (blobOf (xml)));
    const auto values = allValues (a);
    Host reference;
    ASSERT_TRUE (reference.load (plain));
    EXPECT_EQ (values, allValues (reference));

    const auto saved = a.save();
    EXPECT_EQ (saved, plain);
    Host b;
    ASSERT_TRUE (b.load (saved));
    EXPECT_EQ (allValues (b), values);
}

TEST (ClapProcess, BlockLongerThanAnnouncedFailsWithSilence)
{
    Host host;
    ASSERT_TRUE (host.activate (48000.0, 256));
    // Non-zero input, so the zeros checked below prove that the whole buffer was overwritten,
    // beyond the 256 announced samples too.
    std::vector<float> l (1024, 0.5f), r (1024, -0.5f);
    EXPECT_EQ (host.process (l.data(), r.data(), 1024), (clap_process_status) CLAP_PROCESS_ERROR);
    for (size_t i = 0; i < l.size(); ++i)
        ASSERT_TRUE (l[i] == 0.0f && r[i] == 0.0f) << "sample " << i;

    // The announced size still works afterwards.
    std::fill (l.begin(), l.end(), 0.25f);
    EXPECT_EQ (host.process (l.data(), r.data(), 256), (clap_process_status) CLAP_PROCESS_CONTINUE);
}

//==============================================================================
namespace
{
// Mutations of a saved state, as a damaged or hostile project file would hold them.
class Mutator
{
public:
    explicit Mutator (std::uint32_t seed) : rng (seed) {}

    // Works on a copy, so damage does not pile up from call to call. The byte-level cases edit the
    // blob and may break its header; the text cases set rewrap, so blobOf writes a matching header
    // and the damage gets as far as the XML.
    std::vector<char> mutate (const std::vector<char>& original)
    {
        auto b = original;
        std::string text = xmlOf (b);
        bool rewrap = false;

        switch (pick (9))
        {
            case 0: // flipped bytes
                // One to eight flips; the XOR mask is 1 to 255, never 0, so a single flip always
                // alters its byte.
                for (int k = 1 + pick (8); --k >= 0;)
                    b[(size_t) pick ((int) b.size())] ^= (char) (1 + pick (255));
                break;
            case 1: // truncation
                b.resize ((size_t) pick ((int) b.size()));
                break;
            case 2: // extension
                for (int k = pick (4000); --k >= 0;)
                    b.push_back ((char) pick (256));
                break;
            case 3: // a duplicated range
            {
                // The length is limited by what follows the start: with 100 bytes and from = 90,
                // len is 0 to 10.
                const size_t from = (size_t) pick ((int) b.size()), len = (size_t) pick ((int) (b.size() - from) + 1);
                // Copied out first, because a vector must not insert a range of its own elements.
                const std::vector<char> range (b.begin() + (long) from, b.begin() + (long) (from + len));
                b.insert (b.begin() + pick ((int) b.size()), range.begin(), range.end());
                break;
            }
            case 4: // extreme numbers in place of values
            {
                static const char* const extremes[] = { "nan", "inf", "-inf", "1e308", "-1e308", "-0", "1e-45", "3.5e38", "NaN", "1e99999" };
                for (int k = 1 + pick (6); --k >= 0;)
                {
                    // Searches from a random offset for the next attribute; when none follows,
                    // this round is skipped.
                    const auto q = text.find ("=\"", (size_t) pick ((int) text.size()));
                    if (q == std::string::npos)
                        continue;
                    const auto e = text.find ('"', q + 2);
                    // Replaces just the text between the quotes: in mix="0.25", q is 3 and e is 9,
                    // so 9 - 3 - 2 = 4 characters go.
                    text.replace (q + 2, e - q - 2, extremes[pick (10)]);
                }
                rewrap = true;
                break;
            }
            case 5: // deep nesting
            {
                static const int depths[] = { 3, 15, 40, 9000 };
                const auto at = text.find ("<PARAM ");
                text.insert (at == std::string::npos ? 0 : at, nested (depths[pick (4)]));
                rewrap = true;
                break;
            }
            case 6: // a huge attribute
            {
                const auto at = text.find ("<Zantrel");
                // The search string is 8 characters long, so the attribute lands right after the
                // element name.
                if (at != std::string::npos)
                    text.insert (at + 8, " huge=\"" + std::string ((size_t) (1000 + pick (2 << 20)), 'z') + "\"");
                rewrap = true;
                break;
            }
            case 7: // constructs we never write, anywhere
            {
                static const char* const constructs[] = { "<?pi?>", "<!-- c -->", "<![CDATA[x]]>", "<!DOCTYPE a>", "&e;", "<?pi?>x" };
                text.insert ((size_t) pick ((int) text.size() + 1), constructs[pick (6)]);
                rewrap = true;
                break;
            }
            default: // random bytes
                b.assign ((size_t) pick (20000), 0);
                for (auto& c : b)
                    c = (char) pick (256);
                break;
        }

        return rewrap ? blobOf (text) : b;
    }

private:
    // Gives 0 to n - 1; the guard avoids a modulo by zero for empty ranges.
    int pick (int n) { return n <= 0 ? 0 : (int) (rng() % (std::uint32_t) n); }

    std::mt19937 rng;
};

// Checks attribute values from the Zantrel element to the end of the XML, and fails if that
// element is absent. Text that is not a number reads as 0 and passes, while nan, inf or an
// overflowing 1e99999 does not.
bool depthsAreFinite (const std::vector<char>& blob)
{
    const auto xml = xmlOf (blob);
    const auto start = xml.find ("<Zantrel");
    if (start == std::string::npos)
        return false;
    for (auto q = xml.find ("=\"", start); q != std::string::npos; q = xml.find ("=\"", q + 2))
        if (! std::isfinite (std::strtod (xml.c_str() + q + 2, nullptr)))
            return false;
    return true;
}
} // namespace

TEST (ClapStateFuzz, MutatedStatesLoadCleanlyOrAreRefusedWithoutChange)
{
    // ORBANE_STATE_FUZZ_CASES runs a longer campaign by hand; the suite runs a fixed, seeded set.
    const char* env = std::getenv ("ORBANE_STATE_FUZZ_CASES");
    // Text that is not a number reads as 0 and is raised to one case.
    const int cases = env != nullptr ? std::max (1, std::atoi (env)) : 1500;
    // ORBANE_STATE_FUZZ_FROM=K replays a campaign from case K on (the cases before it are only generated).
    const char* from = std::getenv ("ORBANE_STATE_FUZZ_FROM");
    const int first = from != nullptr ? std::max (0, std::atoi (from)) : 0;

    const auto original = nonDefaultState();
    Mutator mutator (20261216);

    Host running;
    ASSERT_TRUE (running.activate (48000.0, 256));
    std::vector<float> l (256), r (256);

    // Atomic because it is read for the failure message even when the run has not returned in
    // time.
    std::atomic<int> current { -1 };
    // The limit grows with long campaigns: 1500 cases get 240 seconds, 20000 get 500.
    const bool finished = finishesWithin (std::chrono::seconds (std::max (240, cases / 40)), [&] {
        for (int i = 0; i < cases; ++i)
        {
            current = i;
            // Must come before the skip: each mutation advances the shared generator, so case K is
            // the same blob whether or not earlier ones were loaded.
            const auto blob = mutator.mutate (original);
            if (i < first)
                continue;
            // Taken anew for each case, since an accepted load changes what a later refusal must
            // preserve.
            const auto before = running.save();
            const auto valuesBefore = allValues (running);

            if (running.load (blob))
            {
                // An ASSERT in here leaves only the lambda, which ends the campaign at the first
                // failing case.
                for (const double v : allValues (running))
                    ASSERT_TRUE (std::isfinite (v) && v >= 0.0 && v <= 1.0) << "case " << i;
                ASSERT_TRUE (depthsAreFinite (running.save())) << "case " << i;
            }
            else
            {
                ASSERT_EQ (running.save(), before) << "case " << i;
                ASSERT_EQ (allValues (running), valuesBefore) << "case " << i;
            }

            for (size_t k = 0; k < l.size(); ++k)
                l[k] = r[k] = 0.25f * std::sin (0.01f * (float) (k + 256 * (size_t) i));
            running.process (l.data(), r.data(), 256);
            for (size_t k = 0; k < l.size(); ++k)
                ASSERT_TRUE (std::isfinite (l[k]) && std::isfinite (r[k])) << "case " << i;

            // Every so often, into a fresh instance before activation as well.
            if (i % 50 == 0)
            {
                Host fresh;
                const auto freshBefore = fresh.save();
                if (! fresh.load (blob))
                {
                    ASSERT_EQ (fresh.save(), freshBefore) << "case " << i;
                }
                // Activation must succeed whether the blob was accepted or refused.
                ASSERT_TRUE (fresh.activate());
                fresh.process (l.data(), r.data(), 256);
            }
        }
    });
    EXPECT_TRUE (finished) << "case " << current.load() << " did not return";
}
