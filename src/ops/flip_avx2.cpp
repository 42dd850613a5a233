// The flip kernels' loops compiled for AVX2 and FMA, with the explicit AVX2
// row reversal and block transposition. Byte moves only, so the bytes equal
// the portable build's.
#define VORNS_TARGET avx2
#define VORNS_TARGET_AVX2 1
#include "flip_body.h"
