// The HSV edit compiled for AVX2 and FMA, with the explicit eight-pixel
// routine of three-channel rows. std::fma becomes the fused instruction here
// and stays the correctly rounded library call in the portable build: the
// same bits.
#define VORNS_TARGET avx2
#define VORNS_TARGET_AVX2 1
#include "hsv_body.h"
