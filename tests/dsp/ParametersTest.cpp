// The table of parameters, the typed view the core reads them through and the plain value
// store that runs the core without a host.

#include "dsp/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

namespace
{
/** Every named member of a view, with the id it must read, in the order the view declares them. */
std::vector<std::pair<std::string, const std::atomic<float>*>> namedMembers (const orbane::ParameterView& v)
{
#define ORBANE_MEMBER(name) { #name, &v.name }
    return {
        ORBANE_MEMBER (bypass),       ORBANE_MEMBER (null),        ORBANE_MEMBER (linphase),          ORBANE_MEMBER (threshold),
        ORBANE_MEMBER (knee),         ORBANE_MEMBER (attack),      ORBANE_MEMBER (release),           ORBANE_MEMBER (coeff_smooth),
        ORBANE_MEMBER (bands),        ORBANE_MEMBER (mix),         ORBANE_MEMBER (range),             ORBANE_MEMBER (stereo_link),
        ORBANE_MEMBER (clamp),        ORBANE_MEMBER (target_trim), ORBANE_MEMBER (tilt),              ORBANE_MEMBER (tilt_bright),
        ORBANE_MEMBER (transient),    ORBANE_MEMBER (transient_release), ORBANE_MEMBER (fftsize),     ORBANE_MEMBER (hpf_freq),
        ORBANE_MEMBER (lpf_freq),     ORBANE_MEMBER (window_taper), ORBANE_MEMBER (ls_freq),          ORBANE_MEMBER (ls_gain),
        ORBANE_MEMBER (hs_freq),      ORBANE_MEMBER (hs_gain),     ORBANE_MEMBER (lm_freq),           ORBANE_MEMBER (lm_gain),
        ORBANE_MEMBER (lm_q),         ORBANE_MEMBER (curve_amount), ORBANE_MEMBER (gain_match),
    };
#undef ORBANE_MEMBER
}
} // namespace

// Each named member of the view reads the value of the parameter whose id is its name: with a
// distinct number in every slot of the store, every member sees its own.
TEST (ParameterView, NamedMembersReadTheirOwnParameter)
{
    orbane::ParameterValues values;
    for (int i = 0; i < orbane::kNumParameters; ++i)
        values.set (i, 1000.0f + (float) i);

    const auto view = values.view();
    const auto members = namedMembers (view);
    ASSERT_EQ (members.size(), (size_t) orbane::kNumParameters);

    std::set<const std::atomic<float>*> distinct;
    for (size_t k = 0; k < members.size(); ++k)
    {
        const auto& [id, member] = members[k];
        SCOPED_TRACE (id);
        const int index = orbane::parameterIndex (id);
        ASSERT_GE (index, 0) << "the table has no parameter " << id;
        EXPECT_EQ (orbane::read (*member), 1000.0f + (float) index);
        // The view declares its members in host order.
        EXPECT_EQ (index, (int) k);
        distinct.insert (member);
    }
    EXPECT_EQ (distinct.size(), members.size());

    // A view made from a table of atomics reads them by the same order.
    std::array<std::atomic<float>, orbane::kNumParameters> own;
    std::array<const std::atomic<float>*, orbane::kNumParameters> pointers {};
    for (int i = 0; i < orbane::kNumParameters; ++i)
    {
        own[(size_t) i].store (-5.0f - (float) i);
        pointers[(size_t) i] = &own[(size_t) i];
    }
    const auto fromTable = orbane::ParameterView::fromTable (pointers);
    for (const auto& [id, member] : namedMembers (fromTable))
        EXPECT_EQ (member, &own[(size_t) orbane::parameterIndex (id)]) << id;
}

TEST (ParameterValues, StartAtTheDefaultsAndSetByIdOrIndex)
{
    orbane::ParameterValues values;
    std::set<std::string> ids;
    for (int i = 0; i < orbane::kNumParameters; ++i)
    {
        const auto& declared = orbane::kParameters[(size_t) i];
        SCOPED_TRACE (declared.id);
        EXPECT_EQ (values.get (i), declared.defaultValue);
        EXPECT_EQ (values.get (declared.id), declared.defaultValue);
        EXPECT_LE (declared.min, declared.defaultValue);
        EXPECT_LE (declared.defaultValue, declared.max);
        ids.insert (declared.id);
    }
    EXPECT_EQ (ids.size(), (size_t) orbane::kNumParameters) << "ids must be unique";

    EXPECT_TRUE (values.set ("lm_q", 2.5f));
    EXPECT_EQ (values.get (orbane::parameterIndex ("lm_q")), 2.5f);
    EXPECT_EQ (orbane::read (values.view().lm_q), 2.5f);

    // Unknown ids change nothing.
    const orbane::ParameterValues before = values;
    EXPECT_FALSE (values.set ("no_such_parameter", 1.0f));
    EXPECT_FALSE (values.set ("", 1.0f));
    EXPECT_EQ (orbane::parameterIndex ("no_such_parameter"), -1);
    EXPECT_TRUE (std::isnan (values.get ("no_such_parameter")));
    for (int i = 0; i < orbane::kNumParameters; ++i)
        EXPECT_EQ (values.get (i), before.get (i));

    // A copy holds the values, in atomics of its own.
    orbane::ParameterValues copy = values;
    EXPECT_EQ (copy.get ("lm_q"), 2.5f);
    copy.set ("lm_q", 7.0f);
    EXPECT_EQ (values.get ("lm_q"), 2.5f);
    values = copy;
    EXPECT_EQ (values.get ("lm_q"), 7.0f);
}
