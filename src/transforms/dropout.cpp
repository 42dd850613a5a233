// CoarseDropout: random rectangular holes cut out of the sample. The image and
// extra images are filled with values or random content (every buffer from
// the same fill stream), masks only with a mask fill; boxes shrink or lose
// visibility against the holes' coverage, keypoints inside a hole go.
#include "dropout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "../ops/element.h"
#include "../text.h"

namespace vorns_core::transforms {

namespace {

using text::format;

// Enforced in rules; sample_holes takes its count as given. At this limit kDirectPairs /
// holes.size() is still 16, so the keypoint threshold does not fall to zero.
constexpr std::size_t kMaxHoles = 4096;

// Bisection over [lo, hi] for a predicate that turns true and stays true:
// the first index where it holds (hi when none before).
template <class Pred>
std::size_t first_where(std::size_t lo, std::size_t hi, Pred pred) {
    // The answer stays within [lo, hi], and hi is returned without being tested. For a predicate
    // true from 5 on over [0, 7], the probes are 3 (false), 5 (true) and 4 (false), giving 5.
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (pred(mid)) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

// The same for a predicate that holds up to a point: the last index where it
// holds (lo when none after).
template <class Pred>
std::size_t last_where(std::size_t lo, std::size_t hi, Pred pred) {
    while (lo < hi) {
        // The middle is rounded up because the true branch keeps mid as lo. Rounded down, lo = 4
        // and hi = 5 would probe 4 forever. It also keeps mid above lo, so mid - 1 cannot wrap
        // below zero.
        const std::size_t mid = lo + (hi - lo + 1) / 2;
        if (pred(mid)) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

std::size_t draw_side(bool pixels, const Pair& range, std::size_t side, Rng& rng) {
    std::size_t n;
    if (pixels) {
        const std::int64_t lo = ops::trunc_sat_i64(range[0]);
        const std::int64_t hi = ops::trunc_sat_i64(std::min(range[1], static_cast<double>(side)));
        const std::int64_t v = rng.int_inclusive(lo, hi);
        n = v > 0 ? static_cast<std::size_t>(v) : 0;
    } else {
        n = ops::trunc_sat_u64(static_cast<double>(side) * rng.uniform(range[0], range[1]));
    }
    // sample_holes subtracts this result from the side in unsigned arithmetic, so a value above
    // side would wrap to a huge offset range.
    return std::min(n, side);
}

// room is the image side minus the hole's side, and both ends can be drawn: a hole of 30 in a side
// of 100 starts anywhere from 0 to 70, touching the far edge at 70.
std::size_t draw_offset(std::size_t room, Rng& rng) {
    return static_cast<std::size_t>(rng.int_inclusive(0, static_cast<std::int64_t>(room)));
}

// One element of random content on the scale of its type, taken with a single call to the
// generator. The number and order of these calls decide what a seeded fill looks like.
template <class T>
T random_element(Rng& rng) {
    if constexpr (std::is_same_v<T, float>) {
        return static_cast<float>(rng.uniform(0.0, 1.0));
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        return static_cast<T>(rng.int_inclusive(0, 65535));
    } else {
        // uint8, and int32 on the same 0..255 scale.
        return static_cast<T>(rng.int_inclusive(0, 255));
    }
}

bool hole_empty(const Hole& hole) { return hole.x_min >= hole.x_max || hole.y_min >= hole.y_max; }

// Fills the holes in list order, so where two overlap the later one wins. A value fill uses one
// pixel for all holes and draws nothing, "random" draws every element, and any other mode name is
// treated as random_uniform, which is why rules admits just those two names.
template <class T>
void fill_holes_go(Array3<T>& a, std::span<const Hole> holes, const DropoutFill& fill, Rng& rng) {
    const std::size_t c = a.c();
    const auto* values = std::get_if<DropoutFill::Value>(&fill.v);
    // The test of values must come first: std::get throws when the variant holds a Value.
    const bool per_element = !values && std::get<DropoutFill::Mode>(fill.v).name == "random";
    std::vector<T> pixel;
    if (values) pixel = ops::fill_pixel<T>(values->values, c);
    std::vector<T> run;
    for (const Hole& hole : holes) {
        // Counted in elements, not pixels: 30 columns of 3 channels make 90. It is used only after
        // the hole is known not to be empty.
        const std::size_t len = (hole.x_max - hole.x_min) * c;
        if (per_element) {
            // Unlike random_uniform below, this mode draws nothing for an empty hole.
            if (hole_empty(hole)) continue;
            for (std::size_t y = hole.y_min; y < hole.y_max; ++y) {
                T* p = a.row(y) + hole.x_min * c;
                for (std::size_t i = 0; i < len; ++i) p[i] = random_element<T>(rng);
            }
            continue;
        }
        if (!values) {
            // random_uniform: one random pixel per hole, drawn even for an
            // empty hole.
            pixel.resize(c);
            for (std::size_t ch = 0; ch < c; ++ch) pixel[ch] = random_element<T>(rng);
        }
        if (hole_empty(hole)) continue;
        // One row of the hole built once, then copied into every row.
        run.resize(len);
        // len is a multiple of c, so the copies of the pixel fill the row exactly.
        for (std::size_t i = 0; i < len; i += c) std::copy(pixel.begin(), pixel.end(), run.begin() + i);
        for (std::size_t y = hole.y_min; y < hole.y_max; ++y)
            std::memcpy(a.row(y) + hole.x_min * c, run.data(), len * sizeof(T));
    }
}

// min(limit, v) as an unsigned size, v already floored or ceiled; negative
// and NaN give 0.
std::size_t cover_edge(double v, std::size_t limit) {
    // Both limits are compared as double before the cast, which would be undefined for a negative,
    // NaN or oversized value. With a limit of 640, -3 gives 0 and 700 gives 640.
    if (!(v > 0.0)) return 0;
    if (v >= static_cast<double>(limit)) return limit;
    return static_cast<std::size_t>(v);
}

// Updates the boxes against the coverage table and drops the fully covered ones, with or without
// shrink. Survivors are moved forward in place and keep their order; kept never passes i, so no
// box is overwritten before it is read.
void boxes_against(std::vector<targets::BBox>& boxes, const HoleCoverage& cov, std::size_t h,
                   std::size_t w, bool shrink) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        targets::BBox b = boxes[i];
        // Low edges round down and high edges up, so each pixel the box touches counts. A box from
        // 10.4 to 20.2 spans columns 10 up to but not including 21, which is 11 columns.
        const std::size_t x_lo = cover_edge(std::floor(b.x_min), w);
        const std::size_t y_lo = cover_edge(std::floor(b.y_min), h);
        const std::size_t x_hi = cover_edge(std::ceil(b.x_max), w);
        const std::size_t y_hi = cover_edge(std::ceil(b.y_max), h);
        // The comparisons stop the unsigned differences from wrapping when a box is inverted. A
        // box wholly outside the image has area 0 and is kept unchanged.
        const std::size_t area =
            (y_hi > y_lo ? y_hi - y_lo : 0) * (x_hi > x_lo ? x_hi - x_lo : 0);
        if (area != 0) {
            const std::uint64_t free = cov.uncovered(x_lo, y_lo, x_hi, y_hi);
            if (free == 0) continue;
            // The new visibility is the uncovered share times the old one: with 50 of 200 pixels
            // free, 0.8 becomes 0.2.
            b.visibility = (static_cast<double>(free) / static_cast<double>(area)) * b.visibility;
            if (shrink) {
                // The uncovered extent along each axis, by bisection on the
                // monotone counts of growing strips.
                const std::size_t first_col = first_where(x_lo, x_hi - 1, [&](std::size_t i) {
                    // The strip from x_lo through column i only gains pixels as i grows, so the
                    // predicate never turns false again. free > 0 guarantees it holds at x_hi - 1,
                    // the one index first_where does not test.
                    return cov.uncovered(x_lo, y_lo, i + 1, y_hi) > 0;
                });
                const std::size_t last_col = last_where(x_lo, x_hi - 1, [&](std::size_t i) {
                    // Here the strip runs from column i to the right edge and shrinks as i grows,
                    // which is the shape last_where needs. It holds at x_lo because the whole box
                    // has a free pixel.
                    return cov.uncovered(i, y_lo, x_hi, y_hi) > 0;
                });
                const std::size_t first_row = first_where(y_lo, y_hi - 1, [&](std::size_t i) {
                    return cov.uncovered(x_lo, y_lo, x_hi, i + 1) > 0;
                });
                const std::size_t last_row = last_where(y_lo, y_hi - 1, [&](std::size_t i) {
                    return cov.uncovered(x_lo, i, x_hi, y_hi) > 0;
                });
                // The max and min keep a fractional edge that is already tighter: an x_min of 10.4
                // stays when column 10 is free. If a hole covers columns 10 to 13 over the box's
                // full height, first_col is 14 and x_min moves there. The + 1 turns the last free
                // column into an exclusive edge.
                b.x_min = std::max(b.x_min, static_cast<double>(first_col));
                b.y_min = std::max(b.y_min, static_cast<double>(first_row));
                b.x_max = std::min(b.x_max, static_cast<double>(last_col + 1));
                b.y_max = std::min(b.y_max, static_cast<double>(last_row + 1));
            }
        }
        boxes[kept++] = b;
    }
    boxes.resize(kept);
}

// Half-open like the filled pixels: a hole from 10 to 20 contains 10.0 and 19.9 but not 20.0. An
// empty hole contains nothing, and a NaN coordinate is in no hole.
bool in_hole(const Hole& hole, double x, double y) {
    return static_cast<double>(hole.x_min) <= x && x < static_cast<double>(hole.x_max) &&
           static_cast<double>(hole.y_min) <= y && y < static_cast<double>(hole.y_max);
}

// Below this many keypoint-hole pairs the holes are tested one by one;
// above it a coverage table answers each keypoint in one lookup.
constexpr std::size_t kDirectPairs = 1 << 16;

// Removes the keypoints that lie in a hole, through the table when cov is given and hole by hole
// when it is null. Both ways must agree, since the choice depends only on the number of pairs. A
// point outside the image is kept: sampled holes lie inside it, and the table has no entry for
// such a point.
void keypoints_against(std::vector<targets::Keypoint>& keypoints, std::span<const Hole> holes,
                       const HoleCoverage* cov, std::size_t h, std::size_t w) {
    std::erase_if(keypoints, [&](const targets::Keypoint& k) {
        if (cov) {
            // Hole corners are whole numbers, so x_min <= x < x_max holds
            // exactly when it holds for floor(x).
            if (!(k.x >= 0.0 && k.x < static_cast<double>(w) && k.y >= 0.0 &&
                  k.y < static_cast<double>(h)))
                return false;
            return cov->covered(static_cast<std::size_t>(k.x), static_cast<std::size_t>(k.y));
        }
        for (const Hole& hole : holes)
            if (in_hole(hole, k.x, k.y)) return true;
        return false;
    });
}

}  // namespace

// Each hole takes its draws in the order height, width, top, left. Sizes come first because they
// set the room left for the offsets, which keeps every hole inside the image as HoleCoverage
// requires.
std::vector<Hole> sample_holes(std::size_t count, const Pair& hole_height_range,
                               const Pair& hole_width_range, std::size_t h, std::size_t w,
                               Rng& rng) {
    // The upper height limit alone picks the unit for both sides: below 1.0 both ranges are
    // fractions of the image, from 1.0 on both are pixels.
    const bool pixels = hole_height_range[1] >= 1.0;
    std::vector<Hole> holes;
    holes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t hh = draw_side(pixels, hole_height_range, h, rng);
        const std::size_t hw = draw_side(pixels, hole_width_range, w, rng);
        const std::size_t y = draw_offset(h - hh, rng);
        const std::size_t x = draw_offset(w - hw, rng);
        holes.push_back(Hole{x, y, x + hw, y + hh});
    }
    return holes;
}

// Buffers that no hole changes stay borrowed; the others are made owned before the first write.
// The fill still runs when all holes are empty, because random_uniform advances rng for those too.
void fill_holes(Buf& buf, std::span<const Hole> holes, const DropoutFill& fill, Rng& rng) {
    if (std::any_of(holes.begin(), holes.end(), [](const Hole& h) { return !hole_empty(h); }))
        buffer::make_owned(buf);
    buffer::visit(buf, [&](auto& a) { fill_holes_go(a, holes, fill, rng); });
}

// Builds a summed table in which the entry at row y, column x counts the uncovered pixels above
// and to the left; row 0 and column 0 stay zero. Work grows with the holes plus the pixels, not
// with the holes' areas, so heavy overlap costs nothing extra. Holes must lie within h and w.
HoleCoverage::HoleCoverage(std::span<const Hole> holes, std::size_t h, std::size_t w)
    : h_(h), w_(w), sat_((h + 1) * (w + 1), 0) {
    // Each hole adds +1 over its columns from its first row and -1 from the
    // row after its last; the running column counts then say how many holes
    // cover each pixel of the current row.
    struct Edge {
        std::size_t x;
        std::int32_t delta;
    };
    // Edges are grouped by row with a counting sort. There are h + 2 entries because a hole
    // touching the bottom puts edges in row h, whose end is start[h + 1]. For one hole over rows 1
    // and 2 with h = 4, the sums become 0, 0, 2, 2, 4, 4: row 1 owns edges 0 and 1, row 3 owns
    // edges 2 and 3.
    std::vector<std::size_t> start(h + 2, 0);
    for (const Hole& hole : holes) {
        if (hole_empty(hole)) continue;
        start[hole.y_min + 1] += 2;
        start[hole.y_max + 1] += 2;
    }
    for (std::size_t y = 0; y <= h; ++y) start[y + 1] += start[y];
    std::vector<Edge> edges(start[h + 1]);
    // A separate write position per row, so that start keeps the group bounds for the sweep below.
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (const Hole& hole : holes) {
        if (hole_empty(hole)) continue;
        edges[next[hole.y_min]++] = {hole.x_min, 1};
        edges[next[hole.y_min]++] = {hole.x_max, -1};
        edges[next[hole.y_max]++] = {hole.x_min, -1};
        edges[next[hole.y_max]++] = {hole.x_max, 1};
    }
    // Carried from row to row, so a row applies only the edges that begin or end there. The extra
    // slot takes the edge of a hole that reaches the right border, where x_max equals w.
    std::vector<std::int32_t> step(w + 1, 0);
    const std::size_t stride = w + 1;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t e = start[y]; e < start[y + 1]; ++e) step[edges[e].x] += edges[e].delta;
        const std::uint32_t* above = sat_.data() + y * stride;
        std::uint32_t* row = sat_.data() + (y + 1) * stride;
        std::int32_t holes_here = 0;
        std::uint32_t free_in_row = 0;
        for (std::size_t x = 0; x < w; ++x) {
            // For a hole over columns 2 to 4 with w = 6, holes_here runs 0, 0, 1, 1, 1, 0 and
            // free_in_row 1, 2, 2, 2, 2, 3. Adding the entry above turns the row count into the
            // count for all rows so far.
            holes_here += step[x];
            free_in_row += holes_here == 0;
            row[x + 1] = above[x + 1] + free_in_row;
        }
    }
}

