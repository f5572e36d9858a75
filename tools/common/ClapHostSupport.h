#pragma once

// What every CLAP host of ours hands a plug-in besides audio: the event lists of process() and
// flush(), and the byte streams of state save and load. orbane-render and the test host both
// use these.
//
// Each object hands out a CLAP interface whose ctx points back at it; the interface is rebuilt
// whenever it is asked for, so copies and moved-into containers stay correct.

#include "ClapAbi.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orbane::tools
{
/** Parameter-value events for process() or flush(), kept sorted by time as hosts must. */
class InputEvents
{
public:
    /** Adds a value change at sample `time` of the block; after any already at that time. */
    void add (uint32_t time, clap_id id, double value)
    {
        clap_event_param_value ev {};
        ev.header.size = sizeof (ev);
        ev.header.time = time;
        ev.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
        ev.header.type = CLAP_EVENT_PARAM_VALUE;
        ev.header.flags = 0;
        ev.param_id = id;
        ev.cookie = nullptr;
        ev.note_id = -1;
        ev.port_index = -1;
        ev.channel = -1;
        ev.key = -1;
        ev.value = value;
        const auto at = std::upper_bound (events.begin(), events.end(), time,
                                          [] (uint32_t t, const clap_event_param_value& e) { return t < e.header.time; });
        events.insert (at, ev);
    }

    void clear() { events.clear(); }
    bool empty() const { return events.empty(); }
    size_t size() const { return events.size(); }

    /** The list to hand the plug-in; valid while this object lives and is not moved. */
    const clap_input_events* list() const
    {
        ifc = { const_cast<InputEvents*> (this), &InputEvents::count, &InputEvents::get };
        return &ifc;
    }

private:
    static uint32_t count (const clap_input_events* l) { return (uint32_t) static_cast<const InputEvents*> (l->ctx)->events.size(); }

    static const clap_event_header* get (const clap_input_events* l, uint32_t index)
    {
        const auto& ev = static_cast<const InputEvents*> (l->ctx)->events;
        return index < ev.size() ? &ev[index].header : nullptr;
    }

    std::vector<clap_event_param_value> events;
    mutable clap_input_events ifc {};
};

/** Accepts every event the plug-in sends and keeps its parameter values and gestures, in order. */
class OutputEvents
{
public:
    struct Recorded
    {
        uint16_t type; // CLAP_EVENT_PARAM_VALUE, _GESTURE_BEGIN or _GESTURE_END
        clap_id id;
        double value;  // 0 for gestures
    };
    std::vector<Recorded> events;

    /** The list to hand the plug-in; valid while this object lives and is not moved. */
    const clap_output_events* list()
    {
        ifc = { this, &OutputEvents::tryPush };
        return &ifc;
    }

private:
    static bool tryPush (const clap_output_events* l, const clap_event_header* h)
    {
        auto& self = *static_cast<OutputEvents*> (l->ctx);
        if (h->type == CLAP_EVENT_PARAM_VALUE)
        {
            const auto* e = reinterpret_cast<const clap_event_param_value*> (h);
            self.events.push_back ({ h->type, e->param_id, e->value });
        }
        else if (h->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || h->type == CLAP_EVENT_PARAM_GESTURE_END)
        {
            const auto* e = reinterpret_cast<const clap_event_param_gesture*> (h);
            self.events.push_back ({ h->type, e->param_id, 0.0 });
        }
        return true;
    }

    clap_output_events ifc {};
};

/** Serves bytes to the plug-in's state load. A failing stream reports an error on every read. */
class MemoryReadStream
{
public:
    explicit MemoryReadStream (const std::vector<char>& source, bool failing = false) : bytes (source), fail (failing) {}

    MemoryReadStream (const MemoryReadStream&) = delete;
    MemoryReadStream& operator= (const MemoryReadStream&) = delete;

    const clap_istream* stream()
    {
        ifc = { this, &MemoryReadStream::read };
        return &ifc;
    }

private:
    static int64_t read (const clap_istream* s, void* buffer, uint64_t size)
    {
        auto& self = *static_cast<MemoryReadStream*> (s->ctx);
        if (self.fail)
            return -1;
        const size_t n = (size_t) std::min<uint64_t> (size, self.bytes.size() - self.pos);
        if (n > 0)
            std::memcpy (buffer, self.bytes.data() + self.pos, n);
        self.pos += n;
        return (int64_t) n;
    }

    const std::vector<char>& bytes;
    size_t pos = 0;
    bool fail;
    clap_istream ifc {};
};

/** Collects what the plug-in's state save writes. */
class MemoryWriteStream
{
public:
    MemoryWriteStream() = default;
    MemoryWriteStream (const MemoryWriteStream&) = delete;
    MemoryWriteStream& operator= (const MemoryWriteStream&) = delete;

    const clap_ostream* stream()
    {
        ifc = { this, &MemoryWriteStream::write };
        return &ifc;
    }

    std::vector<char> bytes;

private:
    static int64_t write (const clap_ostream* s, const void* buffer, uint64_t size)
    {
        auto& self = *static_cast<MemoryWriteStream*> (s->ctx);
        const auto* p = static_cast<const char*> (buffer);
        self.bytes.insert (self.bytes.end(), p, p + size);
        return (int64_t) size;
    }

    clap_ostream ifc {};
};
} // namespace orbane::tools
