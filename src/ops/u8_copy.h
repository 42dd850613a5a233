// The uint8 round trip of float32 images that the 8-bit kernels run through:
// x * 255 in float32 rounded half away from zero and clamped to 0..255 (NaN
// gives 0) on the way in, v / 255 in float32 on the way back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorns_core::ops::u8_copy {

void to_u8(const float* src, std::uint8_t* dst, std::size_t n);
void from_u8(const std::uint8_t* src, float* dst, std::size_t n);

// The entry points of the two builds (u8_copy_body.h).
struct Kernels {
    void (*to_u8)(const float* src, std::uint8_t* dst, std::size_t n);
    void (*from_u8)(const std::uint8_t* src, float* dst, std::size_t n);
};
namespace portable {
extern const Kernels table;
}
namespace avx2 {
extern const Kernels table;
}

}  // namespace vorns_core::ops::u8_copy
