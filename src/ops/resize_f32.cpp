// The float32 bilinear resize kernel's portable build: the loops of
// resize_f32_body.h for any processor. resize.cpp builds the plans and picks
// this table or the AVX2 one (resize_f32_avx2.cpp) once per call; no
// contraction into fused multiply-adds, so the bits are equal.
#define VORNS_TARGET portable
#include "resize_f32_body.h"
