// The blur passes compiled for AVX2 and FMA: the same source as the portable
// build and no contraction into fused multiply-adds, so the bytes are equal.
#define VORNS_TARGET avx2
#define VORNS_TARGET_AVX2 1
#include "blur_body.h"
