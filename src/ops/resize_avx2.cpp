// The uint8 resize kernel's loops compiled for AVX2 and FMA, with the
// explicit AVX2 routines of the three-channel bilinear, the exact halving and
// the convolution resampler. Integer arithmetic only, so the bytes equal the
// portable build's.
#define VORNS_TARGET avx2
#define VORNS_TARGET_AVX2 1
#include "resize_body.h"
