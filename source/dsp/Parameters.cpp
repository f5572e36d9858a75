/*
 * Declares the parameter table and ties ids, indices and stored values together through one shared
 * order. The id-based accessors turn an id into a table index by search and then use the
 * index-based ones, while a view binds one reference per table slot. A parameter's position is
 * therefore its identity: the table, the members of ParameterView and the slots of ParameterValues
 * have to stay in step. Values pass through as given, since nothing here applies a declaration's
 * min, max or step.
 */
#include "Parameters.h"

#include <limits>

namespace orbane
{
namespace
{
// Being constexpr, this and toggle let the table be constant-initialised, so a ParameterValues
// built during another file's static initialisation already finds its defaults.
constexpr ParameterDeclaration number (const char* id, const char* name, float min, float max, float step, float skew,
                                float defaultValue, const char* label)
{
    return { id, name, ParameterKind::number, min, max, step, skew, defaultValue, label };
}

constexpr ParameterDeclaration toggle (const char* id, const char* name, bool defaultValue)
{
    // The default becomes 1 or 0, on either side of the 0.5 switching point: linphase starts at 1,
    // bypass at 0.
    return { id, name, ParameterKind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, defaultValue ? 1.0f : 0.0f, "" };
}
} // namespace

// clang-format off
const std::array<ParameterDeclaration, kNumParameters> kParameters { {
    toggle ("bypass",   "Bypass",       false),
    toggle ("null",     "Null Test",    false),
    toggle ("linphase", "Linear Phase", true),
    number ("threshold",    "Threshold",    -60.0f, 0.0f,    0.1f,   1.0f, -24.0f, "dB"),
    number ("knee",         "Knee",         0.0f,   24.0f,   0.1f,   1.0f, 0.0f,   "dB"),
    number ("attack",       "Attack",       0.1f,   500.0f,  0.1f,   0.4f, 40.0f,  "ms"),
    number ("release",      "Release",      1.0f,   2000.0f, 1.0f,   0.4f, 100.0f, "ms"),
    number ("coeff_smooth", "Coeff Smooth", 0.0f,   2000.0f, 1.0f,   0.3f, 300.0f, "ms"),
    number ("bands",        "Bands",        4.0f,   128.0f,  1.0f,   1.0f, 32.0f,  ""),
    number ("mix",          "Mix",          0.0f,   1.0f,    0.001f, 1.0f, 1.0f,   "%"),
    number ("range",        "Range",        0.0f,   1.0f,    0.001f, 1.0f, 1.0f,   "%"),
    number ("stereo_link",  "Stereo Link",  0.0f,   1.0f,    0.001f, 1.0f, 0.0f,   "%"),
    number ("clamp",        "Clamp",        0.0f,   1.0f,    0.001f, 1.0f, 0.0f,   "%"),
    number ("target_trim",  "Target Trim",  -12.0f, 12.0f,   0.1f,   1.0f, 0.0f,   "dB"),
    number ("tilt",         "Tilt",         0.0f,   1.0f,    0.001f, 1.0f, 0.0f,   ""),
    toggle ("tilt_bright", "Brighten", false),
    number ("transient",         "Transient Bypass",  0.0f,  1.0f,    0.001f, 1.0f, 0.6f,   "%"),
    number ("transient_release", "Transient Release", 20.0f, 1000.0f, 1.0f,   0.4f, 250.0f, "ms"),
    { "fftsize", "FFT Size", ParameterKind::choice, 0.0f, 2.0f, 1.0f, 1.0f, 0.0f, "" },
    number ("hpf_freq",     "HPF",          20.0f,   2000.0f,  1.0f,  0.35f, 20.0f,    "Hz"),
    number ("lpf_freq",     "LPF",          1000.0f, 20000.0f, 1.0f,  0.4f,  20000.0f, "Hz"),
    number ("window_taper", "Window Taper", 0.0f,    4.0f,     0.01f, 1.0f,  0.0f,     "oct"),
    number ("ls_freq",      "Lo Shelf F",   20.0f,   600.0f,   1.0f,  0.4f,  120.0f,   "Hz"),
    number ("ls_gain",      "Lo Shelf",     -12.0f,  12.0f,    0.1f,  1.0f,  0.0f,     "dB"),
    number ("hs_freq",      "Hi Shelf F",   2000.0f, 20000.0f, 1.0f,  0.4f,  8000.0f,  "Hz"),
    number ("hs_gain",      "Hi Shelf",     -12.0f,  0.0f,     0.1f,  1.0f,  0.0f,     "dB"),
    number ("lm_freq",      "Lo Mid F",     50.0f,   5000.0f,  1.0f,  0.4f,  400.0f,   "Hz"),
    number ("lm_gain",      "Lo Mid",       -12.0f,  12.0f,    0.1f,  1.0f,  0.0f,     "dB"),
    number ("lm_q",         "Lo Mid Q",     0.1f,    10.0f,    0.01f, 0.4f,  1.0f,     ""),
    number ("curve_amount", "Curve",        0.0f,    100.0f,   0.1f,  1.0f,  100.0f,   "%"),
    toggle ("gain_match",   "Gain Match",   false),
} };
// clang-format on

const std::array<const char*, 3> kFftSizeChoices { "4096", "8192", "16384" };

// Linear, case-sensitive search that returns the first match, so a repeated id would hide the
// later entry; "threshold" gives 3, after the three leading toggles.
int parameterIndex (std::string_view id) noexcept
{
    for (int i = 0; i < kNumParameters; ++i)
        if (id == kParameters[(size_t) i].id)
            return i;
    return -1;
}

// Dereferences each pointer, so none may be null. The view refers to the atomics and not to the
// array, which may be a temporary.
ParameterView ParameterView::fromTable (const std::array<const std::atomic<float>*, kNumParameters>& v) noexcept
{
    // Binding is purely positional: v[10] becomes range because range is the eleventh member. All
    // members share one type, so a parameter inserted in only one of the two orders still compiles
    // and reads its neighbour's value.
    return { *v[0],  *v[1],  *v[2],  *v[3],  *v[4],  *v[5],  *v[6],  *v[7],  *v[8],  *v[9],
             *v[10], *v[11], *v[12], *v[13], *v[14], *v[15], *v[16], *v[17], *v[18], *v[19],
             *v[20], *v[21], *v[22], *v[23], *v[24], *v[25], *v[26], *v[27], *v[28], *v[29], *v[30] };
}

ParameterValues::ParameterValues() noexcept
{
    for (int i = 0; i < kNumParameters; ++i)
        values[(size_t) i].store (kParameters[(size_t) i].defaultValue, std::memory_order_relaxed);
}

// Atomics cannot be copied, so the copy goes through the assignment, which writes every slot
// without reading the old contents.
ParameterValues::ParameterValues (const ParameterValues& other) noexcept
{
    *this = other;
}

// Copies value by value with relaxed loads and stores. If another thread writes to the source
// meanwhile, the result can mix old and new values.
ParameterValues& ParameterValues::operator= (const ParameterValues& other) noexcept
{
    for (int i = 0; i < kNumParameters; ++i)
        set (i, other.get (i));
    return *this;
}

bool ParameterValues::set (std::string_view id, float value) noexcept
{
    const int i = parameterIndex (id);
    if (i < 0)
        return false;
    set (i, value);
    return true;
}

float ParameterValues::get (std::string_view id) const noexcept
{
    const int i = parameterIndex (id);
    // NaN marks an unknown id and compares unequal even to itself, so test for it with std::isnan.
    return i < 0 ? std::numeric_limits<float>::quiet_NaN() : get (i);
}

// The view is live, not a snapshot: later calls to set show through it, and it must not outlive
// this object.
ParameterView ParameterValues::view() const noexcept
{
    std::array<const std::atomic<float>*, kNumParameters> p {};
    for (int i = 0; i < kNumParameters; ++i)
        p[(size_t) i] = &values[(size_t) i];
    return ParameterView::fromTable (p);
}
} // namespace orbane
