// The uint8 linear resize kernel's loops compiled for AVX2 and FMA, with the
// explicit AVX2 routines of the three-channel bilinear and the exact halving.
// Integer arithmetic only, so the bytes equal the portable build's.
#define VORNS_TARGET avx2
#define VORNS_TARGET_AVX2 1
#include "resize_u8_body.h"
