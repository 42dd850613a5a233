// The gray conversion's loops compiled for AVX2 and FMA (no contraction, so
// the same bits as the portable build).
#define VORNS_TARGET avx2
#define VORNS_TARGET_AVX2 1
#include "gray_body.h"
