#pragma once

namespace velunora::dsp
{
/** Loops that produce two channels' samples one step at a time (a filter cascade, the
    oversampler's way down) can hand each pair to a hook, `hook (left, right)`, before storing
    it, so the next step's own recursion runs beside theirs instead of after them. This hook
    stores the samples as they come. */
struct NoOutputHook
{
    void operator() (float&, float&) const noexcept {}
};
} // namespace velunora::dsp
