// The blur passes compiled for AVX2 and FMA (see blur_passes_impl.h); chosen
// by blur.cpp when the processor reports both. Same source as the portable
// build and no contraction into fused multiply-adds, so the bytes are equal.
#define VORNS_BLUR_ISA avx2
#include "blur_passes_impl.h"
