// The Normalize kernel's loops compiled for AVX2 and FMA (no contraction, so
// the same bits as the portable build), with the explicit eight-lane routine
// of three-channel uint8.
#define VORNS_TARGET avx2
#define VORNS_TARGET_AVX2 1
#include "normalize_body.h"
