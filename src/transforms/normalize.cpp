// Normalize: every image and extra image becomes float32 through a
// per-channel affine map, with fixed statistics (the standard mode, through
// the Normalize kernel) or statistics measured on each buffer. Draws nothing.
#include "../ops/normalize.h"

#include <cmath>
#include <limits>

#include "../ops/quiet_nan.h"
#include "../text.h"
#include "photometric.h"

namespace vorns_core::transforms {

namespace {

using text::format;

// One channel group: its channels are first, first + stride, ... below c, so
// a group is a single channel (stride = c) or all channels (stride = 1).
struct Group {
    std::size_t first, stride;
};

struct Stats {
    double centre, scale;
    bool clamp;
};

Stats measure(const float* v, std::size_t n, Group g, NormMode mode, double eps, bool per_channel) {
    const double count = std::max(1.0, static_cast<double>(n / g.stride));
    if (mode == NormMode::Image || mode == NormMode::ImagePerChannel) {
        double sum = -0.0;
        for (std::size_t i = g.first; i < n; i += g.stride) sum += static_cast<double>(v[i]);
        const double mean = sum / count;
        double squares = -0.0;
        for (std::size_t i = g.first; i < n; i += g.stride) {
            const double d = static_cast<double>(v[i]) - mean;
            squares += d * d;
        }
        return {mean, std::sqrt(squares / count) + eps, true};
    }
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (std::size_t i = g.first; i < n; i += g.stride) {
        const double x = static_cast<double>(v[i]);
        // A NaN never replaces either end.
        if (x < lo) lo = x;
        if (x > hi) hi = x;
    }
    const double range = hi - lo;
    if (per_channel) return {lo, range + eps, true};
    return {lo, std::max(range, 2.2250738585072014e-308), false};
}

}  // namespace

Array3<float> normalize_per_image(const Buf& buf, NormMode mode) {
    const std::size_t h = buf.h(), w = buf.w(), c = buf.c();
    Array3<float> work(h, w, c);
    const std::size_t n = work.size();
    buffer::visit(buf, [&](const auto& a) {
        for (std::size_t i = 0; i < n; ++i) work.data()[i] = static_cast<float>(a.data()[i]);
    });
    Array3<float> out(h, w, c);
    if (n == 0) return out;
    const double eps =
        mode == NormMode::ImagePerChannel && buf.dtype() != Dtype::U8 ? 0.0 : 0.0001;
    const bool per_channel =
        (mode == NormMode::ImagePerChannel || mode == NormMode::MinMaxPerChannel) && c > 1;
    const std::size_t groups = per_channel ? c : 1;
    const Group whole{0, 1};
    const float* v = work.data();
    float* o = out.data();
    for (std::size_t g = 0; g < groups; ++g) {
        const Group group = per_channel ? Group{g, c} : whole;
        const Stats st = measure(v, n, group, mode, eps, per_channel);
        if (st.scale == 0.0) {
            // Only a constant group with no eps gets here (image_per_channel
            // on a non-uint8 buffer): 0 / 0 would fill it with NaN, where
            // every other mode gives a constant group 0.
            for (std::size_t i = group.first; i < n; i += group.stride) o[i] = 0.0f;
            continue;
        }
        for (std::size_t i = group.first; i < n; i += group.stride) {
            double y = (static_cast<double>(v[i]) - st.centre) / st.scale;
            if (st.clamp) {
                if (y > 20.0) y = 20.0;
                else if (y < -20.0) y = -20.0;
            }
            // A NaN here comes from a NaN element or from statistics summed
            // over several (a NaN or infinite mean, inf - inf): which NaN's
            // bits survive a sum depends on the compiler's operand order, so
            // every NaN leaves as the one quiet NaN.
            o[i] = ops::quiet_nan(static_cast<float>(y));
        }
    }
    return out;
}

Status rules(const Checker& c, const rec::Normalize& r) {
    if (r.mean.empty() || r.std.empty())
        return fault(format("{}: mean/std must not be empty", c.name));
    bool zero = r.max_pixel_value == 0.0;
    for (double s : r.std) zero = zero || s == 0.0;
    if (zero) return fault(format("{}: std and max_pixel_value must be non-zero", c.name));
    bool finite = std::isfinite(r.max_pixel_value);
    for (double m : r.mean) finite = finite && std::isfinite(m);
    for (double s : r.std) finite = finite && std::isfinite(s);
    if (!finite)
        return fault(format("{}: mean, std and max_pixel_value must be finite", c.name));
    return {};
}

Status step(const rec::Normalize& r, Sample& s, Rng&, bool) {
    s.record("Normalize", [] { return json::Object{}; });
    return s.for_each_image([&](Buf& b) -> Status {
        if (r.normalization == NormMode::Standard) {
            auto out = ops::normalize::normalize(b, r.mean, r.std, r.max_pixel_value);
            if (!out) return std::move(out).error();
            b = Buf(std::move(out).value());
        } else {
            b = Buf(normalize_per_image(b, r.normalization));
        }
        return {};
    });
}

}  // namespace vorns_core::transforms
