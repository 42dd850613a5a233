// The remap's row loops compiled for AVX2 and FMA (no contraction, so the
// same bytes as the portable build), with the affine warp's explicit
// eight-pixel blend for three-channel uint8.
#define VORNS_TARGET avx2
#define VORNS_TARGET_AVX2 1
#include "remap_body.h"
