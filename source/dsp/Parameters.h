#pragma once

// The 31 parameters: one table that declares them (id, name, range, default) in the order hosts
// list them, the typed view the balancer core reads them through, and a plain store of values
// for code that runs the core without a plug-in host (the assistant, tests, the benchmark).
//
// Values are plain (un-normalised): a switch is on above 0.5, a choice's value is its index.

#include <array>
#include <atomic>
#include <cstddef>
#include <string_view>

namespace orbane
{
enum class ParameterKind
{
    number,
    toggle, // off / on
    choice  // index into choices
};

struct ParameterDeclaration
{
    const char* id;
    const char* name;
    ParameterKind kind;
    float min, max, step, skew, defaultValue;
    const char* label;
};

constexpr int kNumParameters = 31;

/** Every parameter, in host order. The FFT-size choice lists kFftSizeChoices. */
extern const std::array<ParameterDeclaration, kNumParameters> kParameters;
extern const std::array<const char*, 3> kFftSizeChoices;

/** Index of the parameter with this id in kParameters, or -1. */
int parameterIndex (std::string_view id) noexcept;

/**
    The raw values of the 31 parameters as the core reads them: references to atomics that live
    in the parameter store (or a ParameterValues), never null. Reads are relaxed.
*/
struct ParameterView
{
    const std::atomic<float>& bypass;
    const std::atomic<float>& null;
    const std::atomic<float>& linphase;
    const std::atomic<float>& threshold;
    const std::atomic<float>& knee;
    const std::atomic<float>& attack;
    const std::atomic<float>& release;
    const std::atomic<float>& coeff_smooth;
    const std::atomic<float>& bands;
    const std::atomic<float>& mix;
    const std::atomic<float>& range;
    const std::atomic<float>& stereo_link;
    const std::atomic<float>& clamp;
    const std::atomic<float>& target_trim;
    const std::atomic<float>& tilt;
    const std::atomic<float>& tilt_bright;
    const std::atomic<float>& transient;
    const std::atomic<float>& transient_release;
    const std::atomic<float>& fftsize;
    const std::atomic<float>& hpf_freq;
    const std::atomic<float>& lpf_freq;
    const std::atomic<float>& window_taper;
    const std::atomic<float>& ls_freq;
    const std::atomic<float>& ls_gain;
    const std::atomic<float>& hs_freq;
    const std::atomic<float>& hs_gain;
    const std::atomic<float>& lm_freq;
    const std::atomic<float>& lm_gain;
    const std::atomic<float>& lm_q;
    const std::atomic<float>& curve_amount; // the balance curve's scale, 0...100 %
    const std::atomic<float>& gain_match;   // keeps the output's loudness at the input's

    /** A view over 31 atomics given in host order (kParameters). */
    static ParameterView fromTable (const std::array<const std::atomic<float>*, kNumParameters>& values) noexcept;
};

inline float read (const std::atomic<float>& v) noexcept { return v.load (std::memory_order_relaxed); }

/** A plain store of the 31 values, starting at their defaults, for running the core directly. */
class ParameterValues
{
public:
    ParameterValues() noexcept;
    ParameterValues (const ParameterValues& other) noexcept;
    ParameterValues& operator= (const ParameterValues& other) noexcept;

    /** Sets the plain value of the parameter at index i of kParameters. */
    void set (int index, float value) noexcept { values[(size_t) index].store (value, std::memory_order_relaxed); }
    float get (int index) const noexcept { return read (values[(size_t) index]); }

    /** Sets a parameter by id; false (and nothing changes) for an unknown id. */
    bool set (std::string_view id, float value) noexcept;
    float get (std::string_view id) const noexcept;

    ParameterView view() const noexcept;

private:
    std::array<std::atomic<float>, kNumParameters> values;
};
} // namespace orbane
