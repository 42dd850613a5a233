// CoarseDropout's parts beside its step: drawing the holes, the coverage of
// the holes that boxes and keypoints are judged against, and the box and
// keypoint handling. fill_holes (the per-image fill) is declared with the
// catalogue's per-image steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "../rng.h"
#include "../targets.h"
#include "steps.h"
#include "records.h"

namespace vorns_core::transforms {

// count holes inside an H x W image, 4 draws each (height, width, top, left).
// The ranges are pixels when hole_height_range's upper end is at least 1.0,
// fractions of the side otherwise; the one decision covers both ranges.
std::vector<Hole> sample_holes(std::size_t count, const Pair& hole_height_range,
                               const Pair& hole_width_range, std::size_t h, std::size_t w,
                               Rng& rng);

// Which pixels of an H x W image lie in at least one hole, as a summed-area
// table of the uncovered pixels: any rectangle's uncovered count costs four
// reads, so a box's cost does not grow with its area.
class HoleCoverage {
public:
    HoleCoverage(std::span<const Hole> holes, std::size_t h, std::size_t w);

    // Uncovered pixels in columns x0..x1-1 of rows y0..y1-1 (x0 <= x1 <= W,
    // y0 <= y1 <= H).
    std::uint64_t uncovered(std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1) const;
    bool covered(std::size_t x, std::size_t y) const { return uncovered(x, y, x + 1, y + 1) == 0; }

private:
    std::size_t h_, w_;
    std::vector<std::uint32_t> sat_;  // (H + 1) x (W + 1), row 0 and column 0 zero
};

// Each box whose pixel cover holds no uncovered pixel is removed; the others
// keep their order, their visibility scaled by the uncovered fraction of the
// cover and, with shrink, their corners moved in to the uncovered extent.
void dropout_boxes(std::vector<targets::BBox>& boxes, std::span<const Hole> holes, std::size_t h,
                   std::size_t w, bool shrink);

// Removes every keypoint inside a hole (x_min <= x < x_max and
// y_min <= y < y_max); the others keep their order.
void dropout_keypoints(std::vector<targets::Keypoint>& keypoints, std::span<const Hole> holes,
                       std::size_t h, std::size_t w);

}  // namespace vorns_core::transforms
