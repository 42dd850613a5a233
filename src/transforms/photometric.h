// Per-image helpers of the photometric steps: the statistics-based modes of
// Normalize and the noise field of GaussNoise.
#pragma once

#include <cstddef>
#include <vector>

#include "../buffer.h"
#include "../rng.h"
#include "steps.h"
#include "records.h"

namespace vorns_core::transforms {

// Normalize's four per-image modes (every mode but standard): statistics of
// each channel group measured in float64 on the float32 values, then
// y = (v - centre) / scale per element (clamped to [-20, 20] where the mode
// clamps) as a new float32 buffer. A group whose values are all equal gives
// 0.0 in every element in every mode.
Array3<float> normalize_per_image(const Buf& buf, NormMode mode);

// H x W x m float32 noise values with the given mean and std: drawn at full
// size when scale >= 1, otherwise drawn on a max(1, trunc(H * scale)) x
// max(1, trunc(W * scale)) grid and resized bilinearly to H x W.
Array3<float> noise_map(Rng& rng, std::size_t h, std::size_t w, std::size_t m, float mean,
                        float std, double scale);

}  // namespace vorns_core::transforms
