// The affine warp's row loops compiled for AVX2 and FMA (no contraction, so
// the same bytes as the portable build), with the explicit eight-pixel
// routine of three-channel uint8.
#define VORNS_TARGET avx2
#define VORNS_TARGET_AVX2 1
#include "warp_body.h"