// Counts the free pixels with x0 <= x < x1 and y0 <= y < y1 from four lookups; the top-left corner
// is added back because it was subtracted twice. The corners must be ordered and at most w_ and
// h_, or the lookups leave the table or the difference wraps.
std::uint64_t HoleCoverage::uncovered(std::size_t x0, std::size_t y0, std::size_t x1,
                                      std::size_t y1) const {
    const std::size_t s = w_ + 1;
    // Unsigned wrap-around cancels: the true result is never negative.
    const std::uint32_t v = sat_[y1 * s + x1] - sat_[y0 * s + x1] - sat_[y1 * s + x0] +
                            sat_[y0 * s + x0];
    return v;
}

void dropout_boxes(std::vector<targets::BBox>& boxes, std::span<const Hole> holes, std::size_t h,
                   std::size_t w, bool shrink) {
    if (boxes.empty()) return;
    const HoleCoverage cov(holes, h, w);
    boxes_against(boxes, cov, h, w, shrink);
}

// Chooses between testing pairs directly and building a table over the whole image. The limit is
// divided by the hole count instead of multiplying the two sizes, which cannot overflow, and the
// empty check above it rules out a zero divisor. With 8 holes, up to 8192 keypoints are tested
// directly.
void dropout_keypoints(std::vector<targets::Keypoint>& keypoints, std::span<const Hole> holes,
                       std::size_t h, std::size_t w) {
    if (keypoints.empty() || holes.empty()) return;
    if (keypoints.size() <= kDirectPairs / holes.size()) {
        keypoints_against(keypoints, holes, nullptr, h, w);
        return;
    }
    const HoleCoverage cov(holes, h, w);
    keypoints_against(keypoints, holes, &cov, h, w);
}

