// The uint8 round trip compiled for AVX2 and FMA, with the explicit routine.
#define VORNS_TARGET avx2
#define VORNS_TARGET_AVX2 1
#include "u8_copy_body.h"
