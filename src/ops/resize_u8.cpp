// The uint8 linear resize kernel's portable build: the fixed-point bilinear
// rows and the exact halving of resize_u8_body.h for any processor. resize.cpp
// builds the plans and picks this table or the AVX2 one (resize_u8_avx2.cpp)
// once per call; integer arithmetic only, so the bytes are equal.
#define VORNS_TARGET portable
#include "resize_u8_body.h"
