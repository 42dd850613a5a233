// The float32 bilinear resize kernel's loops compiled for AVX2 and FMA, with
// its explicit eight-lane routines. No contraction into fused multiply-adds,
// so the bits equal the portable build's.
#define VORNS_TARGET avx2
#define VORNS_TARGET_AVX2 1
#include "resize_f32_body.h"
