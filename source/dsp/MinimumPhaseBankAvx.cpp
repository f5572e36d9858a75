// The band kernel of MinimumPhaseBank compiled for AVX: eight bands per register. This file is
// built with -mavx and holds nothing but the kernel; MinimumPhaseBank calls it only when the
// processor reports AVX.

#define ORBANE_MINIMUM_PHASE_KERNEL_BODY 1
#include "MinimumPhaseKernel.h"

#include <immintrin.h>

namespace
{
struct Avx
{
    using T = __m256;
    static constexpr int width = 8;
    static T set1 (float v) noexcept { return _mm256_set1_ps (v); }
    static T load (const float* p) noexcept { return _mm256_load_ps (p); }
    static T loadu (const float* p) noexcept { return _mm256_loadu_ps (p); }
    static void store (float* p, T v) noexcept { _mm256_store_ps (p, v); }
    static void storeu (float* p, T v) noexcept { _mm256_storeu_ps (p, v); }
    static T add (T a, T b) noexcept { return _mm256_add_ps (a, b); }
    static T sub (T a, T b) noexcept { return _mm256_sub_ps (a, b); }
    static T mul (T a, T b) noexcept { return _mm256_mul_ps (a, b); }
    static T div (T a, T b) noexcept { return _mm256_div_ps (a, b); }
    static T bitAnd (T a, T b) noexcept { return _mm256_and_ps (a, b); }
    static T bitXor (T a, T b) noexcept { return _mm256_xor_ps (a, b); }
    // Ordered comparisons, false for NaN like the scalar > and >=.
    static T cmpgt (T a, T b) noexcept { return _mm256_cmp_ps (a, b, _CMP_GT_OQ); }
    static T cmpge (T a, T b) noexcept { return _mm256_cmp_ps (a, b, _CMP_GE_OQ); }
    static T max (T a, T b) noexcept { return _mm256_max_ps (a, b); }
    static T magnitudeMask() noexcept { return _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff)); }
    static bool sameBits (T a, T b) noexcept
    {
        const __m256i difference = _mm256_castps_si256 (_mm256_xor_ps (a, b));
        return _mm256_testz_si256 (difference, difference) != 0;
    }
};
} // namespace

void orbane::detail::runBandGroupsAvx (const BandKernel& k) noexcept { runBandGroups<Avx> (k); }
