/*
 * Keeps two stacks of before and after curves: undo and redo move the last step from one to the
 * other and return the curve for the caller to set, while a new step empties the redo side.
 */
#include "CurveEditHistory.h"

namespace orbane
{
void CurveEditHistory::beginEdit (const BalanceCurve& before)
{
    editStart = before;
    editing = true;
}

void CurveEditHistory::endEdit (const BalanceCurve& after)
{
    if (! editing)
        return;
    editing = false;
    record (editStart, after);
}

void CurveEditHistory::record (const BalanceCurve& before, const BalanceCurve& after)
{
    if (before == after)
        return;
    if ((int) done.size() >= kMaxSteps)
        done.erase (done.begin());
    done.push_back ({ before, after });
    undone.clear();
}

std::optional<BalanceCurve> CurveEditHistory::undo()
{
    if (done.empty())
        return std::nullopt;
    // Drops an edit still under way, so its later endEdit records nothing and does not wipe the
    // redo step made here.
    editing = false;
    undone.push_back (done.back());
    done.pop_back();
    return undone.back().before;
}

std::optional<BalanceCurve> CurveEditHistory::redo()
{
    if (undone.empty())
        return std::nullopt;
    editing = false;
    done.push_back (undone.back());
    undone.pop_back();
    return done.back().after;
}

void CurveEditHistory::clear() noexcept
{
    done.clear();
    undone.clear();
    editing = false;
}
} // namespace orbane
