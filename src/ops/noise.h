// Normally distributed float32 samples from the xoshiro256++ stream: each
// 64-bit draw gives four samples through a process-wide table of 65536
// standard normal quantiles, indexed by the draw's 16-bit quarters. The same
// stream state and count always give the same samples, on every processor.
#pragma once

#include <span>

#include "../rng.h"

namespace vorns_core::ops::noise {

inline constexpr std::size_t kTableSize = 65536;

// Entry i is the quantile of (i + 0.5) / 65536, rounded once to float32;
// entry 65535 - i is exactly -entry i. Built on first use (concurrent first
// callers wait for the one build), then only read.
std::span<const float> table();

// The standard normal quantile of p, 0 < p < 1, by Acklam's rational
// approximation without refinement (relative error about 1.15e-9).
double inv_norm_cdf(double p);

// Fills out with table[index] * std + mean (product and sum each rounded to
// float32, not fused). Every group of four values takes one draw, its quarters
// lowest first; a last partial group takes one more draw and drops the unused
// quarters, so the stream advances by ceil(out.size() / 4).
void fill_normal(Rng& rng, std::span<float> out, float mean, float std);

}  // namespace vorns_core::ops::noise
