// The size limit shared by input checks and geometric results.
#include "../text.h"
#include "pipeline.h"

namespace vorns_core::pipeline {

bool within_size_limit(std::uint64_t h, std::uint64_t w, std::uint64_t c) {
    if (h > kMaxSide || w > kMaxSide) return false;
    // Both sides are bounded by now but c is not, so the products are tested for overflow: a
    // wrapped product could land under kMaxElements and pass. A zero size gives 0 and passes, so
    // emptiness needs its own test.
    std::uint64_t hw = 0, hwc = 0;
    if (__builtin_mul_overflow(h, w, &hw) || __builtin_mul_overflow(hw, c, &hwc)) return false;
    return hwc <= kMaxElements;
}

AugError size_limit_error(std::string_view what, std::uint64_t h, std::uint64_t w,
                          std::uint64_t c) {
    return error::input(text::format(
        "{} would be {}x{}x{}, over vorns' size limit ({} px per side, {} elements)", what, h, w,
        c, kMaxSide, kMaxElements));
}

// Index 0 adds nothing to the xor, yet its seed still differs from the batch seed by two mixing
// rounds.
std::uint64_t sample_seed(std::uint64_t batch_seed, std::uint64_t index) {
    const std::uint64_t a = rng::mix((batch_seed ^ 0xa0761d6478bd642fULL) + rng::kGolden);
    return rng::mix((a ^ (index * 0xe7037ed1a0b428dbULL)) + rng::kGolden);
}

}  // namespace vorns_core::pipeline
