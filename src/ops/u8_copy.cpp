// The uint8 round trip: the choice of build.
#define VORNS_TARGET portable
#include "u8_copy_body.h"
#undef VORNS_TARGET

#include "simd.h"

namespace vorns_core::ops::u8_copy {

void to_u8(const float* src, std::uint8_t* dst, std::size_t n) {
    simd::pick(portable::table, avx2::table).to_u8(src, dst, n);
}

void from_u8(const std::uint8_t* src, float* dst, std::size_t n) {
    simd::pick(portable::table, avx2::table).from_u8(src, dst, n);
}

}  // namespace vorns_core::ops::u8_copy
