#pragma once

// The history of the balance curve's hand edits, for Undo and Redo. The processor owns it, so it
// outlives the editor's window. Message thread only: it holds curves, the processor sets them.

#include "dsp/BalanceCurve.h"

#include <optional>
#include <vector>

namespace orbane
{
class CurveEditHistory
{
public:
    /** Steps kept; the oldest goes first. */
    static constexpr int kMaxSteps = 100;

    /** An edit starts (a mouse button goes down) on this curve. */
    void beginEdit (const BalanceCurve& before);
    /** The edit under way ends on this curve: one step, unless nothing changed. */
    void endEdit (const BalanceCurve& after);
    /** One whole step at once (a Clear). Nothing when the curves are the same. */
    void record (const BalanceCurve& before, const BalanceCurve& after);

    bool isEditing() const noexcept { return editing; }
    bool canUndo() const noexcept { return ! done.empty(); }
    bool canRedo() const noexcept { return ! undone.empty(); }

    /** The curve to set to undo the last step, which moves to the redo side; none when empty. */
    std::optional<BalanceCurve> undo();
    /** The curve to set to redo the last undone step; none when empty. */
    std::optional<BalanceCurve> redo();

    /** Forgets every step (the curve was set another way: Learn, a slot switch, a state load). */
    void clear() noexcept;

private:
    struct Step
    {
        BalanceCurve before, after;
    };
    std::vector<Step> done, undone;
    BalanceCurve editStart;
    bool editing = false;
};
} // namespace orbane
