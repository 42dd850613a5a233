// The uint8 bilinear row loops compiled for AVX2 and FMA (see
// resize_u8_impl.h); chosen by resize.cpp when the processor reports both.
// Same source as the portable build and integer arithmetic only, so the
// bytes are equal.
#define VORNS_RESIZE_ISA avx2
#include "resize_u8_impl.h"