// Checks the hole count, fills, size ranges and mode name before a step can run. fill_holes_go and
// sample_holes do not repeat these checks.
Status rules(const Checker& c, const rec::CoarseDropout& r) {
    const auto [holes_lo, holes_hi] = r.num_holes_range;
    if (holes_lo > holes_hi) return fault(format("{}.num_holes_range: lo > hi", c.name));
    if (holes_hi > kMaxHoles)
        return fault(format("{}.num_holes_range: at most {} holes", c.name, kMaxHoles));
    const auto* values = std::get_if<DropoutFill::Value>(&r.fill.v);
    if (values) VORNS_TRY(Checker::fill(c.name, values->values));
    if (r.fill_mask) VORNS_TRY(c.mask_fill(*r.fill_mask));
    VORNS_TRY(c.range("hole_height_range", r.hole_height_range));
    VORNS_TRY(c.range("hole_width_range", r.hole_width_range));
    if (!(r.hole_height_range[0] >= 0.0 && r.hole_width_range[0] >= 0.0))
        return fault(format("{}: hole sizes must be >= 0", c.name));
    if (const auto* mode = std::get_if<DropoutFill::Mode>(&r.fill.v)) {
        if (mode->name != "random" && mode->name != "random_uniform")
            return fault(format(
                "{}.fill: unsupported mode {} (use a value, \"random\" or \"random_uniform\")",
                c.name, text::debug_quoted(mode->name)));
    }
    return {};
}

