/*
 * Pins down which records validation accepts and the exact text of each refusal. A record is
 * wrapped into a Transform, run through validate_at, and the resulting message is compared with
 * the expected one. Many rows carry two faults at once, so they also fix the order in which the
 * rules are judged, and reordering checks in the validator can break them even when the set of
 * rules stays the same. Trees of compositions are built by small helpers to test recursion and the
 * depth limit, and a last test walks the default record of each kind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "transforms/records.h"

// g++ 12 warns about members left out of a designated initializer even when
// they have default member initializers, which is exactly how these tables
// spell "the default record, with one field changed".
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace vorns_core;
using namespace vorns_core::transforms;

namespace {

// NaN makes every ordered comparison false, so a check written as "lo > hi" or "p < 0 || p > 1"
// would let it through. The NaN rows force the rules to reject it explicitly.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinity can satisfy lo <= hi, as in the range (0.0, inf), so rows using it prove that
// finiteness is tested apart from order.
const double kInf = std::numeric_limits<double>::infinity();

// A record and the message it must fail with ("" when it must pass).
struct Case {
    // The tables are braced lists, and a vector copies its elements out of such a list. Transform
    // therefore has to stay copyable, even where a row moves a local record into it.
    Transform t;
    // Compared for full equality, so a change of wording, field name or number format in the
    // validator needs the matching rows changed too.
    std::string want;
};

// Takes the record by value, so a temporary and a local passed with std::move both end up moved
// into the Transform. A local handed over this way must not be read afterwards.
template <class R>
Transform T(R r) {
    return Transform{std::move(r)};
}

// Turns a validation result into text that a table can compare. The depth argument is the level at
// which the given transform is taken to sit, so a test can place a small tree deep down without
// building the levels above it.
std::string verdict(const Transform& t, std::size_t depth = 0) {
    Status s = t.validate_at(depth);
    if (s.ok()) return "";
    // An error of another kind is recorded as a failure without stopping, and the message is still
    // returned, so the caller's comparison also reports.
    EXPECT_EQ(s.error().kind, AugError::Kind::InvalidParameter) << s.error().message;
    return s.error().message;
}

// Uses EXPECT rather than ASSERT so that one run lists all mismatching rows instead of the first.
// The index in the failure text counts from 0, so "case 7" is the eighth row of the table.
void run_table(const std::vector<Case>& cases) {
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(verdict(cases[i].t), cases[i].want)
            << "case " << i << " (" << cases[i].t.name() << ")";
}

// Stores the mode text without checking it, which lets the tables carry unsupported modes as far
// as validation. The other fields keep their defaults, so the mode is the one thing that can be
// wrong.
rec::CoarseDropout dropout_mode(std::string mode) {
    rec::CoarseDropout r;
    r.fill.v = DropoutFill::Mode{std::move(mode)};
    return r;
}

// `levels` compositions nested inside each other, alternating the four kinds,
// with a flip at the bottom.
Transform nested(std::size_t levels, Transform leaf = T(rec::HorizontalFlip{})) {
    // Builds from the inside out: the tree so far becomes the only child of the next composition.
    // With levels = 5 the leaf is wrapped in Compose, Sequential, OneOf, SomeOf and Compose again,
    // the last being the root. With levels = 0 the leaf comes back unwrapped. Seen from a root at
    // depth 0, the leaf sits at depth equal to levels.
    Transform t = std::move(leaf);
    for (std::size_t i = 0; i < levels; ++i) {
        TransformList kids;
        // This leaves t moved from, so each branch of the switch below has to assign it again
        // before the next round or the return.
        kids.push_back(std::move(t));
        switch (i % 4) {
            case 0: t = T(rec::Compose{std::move(kids)}); break;
            case 1: t = T(rec::Sequential{std::move(kids)}); break;
            case 2: t = T(rec::OneOf{std::move(kids)}); break;
            // SomeOf keeps its default n of 1, which its single child satisfies, so these trees
            // have no count fault that could hide the depth error.
            default: t = T(rec::SomeOf{std::move(kids)}); break;
        }
    }
    return t;
}

// The vector gives callers a braced list to write; its elements are then copied, not moved, into
// the TransformList.
TransformList list(std::vector<Transform> v) { return TransformList(v.begin(), v.end()); }

}  // namespace

// Both ends of the interval are allowed, and -0.0 passes because it compares equal to 0.
TEST(Validate, Probability) {
    // These messages print numbers in a plain style: 2 has no decimal point and -1e-7 is written
    // out as -0.0000001. Range and fill messages use another style, with 1.0 for whole values and
    // exponents for very small or large ones. The two must not be merged, since the rows compare
    // the text exactly.
    run_table({
        {T(rec::HorizontalFlip{.p = 1.0}), ""},
        {T(rec::HorizontalFlip{.p = 0.0}), ""},
        {T(rec::HorizontalFlip{.p = -0.0}), ""},
        {T(rec::HorizontalFlip{.p = 1.0000001}),
         "HorizontalFlip.p must be in [0, 1], got 1.0000001"},
        {T(rec::VerticalFlip{.p = -0.1}), "VerticalFlip.p must be in [0, 1], got -0.1"},
        {T(rec::Transpose{.p = kNaN}), "Transpose.p must be in [0, 1], got NaN"},
        {T(rec::RandomRotate90{.p = 2}), "RandomRotate90.p must be in [0, 1], got 2"},
        {T(rec::Resize{.height = 1, .width = 1, .p = kInf}),
         "Resize.p must be in [0, 1], got inf"},
        {T(rec::Resize{.height = 1, .width = 1, .p = -1e-7}),
         "Resize.p must be in [0, 1], got -0.0000001"},
        {T(rec::Compose{.p = 1.5}), "Compose.p must be in [0, 1], got 1.5"},
        // p is judged before the kind's own rules.
        {T(rec::Resize{.height = 0, .width = 0, .p = 3}), "Resize.p must be in [0, 1], got 3"},
    });
}

// A composition is judged in the order p, then its children from first to last, then its own count
// rules. An error from below is passed up unchanged, with no path or parent name added.
TEST(Validate, Compositions) {
    // A SomeOf with an invalid first child reports the child, not its own n.
    rec::SomeOf bad_child;
    bad_child.transforms = list({T(rec::HorizontalFlip{.p = 2}), T(rec::VerticalFlip{})});
    // With two children, 5000 breaks both the child count and the limit of 1024, so this record
    // would fail even if its first child were valid. That makes the child's message proof of the
    // order.
    bad_child.n = 5000;

    // The first faulty child wins, and a grandchild is named by its own kind.
    rec::Compose first_wins{list({
        T(rec::VerticalFlip{}),
        T(rec::Sequential{list({T(rec::ToGray{.num_output_channels = 0})})}),
        T(rec::Transpose{.p = 7}),
    })};

    // The children are default Transpose records, which are valid, so only n, replace and the
    // number of children can decide the verdict.
    auto some_of = [](std::size_t kids, std::size_t n, bool replace) {
        rec::SomeOf r;
        for (std::size_t i = 0; i < kids; ++i) r.transforms.push_back(T(rec::Transpose{}));
        r.n = n;
        r.replace = replace;
        return T(std::move(r));
    };

    // Without replace, n is compared with the child count before the fixed limit: n = 2000 over 2
    // children reports the children, while n = 1025 over 1100 children passes that test and meets
    // the limit of 1024. With replace the child count is ignored but the limit still holds, so
    // 1024 passes and 1025 fails. An empty child list is then accepted even with n = 1024.
    run_table({
        {T(rec::Sequential{list({T(rec::HorizontalFlip{.p = 2})})}),
         "HorizontalFlip.p must be in [0, 1], got 2"},
        {T(rec::OneOf{list({T(rec::HorizontalFlip{.p = 0}), T(rec::VerticalFlip{.p = 0})})}),
         ""},
        {T(std::move(bad_child)), "HorizontalFlip.p must be in [0, 1], got 2"},
        {T(std::move(first_wins)), "ToGray.num_output_channels must be > 0"},
        {some_of(2, 3, false), "SomeOf: n = 3 > 2 transforms (use replace=True)"},
        {some_of(2, 2000, false), "SomeOf: n = 2000 > 2 transforms (use replace=True)"},
        {some_of(2, 2, false), ""},
        {some_of(2, 3, true), ""},
        {some_of(2, 1024, true), ""},
        {some_of(2, 1025, true), "SomeOf: n = 1025 exceeds the limit of 1024"},
        {some_of(1100, 1025, false), "SomeOf: n = 1025 exceeds the limit of 1024"},
        {some_of(0, 0, false), ""},
        {some_of(0, 1, false), "SomeOf: n = 1 > 0 transforms (use replace=True)"},
        {some_of(0, 1024, true), ""},
        {T(rec::Compose{}), ""},
    });
}

// For a tree of L compositions started at depth d, the innermost composition sits at d + L - 1,
// and that number may be at most 32. So 33 levels from depth 0 end at 32 and pass, while the same
// tree from depth 1 ends at 33 and is refused.
TEST(Validate, NestingDepth) {
    // Depths 0 to 32 hold compositions; a 34th level sits at depth 33.
    EXPECT_EQ(verdict(nested(33)), "");
    EXPECT_EQ(verdict(nested(34)), "compositions are nested more than 32 levels deep");
    // Under a pipeline root (depth 0) the document's own transforms start at 1.
    EXPECT_EQ(verdict(nested(33), 1), "compositions are nested more than 32 levels deep");
    // The composition sits exactly on the limit and its flip one level lower, at 33. This passes
    // because a leaf has no depth rule of its own.
    EXPECT_EQ(verdict(nested(1), 32), "");
    EXPECT_EQ(verdict(nested(1), 33), "compositions are nested more than 32 levels deep");
    // Only compositions are refused for their depth, and p is still judged first.
    EXPECT_EQ(verdict(T(rec::HorizontalFlip{}), 1000), "");
    // Depth 40 is already over the limit, so this record has two faults, and p has to be the one
    // reported.
    EXPECT_EQ(verdict(T(rec::Compose{.p = 2}), 40), "Compose.p must be in [0, 1], got 2");
    // A leaf's own fault deep inside is still found, under its name.
    EXPECT_EQ(verdict(nested(33, T(rec::RandomGamma{.gamma_limit = {0.0, 1.0}}))),
              "RandomGamma.gamma_limit must be > 0");
    // A deep tree is cut off at the depth limit instead of being walked whole.
    EXPECT_EQ(verdict(nested(5000)), "compositions are nested more than 32 levels deep");
}

// Sizes of 0 and sizes above the limit are separate faults with separate messages, and the limit
// itself is still allowed.
TEST(Validate, CropsResizesAndPads) {
    // One more than the largest accepted side of 1048576, so it is the smallest value that must be
    // refused.
    const std::size_t over = 1048577;
    rec::CenterCrop center;
    center.height = 4;
    center.width = 4;
    // The sides are set to 4 because the zero defaults would fail the size rule and hide the fill
    // fault. The message prints the whole list, including the finite 1.0, and marks the field as
    // the mask fill.
    center.fill_mask = {1.0, kNaN};
    rec::SmallestMaxSize smallest;
    // A list that is not empty but holds a zero. It must give the same message as an empty list,
    // since one rule covers both.
    smallest.max_size = {0};

    // Both sides are tested for zero before either is tested against the limit, so 0 by 1048577
    // reports "0x1048577". When both sides are too large, the height is named because it is looked
    // at first. PadIfNeeded differs from the crops: a minimum side of 0 is accepted, and only its
    // divisors have to be above 0.
    run_table({
        {T(rec::RandomCrop{.height = 0, .width = 5}),
         "RandomCrop: height and width must be > 0, got 0x5"},
        {T(rec::RandomCrop{.height = over, .width = 5}),
         "RandomCrop.height = 1048577 exceeds vorns' limit of 1048576 px"},
        {T(rec::RandomCrop{.height = over, .width = over}),
         "RandomCrop.height = 1048577 exceeds vorns' limit of 1048576 px"},
        {T(rec::RandomCrop{.height = 1048576, .width = 1048576}), ""},
        {T(rec::RandomCrop{.height = 2, .width = 3, .fill = {}}),
         "RandomCrop.fill must not be empty"},
        {T(std::move(center)), "CenterCrop (fill_mask).fill must be finite, got [1.0, NaN]"},
        {T(rec::RandomResizedCrop{.height = 8, .width = 0}),
         "RandomResizedCrop: height and width must be > 0, got 8x0"},
        {T(rec::RandomResizedCrop{.height = 8, .width = 8, .scale = {0.0, 1.0}}),
         "RandomResizedCrop: scale and ratio must be positive"},
        {T(rec::RandomResizedCrop{.height = 8, .width = 8, .ratio = {-1.0, 1.0}}),
         "RandomResizedCrop: scale and ratio must be positive"},
        {T(rec::RandomResizedCrop{.height = 8, .width = 8, .scale = {1.0, 0.5}}),
         "RandomResizedCrop.scale: invalid range (1.0, 0.5) (need finite lo <= hi)"},
        {T(rec::RandomResizedCrop{.height = 8, .width = 8, .ratio = {kNaN, 1.0}}),
         "RandomResizedCrop.ratio: invalid range (NaN, 1.0) (need finite lo <= hi)"},
        {T(rec::RandomResizedCrop{.height = 8, .width = 8, .scale = {1e-9, 1e-9}}), ""},
        {T(rec::Resize{.height = 5, .width = over}),
         "Resize.width = 1048577 exceeds vorns' limit of 1048576 px"},
        {T(rec::Resize{.height = 0, .width = over}),
         "Resize: height and width must be > 0, got 0x1048577"},
        {T(rec::LongestMaxSize{.max_size = {512, 0}}),
         "LongestMaxSize.max_size must be non-empty and > 0"},
        {T(rec::LongestMaxSize{.max_size = {}}),
         "LongestMaxSize.max_size must be non-empty and > 0"},
        // The zero is reported even after an oversized value.
        {T(rec::LongestMaxSize{.max_size = {2000000, 0}}),
         "LongestMaxSize.max_size must be non-empty and > 0"},
        {T(rec::LongestMaxSize{.max_size = {512, 2000000}}),
         "LongestMaxSize.max_size = 2000000 exceeds vorns' limit of 1048576 px"},
        {T(std::move(smallest)), "SmallestMaxSize.max_size must be non-empty and > 0"},
        {T(rec::LongestMaxSize{.max_size = {1, 1048576}}), ""},
        {T(rec::PadIfNeeded{.pad_height_divisor = 0}), "PadIfNeeded: divisors must be > 0"},
        {T(rec::PadIfNeeded{.pad_width_divisor = 0}), "PadIfNeeded: divisors must be > 0"},
        {T(rec::PadIfNeeded{.min_height = 2000000}),
         "PadIfNeeded.min_height = 2000000 exceeds vorns' limit of 1048576 px"},
        {T(rec::PadIfNeeded{.min_width = over}),
         "PadIfNeeded.min_width = 1048577 exceeds vorns' limit of 1048576 px"},
        {T(rec::PadIfNeeded{.pad_height_divisor = over}),
         "PadIfNeeded.pad_height_divisor = 1048577 exceeds vorns' limit of 1048576 px"},
        {T(rec::PadIfNeeded{.pad_width_divisor = over}),
         "PadIfNeeded.pad_width_divisor = 1048577 exceeds vorns' limit of 1048576 px"},
        // Fills come first, then the divisors, then the sides.
        {T(rec::PadIfNeeded{.min_height = over, .pad_width_divisor = 0, .fill = {}}),
         "PadIfNeeded.fill must not be empty"},
        {T(rec::PadIfNeeded{.min_height = over, .pad_width_divisor = 0}),
         "PadIfNeeded: divisors must be > 0"},
        {T(rec::PadIfNeeded{.min_height = 1048576, .min_width = 0, .pad_height_divisor = 1}), ""},
    });
}

// These kinds share the range and fill rules, and the record's name and field are put in front of
// the common text. Shear is bounded strictly on both sides: 90 and -90 fail while 89.9 passes.
TEST(Validate, AffineKinds) {
    // For ShiftScaleRotate the lower bound stored in the record is itself compared with 0: 0.0 and
    // -0.5 fail, 0.01 passes. ElasticTransform takes any finite alpha, negative ones included, and
    // its sigma has no tolerance around 0, since even the smallest positive double passes. Its
    // message always shows both values, in the plain number style and with the sign of -0 kept.
    run_table({
        {T(rec::Rotate{.limit = {10.0, -10.0}}),
         "Rotate.limit: invalid range (10.0, -10.0) (need finite lo <= hi)"},
        {T(rec::Rotate{.limit = {-kInf, 0.0}}),
         "Rotate.limit: invalid range (-inf, 0.0) (need finite lo <= hi)"},
        {T(rec::Rotate{.fill = {}}), "Rotate.fill must not be empty"},
        {T(rec::Rotate{.fill_mask = {}}), "Rotate (fill_mask).fill must not be empty"},
        {T(rec::Rotate{.fill_mask = {kNaN}}), "Rotate (fill_mask).fill must be finite, got [NaN]"},
        {T(rec::Rotate{.fill = {0.0, kNaN}}), "Rotate.fill must be finite, got [0.0, NaN]"},
        {T(rec::Rotate{.fill = {1e20, 1.5e-7, -kInf}}),
         "Rotate.fill must be finite, got [1e20, 1.5e-7, -inf]"},
        {T(rec::Rotate{.fit_output = true, .crop_border = true}),
         "Rotate: fit_output and crop_border are mutually exclusive"},
        {T(rec::Rotate{.limit = {-180.0, 180.0}, .fit_output = true}), ""},

        {T(rec::Affine{.scale_x = {1.0, 0.5}}),
         "Affine.scale_x: invalid range (1.0, 0.5) (need finite lo <= hi)"},
        {T(rec::Affine{.translate_y = {0.0, kInf}}),
         "Affine.translate_y: invalid range (0.0, inf) (need finite lo <= hi)"},
        {T(rec::Affine{.shear_y = {1e16, 1.0}}),
         "Affine.shear_y: invalid range (1e16, 1.0) (need finite lo <= hi)"},
        // Every range is checked before the scale rule.
        {T(rec::Affine{.scale_y = {0.0, 1.0}, .rotate = {kNaN, kNaN}}),
         "Affine.rotate: invalid range (NaN, NaN) (need finite lo <= hi)"},
        {T(rec::Affine{.scale_y = {0.0, 1.0}}), "Affine: scale must be > 0"},
        {T(rec::Affine{.shear_x = {-90.0, 0.0}}), "Affine: |shear| must be < 90 degrees"},
        {T(rec::Affine{.shear_y = {0.0, 90.0}}), "Affine: |shear| must be < 90 degrees"},
        {T(rec::Affine{.shear_x = {-89.9, 89.9}, .shear_y = {-89.9, 89.9}}), ""},
        {T(rec::Affine{.fill_mask = {}}), "Affine (fill_mask).fill must not be empty"},

        {T(rec::ShiftScaleRotate{.shift_limit_y = {0.2, 0.1}}),
         "ShiftScaleRotate.shift_limit_y: invalid range (0.2, 0.1) (need finite lo <= hi)"},
        {T(rec::ShiftScaleRotate{.scale_limit = {0.0, 1.0}}),
         "ShiftScaleRotate: scale must stay > 0 (scale_limit lower bound > -1)"},
        {T(rec::ShiftScaleRotate{.scale_limit = {-0.5, 1.0}}),
         "ShiftScaleRotate: scale must stay > 0 (scale_limit lower bound > -1)"},
        {T(rec::ShiftScaleRotate{.fill = {kInf}}),
         "ShiftScaleRotate.fill must be finite, got [inf]"},
        {T(rec::ShiftScaleRotate{.scale_limit = {0.01, 0.01}}), ""},

        {T(rec::Perspective{.scale = {0.2, 0.1}}),
         "Perspective.scale: invalid range (0.2, 0.1) (need finite lo <= hi)"},
        {T(rec::Perspective{.scale = {-0.1, 0.1}}), "Perspective.scale must be >= 0"},
        {T(rec::Perspective{.scale = {0.0, 0.0}}), ""},
        {T(rec::Perspective{.fill = {}}), "Perspective.fill must not be empty"},

        {T(rec::ElasticTransform{.alpha = kInf}),
         "ElasticTransform: alpha must be finite and sigma finite and > 0 "
         "(got alpha=inf, sigma=50)"},
        {T(rec::ElasticTransform{.alpha = 2.5, .sigma = 0.0}),
         "ElasticTransform: alpha must be finite and sigma finite and > 0 "
         "(got alpha=2.5, sigma=0)"},
        {T(rec::ElasticTransform{.alpha = 1.0, .sigma = -0.0000001}),
         "ElasticTransform: alpha must be finite and sigma finite and > 0 "
         "(got alpha=1, sigma=-0.0000001)"},
        {T(rec::ElasticTransform{.alpha = -0.0, .sigma = kNaN}),
         "ElasticTransform: alpha must be finite and sigma finite and > 0 "
         "(got alpha=-0, sigma=NaN)"},
        {T(rec::ElasticTransform{.alpha = -3.0,
                                 .sigma = std::numeric_limits<double>::denorm_min()}),
         ""},
        {T(rec::ElasticTransform{.fill_mask = {kNaN}}),
         "ElasticTransform (fill_mask).fill must be finite, got [NaN]"},
    });
}

// Each ColorJitter field is checked completely, range first and then its limits, before the next
// field is looked at. A change to one loop over ranges followed by one over limits would alter
// which fault is reported.
TEST(Validate, ColourKinds) {
    // An inverted hue range such as (0.3, 0.2) gets the range message although both ends lie
    // within the hue bounds, which are inclusive at -0.5 and 0.5. RandomBrightnessContrast has no
    // sign or size rule, so (-5.0, 5.0) passes. The gamma limit must be above 0, whereas a CLAHE
    // clip limit of 0 is fine. The tile limit applies to each axis alone, so 256 by 1 passes and
    // 257 fails on either axis.
    run_table({
        {T(rec::ColorJitter{.brightness = {1.2, 0.8}}),
         "ColorJitter.brightness: invalid range (1.2, 0.8) (need finite lo <= hi)"},
        {T(rec::ColorJitter{.contrast = {-0.1, 1.0}}),
         "ColorJitter.contrast: factors must be >= 0"},
        // brightness is judged whole before contrast's range.
        {T(rec::ColorJitter{.brightness = {-1.0, 1.0}, .contrast = {2.0, 1.0}}),
         "ColorJitter.brightness: factors must be >= 0"},
        {T(rec::ColorJitter{.saturation = {0.0, kInf}}),
         "ColorJitter.saturation: invalid range (0.0, inf) (need finite lo <= hi)"},
        {T(rec::ColorJitter{.hue = {-0.6, 0.0}}), "ColorJitter.hue must lie in [-0.5, 0.5]"},
        {T(rec::ColorJitter{.hue = {0.0, 0.51}}), "ColorJitter.hue must lie in [-0.5, 0.5]"},
        {T(rec::ColorJitter{.hue = {0.3, 0.2}}),
         "ColorJitter.hue: invalid range (0.3, 0.2) (need finite lo <= hi)"},
        {T(rec::ColorJitter{.brightness = {0.0, 0.0}, .hue = {-0.5, 0.5}}), ""},

        {T(rec::RandomBrightnessContrast{.brightness_limit = {0.5, 0.0}}),
         "RandomBrightnessContrast.brightness_limit: invalid range (0.5, 0.0) "
         "(need finite lo <= hi)"},
        {T(rec::RandomBrightnessContrast{.contrast_limit = {kNaN, 0.0}}),
         "RandomBrightnessContrast.contrast_limit: invalid range (NaN, 0.0) "
         "(need finite lo <= hi)"},
        {T(rec::RandomBrightnessContrast{.brightness_limit = {-5.0, 5.0}}), ""},

        {T(rec::HueSaturationValue{.hue_shift_limit = {1.0, -1.0}}),
         "HueSaturationValue.hue_shift_limit: invalid range (1.0, -1.0) (need finite lo <= hi)"},
        {T(rec::HueSaturationValue{.sat_shift_limit = {0.0, kInf}}),
         "HueSaturationValue.sat_shift_limit: invalid range (0.0, inf) (need finite lo <= hi)"},
        {T(rec::HueSaturationValue{.val_shift_limit = {0.00001, 0.0}}),
         "HueSaturationValue.val_shift_limit: invalid range (1e-5, 0.0) (need finite lo <= hi)"},

        {T(rec::RandomGamma{.gamma_limit = {120.0, 80.0}}),
         "RandomGamma.gamma_limit: invalid range (120.0, 80.0) (need finite lo <= hi)"},
        {T(rec::RandomGamma{.gamma_limit = {0.0, 80.0}}), "RandomGamma.gamma_limit must be > 0"},
        {T(rec::RandomGamma{.gamma_limit = {0.001, 0.001}}), ""},

        {T(rec::CLAHE{.clip_limit = {4.0, 1.0}}),
         "CLAHE.clip_limit: invalid range (4.0, 1.0) (need finite lo <= hi)"},
        {T(rec::CLAHE{.clip_limit = {-1.0, 1.0}}),
         "CLAHE: clip_limit must be >= 0 and the tile grid non-empty"},
        {T(rec::CLAHE{.tile_grid_size = {8, 0}}),
         "CLAHE: clip_limit must be >= 0 and the tile grid non-empty"},
        {T(rec::CLAHE{.tile_grid_size = {257, 8}}),
         "CLAHE.tile_grid_size: at most 256 tiles per axis"},
        {T(rec::CLAHE{.tile_grid_size = {8, 257}}),
         "CLAHE.tile_grid_size: at most 256 tiles per axis"},
        {T(rec::CLAHE{.clip_limit = {0.0, 0.0}, .tile_grid_size = {256, 1}}), ""},

        {T(rec::ToGray{.num_output_channels = 0}), "ToGray.num_output_channels must be > 0"},
        {T(rec::ToGray{.num_output_channels = 1}), ""},
    });
}

// Dropout records whose fill or mask needs a specific type are built here first, and the simpler
// ones are written directly in the table.
TEST(Validate, NoiseBlurDropoutNormalize) {
    rec::CoarseDropout mask_nan;
    mask_nan.fill_mask = FillList{kNaN};
    rec::CoarseDropout mask_empty;
    // An explicitly empty mask is a fault, while a mask left at its default is not: the default
    // CoarseDropout passes. Code that treats the two alike would break one of these tests.
    mask_empty.fill_mask = FillList{};
    rec::CoarseDropout gauss_and_bad_range = dropout_mode("gauss");
    // The inverted range is the second fault next to the unsupported mode, and it must be the one
    // reported.
    gauss_and_bad_range.hole_width_range = {0.3, 0.2};
    rec::CoarseDropout value_fill;
    value_fill.fill.v = DropoutFill::Value{{kNaN, 1.0}};
    rec::CoarseDropout empty_fill;
    // The inner braces are the empty value list; the outer ones build the Value that holds it.
    empty_fill.fill.v = DropoutFill::Value{{}};

    // For Normalize, -0.0 counts as zero but negative and tiny values pass. Hole sizes may exceed
    // 1, as (8.0, 16.0) shows. In a refused mode, quotes, backslashes and control characters are
    // escaped, while the last two bytes of the long sample are printed unchanged. GaussianBlur
    // limits sigma only when the kernel size is derived from it: 146.0 passes and 146.3 fails by
    // default, yet 1000.0 passes with blur_limit (3, 7). A negative sigma fails even with a kernel
    // size given, while 0 is then allowed.
    run_table({
        {T(rec::GaussNoise{.std_range = {0.5, 0.2}}),
         "GaussNoise.std_range: invalid range (0.5, 0.2) (need finite lo <= hi)"},
        {T(rec::GaussNoise{.mean_range = {0.0, kNaN}}),
         "GaussNoise.mean_range: invalid range (0.0, NaN) (need finite lo <= hi)"},
        {T(rec::GaussNoise{.std_range = {-0.1, 0.2}}),
         "GaussNoise: std must be >= 0 and noise_scale_factor in (0, 1]"},
        {T(rec::GaussNoise{.noise_scale_factor = 0.0}),
         "GaussNoise: std must be >= 0 and noise_scale_factor in (0, 1]"},
        {T(rec::GaussNoise{.noise_scale_factor = 1.5}),
         "GaussNoise: std must be >= 0 and noise_scale_factor in (0, 1]"},
        {T(rec::GaussNoise{.noise_scale_factor = kNaN}),
         "GaussNoise: std must be >= 0 and noise_scale_factor in (0, 1]"},
        {T(rec::GaussNoise{.std_range = {0.0, 0.0}, .noise_scale_factor = 1e-300}), ""},

        {T(rec::CoarseDropout{.num_holes_range = {3, 2}}),
         "CoarseDropout.num_holes_range: lo > hi"},
        {T(rec::CoarseDropout{.num_holes_range = {1, 4097}}),
         "CoarseDropout.num_holes_range: at most 4096 holes"},
        {T(rec::CoarseDropout{.num_holes_range = {0, 4096}}), ""},
        {T(std::move(value_fill)), "CoarseDropout.fill must be finite, got [NaN, 1.0]"},
        {T(std::move(empty_fill)), "CoarseDropout.fill must not be empty"},
        {T(std::move(mask_nan)), "CoarseDropout (fill_mask).fill must be finite, got [NaN]"},
        {T(std::move(mask_empty)), "CoarseDropout (fill_mask).fill must not be empty"},
        {T(rec::CoarseDropout{.hole_height_range = {0.2, 0.1}}),
         "CoarseDropout.hole_height_range: invalid range (0.2, 0.1) (need finite lo <= hi)"},
        {T(rec::CoarseDropout{.hole_width_range = {-1.0, 4.0}}),
         "CoarseDropout: hole sizes must be >= 0"},
        {T(rec::CoarseDropout{.hole_height_range = {0.0, 0.0}, .hole_width_range = {8.0, 16.0}}),
         ""},
        // The mode is judged last, after every other rule of the kind.
        {T(std::move(gauss_and_bad_range)),
         "CoarseDropout.hole_width_range: invalid range (0.3, 0.2) (need finite lo <= hi)"},
        {T(dropout_mode("gauss")),
         "CoarseDropout.fill: unsupported mode \"gauss\" (use a value, \"random\" or "
         "\"random_uniform\")"},
        {T(dropout_mode("")),
         "CoarseDropout.fill: unsupported mode \"\" (use a value, \"random\" or "
         "\"random_uniform\")"},
        {T(dropout_mode("Random")),
         "CoarseDropout.fill: unsupported mode \"Random\" (use a value, \"random\" or "
         "\"random_uniform\")"},
        {T(dropout_mode("a\"b\\c\n\t\x01\x7f\xc2\x85\xc3\xa9")),
         "CoarseDropout.fill: unsupported mode \"a\\\"b\\\\c\\n\\t\\u{1}\\u{7f}\\u{85}\xc3\xa9\" "
         "(use a value, \"random\" or \"random_uniform\")"},
        {T(dropout_mode("random")), ""},
        {T(dropout_mode("random_uniform")), ""},

        {T(rec::Normalize{.mean = {}}), "Normalize: mean/std must not be empty"},
        {T(rec::Normalize{.std = {}}), "Normalize: mean/std must not be empty"},
        {T(rec::Normalize{.std = {0.2, -0.0, 0.2}}),
         "Normalize: std and max_pixel_value must be non-zero"},
        {T(rec::Normalize{.max_pixel_value = 0.0}),
         "Normalize: std and max_pixel_value must be non-zero"},
        {T(rec::Normalize{.mean = {kNaN}}),
         "Normalize: mean, std and max_pixel_value must be finite"},
        {T(rec::Normalize{.std = {1.0, kInf}}),
         "Normalize: mean, std and max_pixel_value must be finite"},
        {T(rec::Normalize{.max_pixel_value = kNaN}),
         "Normalize: mean, std and max_pixel_value must be finite"},
        {T(rec::Normalize{.mean = {-3.0}, .std = {1e-300}, .max_pixel_value = -1.0}), ""},

        {T(rec::GaussianBlur{.blur_limit = {7, 3}}), "GaussianBlur.blur_limit: lo > hi"},
        {T(rec::GaussianBlur{.sigma_limit = {3.0, 0.5}}),
         "GaussianBlur.sigma_limit: invalid range (3.0, 0.5) (need finite lo <= hi)"},
        {T(rec::GaussianBlur{.sigma_limit = {0.0, 0.0}}),
         "GaussianBlur: need sigma > 0 when blur_limit is (0, 0)"},
        {T(rec::GaussianBlur{.blur_limit = {3, 7}, .sigma_limit = {-1.0, 1.0}}),
         "GaussianBlur: need sigma > 0 when blur_limit is (0, 0)"},
        {T(rec::GaussianBlur{.blur_limit = {5, 5}, .sigma_limit = {0.0, 0.0}}), ""},
        {T(rec::GaussianBlur{.blur_limit = {3, 1025}}),
         "GaussianBlur.blur_limit: kernel sizes up to 1023"},
        {T(rec::GaussianBlur{.blur_limit = {3, 1023}, .sigma_limit = {0.0, 1e300}}), ""},
        {T(rec::GaussianBlur{.blur_limit = {3, 7}, .sigma_limit = {0.5, 1000.0}}), ""},
        {T(rec::GaussianBlur{.sigma_limit = {0.5, 146.0}}), ""},
        {T(rec::GaussianBlur{.sigma_limit = {0.5, 146.3}}),
         "GaussianBlur.sigma_limit: the kernel size derived from sigma (blur_limit=0) must "
         "stay <= 1023 (sigma <= 146)"},
        {T(rec::GaussianBlur{.sigma_limit = {0.5, 1e300}}),
         "GaussianBlur.sigma_limit: the kernel size derived from sigma (blur_limit=0) must "
         "stay <= 1023 (sigma <= 146)"},
    });
}

// Every kind with its default record passes, except the ones with required
// sizes, whose zero defaults are refused by the size rule, and SomeOf, whose
// default n of 1 exceeds its empty child list.
TEST(Validate, DefaultRecords) {
    for (std::size_t k = 0; k < kKindCount; ++k) {
        // emplace needs an index known at compile time, but k is a loop variable. The lambda below
        // therefore expands over all indices and compares each with k, so for k = 3 only
        // emplace<3> runs. A kKindCount larger than the variant would not compile, and a smaller
        // one would leave the last kinds untested.
        Transform t;
        // Default-construct the k-th alternative of the record variant.
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((I == k ? (t.record.emplace<I>(), 0) : 0), ...);
        }(std::make_index_sequence<kKindCount>{});
        // Only the exceptions assign a message, so a newly added kind is expected to pass with its
        // defaults. One that has required fields needs its own case in this switch.
        std::string want;
        switch (t.kind()) {
            case Kind::RandomCrop:
            case Kind::CenterCrop:
            case Kind::RandomResizedCrop:
            case Kind::Resize:
                // The text is built from the record's own name, which lets four kinds share one
                // branch. Both sides are 0 by default, hence "0x0".
                want = std::string(t.name()) + ": height and width must be > 0, got 0x0";
                break;
            case Kind::LongestMaxSize:
            case Kind::SmallestMaxSize:
                want = std::string(t.name()) + ".max_size must be non-empty and > 0";
                break;
            // This text also shows that replace is off by default, because with it on an empty
            // child list would be accepted.
            case Kind::SomeOf: want = "SomeOf: n = 1 > 0 transforms (use replace=True)"; break;
            default: break;
        }
        // The kind's name is added to the failure text, since the loop index alone would not tell
        // which record failed.
        EXPECT_EQ(verdict(t), want) << t.name();
    }
}
