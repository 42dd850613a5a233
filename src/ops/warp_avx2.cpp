// The affine warp's row loops built a second time for AVX2 and FMA. No
// floating-point step is contracted, so the bytes equal the portable build.
#include "warp_body.h"

namespace vorns_core::ops::warp::avx2 {
template <class T>
void warp_rows(const WarpJob<T>& job) {
    warp_body(job);
}
template void warp_rows(const WarpJob<std::uint8_t>&);
template void warp_rows(const WarpJob<std::uint16_t>&);
template void warp_rows(const WarpJob<std::int32_t>&);
template void warp_rows(const WarpJob<float>&);
}  // namespace vorns_core::ops::warp::avx2
