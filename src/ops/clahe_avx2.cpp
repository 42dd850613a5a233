// The colour loops of CLAHE compiled for AVX2 and FMA (no contraction, so
// the same bits as the portable build), with the explicit eight-pixel
// routines of three-channel images.
#define VORNS_TARGET avx2
#define VORNS_TARGET_AVX2 1
#include "clahe_body.h"
