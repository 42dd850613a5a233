// The convolution resampler's loops compiled for AVX2 and FMA, with the
// explicit AVX2 vertical and horizontal passes. Integer arithmetic only, so
// the bytes equal the portable build's.
#define VORNS_TARGET avx2
#define VORNS_TARGET_AVX2 1
#include "resample_body.h"