// Draws the count, the holes and one fill seed from the shared stream, then fills images and
// masks, then updates boxes and keypoints.
Status step(const rec::CoarseDropout& r, Sample& s, Rng& rng, bool remove_invisible) {
    const std::size_t h = s.image.h(), w = s.image.w();
    const std::size_t count = static_cast<std::size_t>(
        rng.int_inclusive(static_cast<std::int64_t>(r.num_holes_range[0]),
                          static_cast<std::int64_t>(r.num_holes_range[1])));
    const std::vector<Hole> holes =
        sample_holes(count, r.hole_height_range, r.hole_width_range, h, w, rng);
    // Drawn even when there are no holes or the fill is a plain value, so the fill setting does
    // not move later draws in the shared stream.
    const std::uint64_t seed = rng.next_u64();
    s.record("CoarseDropout", [&] {
        json::Array list;
        list.reserve(holes.size());
        for (const Hole& hole : holes)
            list.emplace_back(json::Array{hole.x_min, hole.y_min, hole.x_max, hole.y_max});
        return json::Object{{"holes", std::move(list)}};
    });
    // Leaves after recording the empty list. It also keeps the division by holes.size() below from
    // dividing by zero.
    if (holes.empty()) return {};

    VORNS_TRY(s.for_each_image([&](Buf& b) -> Status {
        // Restarted from the seed for each buffer, so images of the same shape and type get
        // identical random content.
        Rng fill_rng = Rng::seed_from_u64(seed);
        fill_holes(b, holes, r.fill, fill_rng);
        return {};
    }));
    if (r.fill_mask) {
        Rng fill_rng = Rng::seed_from_u64(seed);
        // A mask fill is always a value, so it draws nothing and fill_rng only satisfies the
        // signature.
        const DropoutFill mask_fill{DropoutFill::Value{*r.fill_mask}};
        for (Buf& m : s.masks) fill_holes(m, holes, mask_fill, fill_rng);
    }

    // One coverage table serves boxes and keypoints.
    std::optional<HoleCoverage> cov;
    const bool boxes = !s.boxes.empty() && r.bbox_handling != DropoutBboxes::Keep;
    // Auto follows the caller's remove_invisible flag; the explicit settings ignore it.
    const bool remove = r.keypoint_handling == DropoutKeypoints::Auto
                            ? remove_invisible
                            : r.keypoint_handling == DropoutKeypoints::Remove;
    const bool points = remove && !s.keypoints.empty();
    // The same threshold as in dropout_keypoints. The table is built when either use needs it, but
    // a small set of keypoints is still tested directly even if the boxes have already caused it
    // to be built.
    const bool points_by_table = points && s.keypoints.size() > kDirectPairs / holes.size();
    if (boxes || points_by_table) cov.emplace(holes, h, w);
    if (boxes) boxes_against(s.boxes, *cov, h, w, r.bbox_handling == DropoutBboxes::Shrink);
    if (points) keypoints_against(s.keypoints, holes, points_by_table ? &*cov : nullptr, h, w);
    return {};
}

}  // namespace vorns_core::transforms
