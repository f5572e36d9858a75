#pragma once

// What a plug-in sent as a user's moves: begin / value / end triples, one per parameter.

#include "ClapHostSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace orbane::test
{
/** The values the events set, by parameter, expecting them to be begin / value / end triples of
    one parameter each, and each parameter once. */
inline std::map<clap_id, double> gestureValues (const std::vector<tools::OutputEvents::Recorded>& events)
{
    std::map<clap_id, double> values;
    EXPECT_EQ (events.size() % 3, 0u);
    for (size_t i = 0; i + 2 < events.size(); i += 3)
    {
        const auto& b = events[i];
        const auto& v = events[i + 1];
        const auto& e = events[i + 2];
        EXPECT_EQ (b.type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
        EXPECT_EQ (v.type, CLAP_EVENT_PARAM_VALUE);
        EXPECT_EQ (e.type, CLAP_EVENT_PARAM_GESTURE_END);
        EXPECT_EQ (v.id, b.id);
        EXPECT_EQ (e.id, b.id);
        EXPECT_EQ (values.count (v.id), 0u) << "parameter " << v.id << " set twice";
        values[v.id] = v.value;
    }
    return values;
}
} // namespace orbane::test
