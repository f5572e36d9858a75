// The chunks and the transport as a CLAP host sees them: automation takes effect at the same
// sample whatever the host's block size, and a render that starts from a stopped transport does
// not depend on what played before.

#include "TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace orbane::test;

namespace
{
constexpr uint32_t kChunk = 64;

std::vector<float> noise (size_t n, unsigned seed)
{
    std::vector<float> x (n);
    uint32_t s = seed * 2654435761u + 1u;
    float lp = 0.0f;
    for (auto& v : x)
    {
        s = s * 1664525u + 1013904223u;
        const float white = ((float) (s >> 8) / 16777216.0f - 0.5f) * 0.5f;
        lp = 0.9f * lp + white; // tilted, so the correction has work to do
        v = 0.3f * lp;
    }
    return x;
}

struct Stereo
{
    std::vector<float> l, r;
    size_t size() const { return l.size(); }
};

Stereo programme (size_t n, unsigned seed) { return { noise (n, seed), noise (n, seed + 100) }; }

bool sameBits (const Stereo& a, const Stereo& b)
{
    return a.size() == b.size() && std::memcmp (a.l.data(), b.l.data(), a.size() * sizeof (float)) == 0
        && std::memcmp (a.r.data(), b.r.data(), a.size() * sizeof (float)) == 0;
}

size_t firstDifference (const Stereo& a, const Stereo& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp (&a.l[i], &b.l[i], sizeof (float)) != 0 || std::memcmp (&a.r[i], &b.r[i], sizeof (float)) != 0)
            return i;
    return a.size();
}

struct Change
{
    uint32_t at;
    const char* id;
    double normalised;
};

/** Processes `in` through `host` in blocks of `block`, each change delivered in the block that
    holds its sample, at its offset there. */
Stereo render (Host& host, const Stereo& in, uint32_t block, const std::vector<Change>& changes = {})
{
    Stereo out = in;
    size_t next = 0;
    for (uint32_t pos = 0; pos < (uint32_t) in.size();)
    {
        const uint32_t n = std::min<uint32_t> (block, (uint32_t) in.size() - pos);
        InputEvents events;
        for (; next < changes.size() && changes[next].at < pos + n; ++next)
            events.add (changes[next].at - pos, idOf (changes[next].id), changes[next].normalised);
        EXPECT_EQ (host.process (out.l.data() + pos, out.r.data() + pos, n, &events), CLAP_PROCESS_CONTINUE);
        pos += n;
    }
    return out;
}

clap_event_transport transportPlaying (bool playing)
{
    clap_event_transport t {};
    t.header.size = sizeof (t);
    t.header.type = CLAP_EVENT_TRANSPORT;
    t.flags = CLAP_TRANSPORT_HAS_SECONDS_TIMELINE | (playing ? CLAP_TRANSPORT_IS_PLAYING : 0u);
    return t;
}
} // namespace

// Automation moves the threshold, tilt, attack and Gain Match at samples that lie inside chunks;
// whatever the block size, each change takes effect at the first chunk from its sample: the
// outputs are bit-identical, equal to the render without the changes up to the first change's
// chunk and not after it.
TEST (ClapChunks, AutomationTakesEffectAtTheSameChunkWhateverTheBlockSize)
{
    const auto in = programme (30000, 7);
    const std::vector<Change> changes {
        { 3001, "threshold", 0.15 }, { 5000, "gain_match", 1.0 }, { 9100, "tilt", 0.8 },
        { 14000, "attack", 0.05 },  { 20031, "gain_match", 0.0 },
    };
    const uint32_t firstChunk = (changes[0].at + kChunk - 1) / kChunk * kChunk;

    for (const double linphase : { 0.0, 1.0 })
    {
        SCOPED_TRACE (linphase > 0.5 ? "linear phase" : "minimum phase");
        auto renderAt = [&] (uint32_t block, const std::vector<Change>& c) {
            Host host;
            host.set (idOf ("linphase"), linphase);
            EXPECT_TRUE (host.activate (48000.0, 4096));
            return render (host, in, block, c);
        };

        const auto reference = renderAt (64, changes);
        const auto unchanged = renderAt (64, {});
        // Minimum phase hears the new threshold in the chunk's gains or, through the update that
        // follows the chunk, in the next one's; linear phase from its next hop.
        const size_t changedFrom = firstDifference (reference, unchanged);
        EXPECT_GE (changedFrom, (size_t) firstChunk);
        EXPECT_LT (changedFrom, linphase > 0.5 ? in.size() : (size_t) (firstChunk + 2 * kChunk));

        for (uint32_t block : { 1u, 7u, 63u, 65u, 511u, 512u, 4096u })
            EXPECT_TRUE (sameBits (renderAt (block, changes), reference)) << "block " << block;
    }
}

// Two renders of the same input through one instance, after different earlier playback (other
// material, other block sizes, Gain Match gliding), each started from a stopped transport, are
// bit-identical; without a transport from the host they are not, so the comparison sees what
// the start does. A transport that keeps playing (a loop wrap, a locate) resets nothing: the
// output is that of a host without a transport.
TEST (ClapTransport, RendersStartedFromStoppedDoNotDependOnEarlierPlayback)
{
    const auto take = programme (24000, 11);
    for (const double linphase : { 0.0, 1.0 })
    {
        SCOPED_TRACE (linphase > 0.5 ? "linear phase" : "minimum phase");
        auto twoRenders = [&] (bool withTransport) {
            Host host;
            host.set (idOf ("linphase"), linphase);
            host.set (idOf ("gain_match"), 1.0);
            host.set (idOf ("threshold"), 0.1);
            EXPECT_TRUE (host.activate (48000.0, 1024));
            const auto playing = transportPlaying (true), stopped = transportPlaying (false);
            auto follow = [&] (const clap_event_transport& t) { host.transport = withTransport ? &t : nullptr; };

            std::vector<Stereo> renders;
            for (unsigned earlier : { 1u, 2u })
            {
                follow (playing);
                render (host, programme (earlier == 1 ? 30000 : 17000, 20 + earlier), earlier == 1 ? 512 : 333);
                follow (stopped);
                render (host, programme (2048, 30 + earlier), 256);
                follow (playing);
                renders.push_back (render (host, take, earlier == 1 ? 1024 : 100));
            }
            return renders;
        };

        const auto transport = twoRenders (true);
        EXPECT_TRUE (sameBits (transport[0], transport[1]));
        const auto none = twoRenders (false);
        EXPECT_FALSE (sameBits (none[0], none[1]));

        // Playing throughout: no start, no reset.
        Host a, b;
        for (Host* h : { &a, &b })
        {
            h->set (idOf ("linphase"), linphase);
            ASSERT_TRUE (h->activate (48000.0, 1024));
        }
        const auto playing = transportPlaying (true);
        a.transport = &playing;
        render (a, programme (5000, 40), 512);
        render (b, programme (5000, 40), 512);
        EXPECT_TRUE (sameBits (render (a, take, 512), render (b, take, 512)));
    }
}
