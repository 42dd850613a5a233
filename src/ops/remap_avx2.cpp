// The remap's row loops built a second time for AVX2 and FMA. No
// floating-point step is contracted, so the bytes equal the portable build.
#include "remap_body.h"

namespace vorns_core::ops::remap::avx2 {
template <class T, class Map>
void remap_rows(const RemapJob<T>& job, const Map& map) {
    remap_body(job, map);
}
#define VORNS_REMAP_ROWS(T)                                             \
    template void remap_rows(const RemapJob<T>&, const HomographyMap&); \
    template void remap_rows(const RemapJob<T>&, const DisplacementMap&);
VORNS_REMAP_ROWS(std::uint8_t)
VORNS_REMAP_ROWS(std::uint16_t)
VORNS_REMAP_ROWS(std::int32_t)
VORNS_REMAP_ROWS(float)
#undef VORNS_REMAP_ROWS
}  // namespace vorns_core::ops::remap::avx2
