// Gray conversion entry points: output allocation and the choice between the
// portable and the AVX2 build of the loops.
#define VORNS_TARGET portable
#include "gray_body.h"
#undef VORNS_TARGET

#include "gray.h"

#include "simd.h"

namespace vorns_core::ops::color {

Array3<std::uint8_t> to_gray_u8(const Array3<std::uint8_t>& src, GrayMethod method,
                                std::size_t n_out) {
    Array3<std::uint8_t> out(src.h(), src.w(), n_out);
    if (out.empty() || src.c() == 0) return out;
    const gray::Kernels& k = simd::pick(gray::portable::table, gray::avx2::table);
    k.u8(src.data(), out.data(), src.h() * src.w(), src.c(), n_out, static_cast<int>(method));
    return out;
}

Array3<float> to_gray_f32(const Array3<float>& src, GrayMethod method, std::size_t n_out) {
    Array3<float> out(src.h(), src.w(), n_out);
    if (out.empty() || src.c() == 0) return out;
    const gray::Kernels& k = simd::pick(gray::portable::table, gray::avx2::table);
    k.f32(src.data(), out.data(), src.h() * src.w(), src.c(), n_out, static_cast<int>(method));
    return out;
}

}  // namespace vorns_core::ops::color
