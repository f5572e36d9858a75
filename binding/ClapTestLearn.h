#pragma once

// Test builds only (ORBANE_TEST_HOOKS): an extension through which a test host drives a learn
// session as the editor's Learn and Apply / Undo buttons do, and the A/B slots as the editor's
// slot buttons do, so that it can check what the host receives without clicking.

#include <cstdint>

static constexpr const char kOrbaneTestLearnExtension[] = "com.quillmoore.orbane.test-learn";

struct orbane_clap_test_learn
{
    /** Learn pressed: recording starts (the plug-in must be active). [main-thread] */
    bool (*start) (const struct clap_plugin* plugin);
    /** Learn pressed again: the search runs on what was recorded; returns when it is done, with
        the number of values Apply would set (-1 when nothing was found). [main-thread] */
    int32_t (*finish) (const struct clap_plugin* plugin);
    /** Apply and Undo learn. [main-thread] */
    bool (*apply) (const struct clap_plugin* plugin);
    bool (*undo) (const struct clap_plugin* plugin);
    /** As finish, but the result then holds the balance curve `gainsDb` (one value per point of
        the curve, in dB) and counts as found; with `curveOnly` its values are dropped, so that
        Apply changes the curve alone. The curve was not rendered, so the result's level counts
        as unchanged (Apply leaves Gain Match alone). [main-thread] */
    int32_t (*finish_with_curve) (const struct clap_plugin* plugin, const float* gainsDb, bool curveOnly);

    /** The A/B slots: puts slot 0 (A) or 1 (B) in play (false for another index), copies the slot
        in play into the other, and tells which slot is in play. [main-thread] */
    bool (*select_slot) (const struct clap_plugin* plugin, int32_t slot);
    void (*copy_slot) (const struct clap_plugin* plugin);
    int32_t (*active_slot) (const struct clap_plugin* plugin);

    /** The result waiting for Apply: the loudness change the Learn panel states for it (LU, as
        played with Gain Match off; NaN without a result), and whether Apply will also switch
        Gain Match on. [main-thread] */
    double (*level_change) (const struct clap_plugin* plugin);
    bool (*gain_match_on_apply) (const struct clap_plugin* plugin);
};
