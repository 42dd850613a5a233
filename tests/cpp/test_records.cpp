// Transform records through the tag layer: defaults and key order of all 30
// kinds, the object and array forms, the exact messages of the value forms,
// the enumerated words, the number-or-list forms, and the key index.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "transforms/records.h"
#include "transforms/words.h"

using namespace vorns_core;
using transforms::Kind;
using transforms::Transform;

namespace {

// The output starts empty, so the result is the text of this record alone. Tests compare it as a
// whole, which checks key order, number spelling and filled-in defaults in one step.
std::string written(const Transform& t) {
    std::string out;
    t.write_json(out);
    return out;
}

// Reads one transform and writes it back; errors come back as their display.
std::string round(std::string_view text) {
    auto t = Transform::from_json(text);
    // The prefix keeps a failure apart from a written record, which starts with a brace. One
    // string comparison therefore serves accepted and rejected inputs alike; ReadingFaults puts
    // the same prefix before its expected messages.
    if (!t.ok()) return "ERR " + t.error().display();
    return written(*t);
}

// A test-side writer of buffered values, used to turn an object-form text
// into the array form of the same record.
void write_content(const json::Content& c, std::string& out) {
    // Each accessor is used as a test: it yields a pointer that is null when the value holds
    // another type. The first match writes the value. The last branch dereferences as_map without
    // such a test, so it depends on the earlier branches having taken every other type.
    if (c.is_null()) {
        out += "null";
    } else if (auto* b = c.as_bool()) {
        out += *b ? "true" : "false";
    } else if (auto* u = c.as_u64()) {
        // Integers must leave as integers. A height of 64 written as 64.0 would be refused when
        // the array form is read, because size fields do not accept floating-point numbers.
        out += std::to_string(*u);
    } else if (auto* i = c.as_i64()) {
        // Reached when as_u64 has declined the integer, so the order of these two branches decides
        // which accessor handles a value.
        out += std::to_string(*i);
    } else if (auto* d = std::get_if<double>(&c.v)) {
        // The library's own float writer is used, so a float such as 1e-7 or 255.0 is spelled here
        // the way the record writer spells it.
        json::append_float(out, *d);
    } else if (auto* s = c.as_string()) {
        json::append_string(out, *s);
    } else if (auto* seq = c.as_seq()) {
        // Elements are written by recursion and keep their form. A child transform given as an
        // object stays an object inside the list, because as_array_form turns only the outermost
        // object into an array.
        out += '[';
        for (std::size_t k = 0; k < seq->size(); ++k) {
            if (k) out += ',';
            write_content((*seq)[k], out);
        }
        out += ']';
    } else {
        out += '{';
        const auto& map = *c.as_map();
        // Entries are visited by index, in the order the buffered map holds them, so nested
        // objects come out with their keys in the order given.
        for (std::size_t k = 0; k < map.size(); ++k) {
            if (k) out += ',';
            json::append_string(out, map[k].key);
            out += ':';
            write_content(map[k].value, out);
        }
        out += '}';
    }
}

// {"type":"K","a":1,"b":2} -> ["K",1,2]
std::string as_array_form(std::string_view object_text) {
    // Values are matched by position once the keys are gone. The object must therefore begin with
    // `type` and list its keys in declaration order without a gap. {"type":"Resize","width":5}
    // would become ["Resize",5] and put 5 into the height.
    json::Reader r(object_text);
    auto c = r.read_content();
    EXPECT_TRUE(c.ok());
    std::string out = "[";
    // The test inputs are literals known to be objects, so as_map is dereferenced directly; a
    // sequence or a scalar has no entries to take.
    const auto& map = *c->as_map();
    for (std::size_t k = 0; k < map.size(); ++k) {
        if (k) out += ',';
        write_content(map[k].value, out);
    }
    out += ']';
    return out;
}

// One row of the defaults table. The row's position must equal the numeric value of its kind:
// DefaultsInDeclarationOrder checks this, and the round-trip test picks the defaults for a
// canonical record by the same index.
struct KindCase {
    Kind kind;
    const char* given;  // object form with the required keys only
    const char* want;   // everything written, defaults included
};

// The defaults of every kind, in declaration order with `p` last.
const KindCase kDefaults[] = {
    {Kind::Compose, R"({"type":"Compose","transforms":[]})",
     R"({"type":"Compose","transforms":[],"p":1.0})"},
    {Kind::OneOf, R"({"type":"OneOf","transforms":[]})",
     R"({"type":"OneOf","transforms":[],"p":0.5})"},
    {Kind::SomeOf, R"({"type":"SomeOf","transforms":[]})",
     R"({"type":"SomeOf","transforms":[],"n":1,"replace":false,"p":1.0})"},
    {Kind::Sequential, R"({"type":"Sequential","transforms":[]})",
     R"({"type":"Sequential","transforms":[],"p":0.5})"},
    {Kind::HorizontalFlip, R"({"type":"HorizontalFlip"})", R"({"type":"HorizontalFlip","p":0.5})"},
    {Kind::VerticalFlip, R"({"type":"VerticalFlip"})", R"({"type":"VerticalFlip","p":0.5})"},
    {Kind::Transpose, R"({"type":"Transpose"})", R"({"type":"Transpose","p":0.5})"},
    {Kind::RandomRotate90, R"({"type":"RandomRotate90"})", R"({"type":"RandomRotate90","p":1.0})"},
    {Kind::RandomCrop, R"({"type":"RandomCrop","height":64,"width":32})",
     R"({"type":"RandomCrop","height":64,"width":32,"pad_if_needed":false,"pad_position":"center","border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"p":1.0})"},
    {Kind::CenterCrop, R"({"type":"CenterCrop","height":64,"width":32})",
     R"({"type":"CenterCrop","height":64,"width":32,"pad_if_needed":false,"pad_position":"center","border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"p":1.0})"},
    {Kind::RandomResizedCrop, R"({"type":"RandomResizedCrop","height":224,"width":224})",
     R"({"type":"RandomResizedCrop","height":224,"width":224,"scale":[0.08,1.0],"ratio":[0.75,1.3333333333333333],"interpolation":"linear","mask_interpolation":"nearest","p":1.0})"},
    {Kind::Resize, R"({"type":"Resize","height":100,"width":50})",
     R"({"type":"Resize","height":100,"width":50,"interpolation":"linear","mask_interpolation":"nearest","p":1.0})"},
    {Kind::LongestMaxSize, R"({"type":"LongestMaxSize","max_size":512})",
     R"({"type":"LongestMaxSize","max_size":[512],"interpolation":"linear","mask_interpolation":"nearest","p":1.0})"},
    {Kind::SmallestMaxSize, R"({"type":"SmallestMaxSize","max_size":512})",
     R"({"type":"SmallestMaxSize","max_size":[512],"interpolation":"linear","mask_interpolation":"nearest","p":1.0})"},
    {Kind::PadIfNeeded, R"({"type":"PadIfNeeded"})",
     R"({"type":"PadIfNeeded","min_height":0,"min_width":0,"pad_height_divisor":null,"pad_width_divisor":null,"position":"center","border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"p":1.0})"},
    {Kind::Rotate, R"({"type":"Rotate"})",
     R"({"type":"Rotate","limit":[-90.0,90.0],"interpolation":"linear","mask_interpolation":"nearest","border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"rotate_method":"largest_box","fit_output":false,"crop_border":false,"p":0.5})"},
    {Kind::Affine, R"({"type":"Affine"})",
     R"({"type":"Affine","scale_x":[1.0,1.0],"scale_y":[1.0,1.0],"keep_ratio":false,"balanced_scale":false,"translate_x":[0.0,0.0],"translate_y":[0.0,0.0],"translate_px":false,"rotate":[0.0,0.0],"shear_x":[0.0,0.0],"shear_y":[0.0,0.0],"interpolation":"linear","mask_interpolation":"nearest","border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"rotate_method":"largest_box","fit_output":false,"p":0.5})"},
    {Kind::ShiftScaleRotate, R"({"type":"ShiftScaleRotate"})",
     R"({"type":"ShiftScaleRotate","shift_limit_x":[-0.0625,0.0625],"shift_limit_y":[-0.0625,0.0625],"scale_limit":[0.9,1.1],"rotate_limit":[-45.0,45.0],"interpolation":"linear","mask_interpolation":"nearest","border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"rotate_method":"largest_box","p":0.5})"},
    {Kind::Perspective, R"({"type":"Perspective"})",
     R"({"type":"Perspective","scale":[0.05,0.1],"keep_size":true,"fit_output":false,"interpolation":"linear","mask_interpolation":"nearest","border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"p":0.5})"},
    {Kind::ElasticTransform, R"({"type":"ElasticTransform"})",
     R"({"type":"ElasticTransform","alpha":1.0,"sigma":50.0,"interpolation":"linear","mask_interpolation":"nearest","approximate":false,"same_dxdy":false,"noise_distribution":"gaussian","border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"p":0.5})"},
    {Kind::ColorJitter, R"({"type":"ColorJitter"})",
     R"({"type":"ColorJitter","brightness":[0.8,1.2],"contrast":[0.8,1.2],"saturation":[0.8,1.2],"hue":[-0.5,0.5],"p":0.5})"},
    {Kind::RandomBrightnessContrast, R"({"type":"RandomBrightnessContrast"})",
     R"({"type":"RandomBrightnessContrast","brightness_limit":[-0.2,0.2],"contrast_limit":[-0.2,0.2],"brightness_by_max":true,"ensure_safe_range":false,"p":0.5})"},
    {Kind::HueSaturationValue, R"({"type":"HueSaturationValue"})",
     R"({"type":"HueSaturationValue","hue_shift_limit":[-20.0,20.0],"sat_shift_limit":[-30.0,30.0],"val_shift_limit":[-20.0,20.0],"p":0.5})"},
    {Kind::RandomGamma, R"({"type":"RandomGamma"})",
     R"({"type":"RandomGamma","gamma_limit":[80.0,120.0],"p":0.5})"},
    {Kind::CLAHE, R"({"type":"CLAHE"})",
     R"({"type":"CLAHE","clip_limit":[1.0,4.0],"tile_grid_size":[8,8],"p":0.5})"},
    {Kind::GaussNoise, R"({"type":"GaussNoise"})",
     R"({"type":"GaussNoise","std_range":[0.2,0.44],"mean_range":[0.0,0.0],"per_channel":true,"noise_scale_factor":1.0,"p":0.5})"},
    {Kind::ToGray, R"({"type":"ToGray"})",
     R"({"type":"ToGray","num_output_channels":3,"method":"weighted_average","p":0.5})"},
    {Kind::CoarseDropout, R"({"type":"CoarseDropout"})",
     R"({"type":"CoarseDropout","num_holes_range":[1,2],"hole_height_range":[0.1,0.2],"hole_width_range":[0.1,0.2],"fill":[0.0],"fill_mask":null,"bbox_handling":"shrink","keypoint_handling":"auto","p":0.5})"},
    {Kind::Normalize, R"({"type":"Normalize"})",
     R"({"type":"Normalize","mean":[0.485,0.456,0.406],"std":[0.229,0.224,0.225],"max_pixel_value":255.0,"normalization":"standard","p":1.0})"},
    {Kind::GaussianBlur, R"({"type":"GaussianBlur"})",
     R"({"type":"GaussianBlur","blur_limit":[0,0],"sigma_limit":[0.5,3.0],"p":0.5})"},
};

// Every field away from its default, written in canonical form.
const char* const kCanonical[] = {
    R"({"type":"Compose","transforms":[{"type":"HorizontalFlip","p":0.25}],"p":0.75})",
    R"({"type":"OneOf","transforms":[{"type":"VerticalFlip","p":1.0},{"type":"Transpose","p":0.0}],"p":0.9})",
    R"({"type":"SomeOf","transforms":[{"type":"RandomRotate90","p":0.5}],"n":3,"replace":true,"p":0.125})",
    R"({"type":"Sequential","transforms":[{"type":"Compose","transforms":[],"p":1.0}],"p":0.3})",
    R"({"type":"HorizontalFlip","p":0.1})",
    R"({"type":"VerticalFlip","p":0.2})",
    R"({"type":"Transpose","p":0.3})",
    R"({"type":"RandomRotate90","p":0.4})",
    R"({"type":"RandomCrop","height":64,"width":32,"pad_if_needed":true,"pad_position":"top_left","border_mode":"reflect101","fill":[1.0,2.5],"fill_mask":[],"p":0.6})",
    R"({"type":"CenterCrop","height":7,"width":9,"pad_if_needed":true,"pad_position":"random","border_mode":"wrap","fill":[255.0],"fill_mask":[3.0],"p":0.7})",
    R"({"type":"RandomResizedCrop","height":224,"width":112,"scale":[0.5,1.0],"ratio":[1.0,0.5],"interpolation":"lanczos","mask_interpolation":"area","p":0.8})",
    R"({"type":"Resize","height":100,"width":50,"interpolation":"cubic","mask_interpolation":"linear","p":0.9})",
    R"({"type":"LongestMaxSize","max_size":[256,320,512],"interpolation":"nearest","mask_interpolation":"cubic","p":0.5})",
    R"({"type":"SmallestMaxSize","max_size":[],"interpolation":"area","mask_interpolation":"lanczos","p":2.5})",
    R"({"type":"PadIfNeeded","min_height":512,"min_width":256,"pad_height_divisor":32,"pad_width_divisor":0,"position":"bottom_right","border_mode":"replicate","fill":[0.0,128.0,255.0],"fill_mask":[7.0],"p":0.5})",
    R"({"type":"Rotate","limit":[30.0,-30.0],"interpolation":"nearest","mask_interpolation":"linear","border_mode":"reflect","fill":[1.0],"fill_mask":[2.0],"rotate_method":"ellipse","fit_output":true,"crop_border":true,"p":1.0})",
    R"({"type":"Affine","scale_x":[0.5,1.5],"scale_y":[0.75,1.25],"keep_ratio":true,"balanced_scale":true,"translate_x":[-10.5,10.5],"translate_y":[-0.1,0.2],"translate_px":true,"rotate":[-15.0,15.0],"shear_x":[-5.0,5.0],"shear_y":[-2.0,3.0],"interpolation":"area","mask_interpolation":"cubic","border_mode":"wrap","fill":[4.0],"fill_mask":[5.0],"rotate_method":"ellipse","fit_output":true,"p":0.45})",
    R"({"type":"ShiftScaleRotate","shift_limit_x":[-0.1,0.1],"shift_limit_y":[-0.2,0.2],"scale_limit":[-0.1,0.1],"rotate_limit":[30.0,-30.0],"interpolation":"cubic","mask_interpolation":"area","border_mode":"reflect101","fill":[9.0],"fill_mask":[8.0],"rotate_method":"ellipse","p":0.35})",
    R"({"type":"Perspective","scale":[0.02,0.04],"keep_size":false,"fit_output":true,"interpolation":"nearest","mask_interpolation":"linear","border_mode":"replicate","fill":[],"fill_mask":[1.0,2.0],"p":0.65})",
    R"({"type":"ElasticTransform","alpha":34.0,"sigma":4.5,"interpolation":"cubic","mask_interpolation":"linear","approximate":true,"same_dxdy":true,"noise_distribution":"uniform","border_mode":"reflect","fill":[6.0],"fill_mask":[3.0],"p":0.55})",
    R"({"type":"ColorJitter","brightness":[0.5,1.5],"contrast":[0.6,1.4],"saturation":[1.2,0.8],"hue":[-0.9,0.9],"p":0.15})",
    R"({"type":"RandomBrightnessContrast","brightness_limit":[-0.3,0.1],"contrast_limit":[-0.4,0.5],"brightness_by_max":false,"ensure_safe_range":true,"p":0.05})",
    R"({"type":"HueSaturationValue","hue_shift_limit":[-10.0,10.0],"sat_shift_limit":[-15.0,25.0],"val_shift_limit":[-5.0,35.0],"p":0.95})",
    R"({"type":"RandomGamma","gamma_limit":[90.0,110.0],"p":0.85})",
    R"({"type":"CLAHE","clip_limit":[2.0,3.0],"tile_grid_size":[4,6],"p":0.75})",
    R"({"type":"GaussNoise","std_range":[0.1,0.2],"mean_range":[-0.1,0.1],"per_channel":false,"noise_scale_factor":0.5,"p":0.65})",
    R"({"type":"ToGray","num_output_channels":1,"method":"max","p":1.0})",
    R"({"type":"CoarseDropout","num_holes_range":[3,7],"hole_height_range":[8.0,16.0],"hole_width_range":[0.25,0.5],"fill":"random_uniform","fill_mask":[0.5],"bbox_handling":"visibility","keypoint_handling":"remove","p":0.4})",
    R"({"type":"Normalize","mean":[0.5],"std":[0.25,0.5],"max_pixel_value":1.0,"normalization":"min_max_per_channel","p":0.5})",
    R"({"type":"GaussianBlur","blur_limit":[3,7],"sigma_limit":[0.1,2.0],"p":0.2})",
};

}  // namespace

TEST(Records, KindNamesMatchTheKindTable) {
    // The cast needs the kinds to be numbered from 0 without gaps, in the order of KIND_NAMES. A
    // kind inserted in the enumeration but placed elsewhere in the table would fail here.
    for (std::size_t k = 0; k < transforms::kKindCount; ++k) {
        EXPECT_EQ(transforms::kind_name(static_cast<Kind>(k)), transforms::KIND_NAMES[k]);
        // The lookup is also run backwards, so a name shared by two kinds would be noticed: the
        // second one would come back as the other's value.
        auto back = Transform::kind_from_name(transforms::KIND_NAMES[k]);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, static_cast<Kind>(k));
    }
}

TEST(Records, DefaultsInDeclarationOrder) {
    // The assertion makes the loop below cover every kind. A new kind without a row stops the test
    // at once instead of going unnoticed.
    ASSERT_EQ(std::size(kDefaults), transforms::kKindCount);
    for (std::size_t k = 0; k < std::size(kDefaults); ++k) {
        const auto& c = kDefaults[k];
        auto t = Transform::from_json(c.given);
        ASSERT_TRUE(t.ok()) << c.given << ": " << t.error().display();
        // The tag must select the right record type before its text is worth comparing.
        EXPECT_EQ(t->kind(), c.kind);
        // Ties the row's position to the enum value, which also fixes the number accepted as a
        // kind index in the `type` field.
        EXPECT_EQ(static_cast<std::size_t>(c.kind), k);
        // The comparison is exact. It covers the order of the keys, `p` standing last, and the
        // spelling of numbers, such as 1.0 for a float and 64 for a size.
        EXPECT_EQ(written(*t), c.want);
        // The array form with the same values reads the same record.
        auto from_array = Transform::from_json(as_array_form(c.given));
        ASSERT_TRUE(from_array.ok()) << as_array_form(c.given);
        // The given text holds required values alone, so the array is short: ["RandomCrop",64,32].
        // The six fields after the width must be filled from the same defaults as in the object
        // form, or the two records would differ.
        EXPECT_EQ(*from_array, *t) << as_array_form(c.given);
    }
}

TEST(Records, RoundTripEveryKindInObjectAndArrayForm) {
    // As with the defaults, the table needs one row for each kind, because the loop pairs rows of
    // both tables by index.
    ASSERT_EQ(std::size(kCanonical), transforms::kKindCount);
    for (std::size_t k = 0; k < std::size(kCanonical); ++k) {
        const std::string text = kCanonical[k];
        auto t = Transform::from_json(text);
        ASSERT_TRUE(t.ok()) << text << ": " << t.error().display();
        // Checks that the canonical table follows the enumeration too. Without this, the
        // comparison with kDefaults[k] at the end of the loop could pit two different kinds
        // against each other and pass for the wrong reason.
        EXPECT_EQ(static_cast<std::size_t>(t->kind()), k);
        const std::string once = written(*t);
        // Canonical text must come back unchanged. Values need not be usable in a pipeline for
        // this: SmallestMaxSize carries p 2.5 and an empty max_size list, and both are read and
        // written as they stand, so reading a record does not judge ranges.
        EXPECT_EQ(once, text);
        auto again = Transform::from_json(once);
        ASSERT_TRUE(again.ok());
        // Equality of the records is checked apart from equality of the text, so a field that is
        // read but not written cannot hide behind matching output.
        EXPECT_EQ(*again, *t);
        EXPECT_EQ(written(*again), once);

        // The canonical text lists each field in declaration order, so dropping the keys gives a
        // full-length array. This exercises each position, where the defaults test fills only the
        // leading required ones.
        const std::string array = as_array_form(text);
        auto from_array = Transform::from_json(array);
        ASSERT_TRUE(from_array.ok()) << array << ": " << from_array.error().display();
        EXPECT_EQ(*from_array, *t) << array;
        // Whichever form was read, writing gives the object form with names; the array form is
        // accepted as input but is not kept.
        EXPECT_EQ(written(*from_array), text);

        // Any default differs from the canonical record: the fields were read.
        EXPECT_FALSE(*t == *Transform::from_json(kDefaults[k].given)) << text;
    }
}

// A child can use a different form from its parent. Here an array parent holds one array child and
// one object child whose tag is 11, the position of Resize when Compose is 0. Written back, both
// are objects with names, and the fields left out appear with their defaults.
TEST(Records, CompositionChildrenRoundTripInArrayFormAndByIndex) {
    // Children in array form and tagged by kind index come back as objects
    // with names.
    EXPECT_EQ(round(R"(["Compose",[["HorizontalFlip",0.2],{"type":11,"height":1,"width":2}]])"),
              R"({"type":"Compose","transforms":[{"type":"HorizontalFlip","p":0.2},{"type":"Resize","height":1,"width":2,"interpolation":"linear","mask_interpolation":"nearest","p":1.0}],"p":1.0})");
    // Both shortcuts are combined: 29 is the index of GaussianBlur, the last of the 30 kinds, and
    // it stands first in an array. The list [3,5] fills blur_limit, and sigma_limit and `p` take
    // their defaults.
    EXPECT_EQ(round(R"({"type":"OneOf","transforms":[[29,[3,5]]]})"),
              R"({"type":"OneOf","transforms":[{"type":"GaussianBlur","blur_limit":[3,5],"sigma_limit":[0.5,3.0],"p":0.5}],"p":0.5})");
}

TEST(Records, ReadingForms) {
    // Numbers show where conversion takes place. An integer is accepted for a float field and
    // written with a fraction, as 1 becomes 1.0. A float holds integers exactly up to 2^53, so
    // 9007199254740993 is stored as 9007199254740992.0. A size field keeps the full unsigned
    // 64-bit range: 18446744073709551615 comes back digit for digit.
    struct {
        // A lone number in a number-or-list field becomes a list of one, so fill 7 is written as
        // [7.0], and an empty list stays empty instead of becoming the default. The dropout fill
        // also accepts a string and keeps it without checking its word. Enumerated values may be
        // given as a one-key object holding null or an empty object, and the alias reflect_101 is
        // written as reflect101.
        std::string given;
        std::string want;  // written form
    } cases[] = {
        // Unknown keys, case and escapes.
        {R"({"type":"HorizontalFlip","P":{"a":[[1,{}]]}})", R"({"type":"HorizontalFlip","p":0.5})"},
        {R"({"type":"HorizontalFlip","0":0.9})", R"({"type":"HorizontalFlip","p":0.5})"},
        {R"({"type":"HorizontalFlip","x":1,"x":"y"})", R"({"type":"HorizontalFlip","p":0.5})"},
        {R"({"type":"HorizontalFlip","\u0070":0.25})", R"({"type":"HorizontalFlip","p":0.25})"},
        {R"({"p":0.3,"type":"HorizontalFlip"})", R"({"type":"HorizontalFlip","p":0.3})"},
        {R"(["HorizontalFlip"])", R"({"type":"HorizontalFlip","p":0.5})"},
        {R"(["HorizontalFlip",0.3])", R"({"type":"HorizontalFlip","p":0.3})"},
        {R"(["VerticalFlip",0.2])", R"({"type":"VerticalFlip","p":0.2})"},
        {R"({"type":"HorizontalFlip","p":1})", R"({"type":"HorizontalFlip","p":1.0})"},
        {R"({"type":"HorizontalFlip","p":1e-7})", R"({"type":"HorizontalFlip","p":1e-7})"},
        {R"({"type":"HorizontalFlip","p":2.5})", R"({"type":"HorizontalFlip","p":2.5})"},
        {R"({"type":"Resize","Height":64,"width":32,"height":1})",
         R"({"type":"Resize","height":1,"width":32,"interpolation":"linear","mask_interpolation":"nearest","p":1.0})"},
        // SomeOf values.
        {R"(["SomeOf",[],2])", R"({"type":"SomeOf","transforms":[],"n":2,"replace":false,"p":1.0})"},
        {R"({"type":"SomeOf","transforms":[],"n":0})",
         R"({"type":"SomeOf","transforms":[],"n":0,"replace":false,"p":1.0})"},
        {R"({"type":"SomeOf","transforms":[],"n":18446744073709551615})",
         R"({"type":"SomeOf","transforms":[],"n":18446744073709551615,"replace":false,"p":1.0})"},
        // Crop and resize arrays.
        {R"(["RandomCrop",64,32,true,"top_left"])",
         R"({"type":"RandomCrop","height":64,"width":32,"pad_if_needed":true,"pad_position":"top_left","border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"p":1.0})"},
        {R"(["RandomResizedCrop",224,224,[0.5,1]])",
         R"({"type":"RandomResizedCrop","height":224,"width":224,"scale":[0.5,1.0],"ratio":[0.75,1.3333333333333333],"interpolation":"linear","mask_interpolation":"nearest","p":1.0})"},
        {R"(["PadIfNeeded",0,0,32,null])",
         R"({"type":"PadIfNeeded","min_height":0,"min_width":0,"pad_height_divisor":32,"pad_width_divisor":null,"position":"center","border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"p":1.0})"},
        {R"(["Perspective",[0.02,0.04],false])",
         R"({"type":"Perspective","scale":[0.02,0.04],"keep_size":false,"fit_output":false,"interpolation":"linear","mask_interpolation":"nearest","border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"p":0.5})"},
        {R"(["GaussianBlur",[3,7]])",
         R"({"type":"GaussianBlur","blur_limit":[3,7],"sigma_limit":[0.5,3.0],"p":0.5})"},
        // Keys of other kinds are unknown.
        {R"({"type":"Affine","crop_border":true,"limit":[1,2]})", round(R"({"type":"Affine"})")},
        {R"({"type":"Rotate","rotate":[1,2]})", round(R"({"type":"Rotate"})")},
        {R"({"type":"ElasticTransform","sigma_limit":[1,2],"Alpha":3})",
         round(R"({"type":"ElasticTransform"})")},
        // Number-or-list forms.
        {R"({"type":"RandomCrop","height":1,"width":1,"fill":7,"fill_mask":[1,2.5]})",
         R"({"type":"RandomCrop","height":1,"width":1,"pad_if_needed":false,"pad_position":"center","border_mode":"constant","fill":[7.0],"fill_mask":[1.0,2.5],"p":1.0})"},
        {R"({"type":"Rotate","fill":[],"fill_mask":[9007199254740993]})",
         R"({"type":"Rotate","limit":[-90.0,90.0],"interpolation":"linear","mask_interpolation":"nearest","border_mode":"constant","fill":[],"fill_mask":[9007199254740992.0],"rotate_method":"largest_box","fit_output":false,"crop_border":false,"p":0.5})"},
        {R"({"type":"LongestMaxSize","max_size":[256,256]})",
         R"({"type":"LongestMaxSize","max_size":[256,256],"interpolation":"linear","mask_interpolation":"nearest","p":1.0})"},
        {R"({"type":"CoarseDropout","fill":7,"fill_mask":null})",
         R"({"type":"CoarseDropout","num_holes_range":[1,2],"hole_height_range":[0.1,0.2],"hole_width_range":[0.1,0.2],"fill":[7.0],"fill_mask":null,"bbox_handling":"shrink","keypoint_handling":"auto","p":0.5})"},
        {R"({"type":"CoarseDropout","fill":"","fill_mask":3})",
         R"({"type":"CoarseDropout","num_holes_range":[1,2],"hole_height_range":[0.1,0.2],"hole_width_range":[0.1,0.2],"fill":"","fill_mask":[3.0],"bbox_handling":"shrink","keypoint_handling":"auto","p":0.5})"},
        {R"({"type":"CoarseDropout","fill":[0,128,255],"fill_mask":[]})",
         R"({"type":"CoarseDropout","num_holes_range":[1,2],"hole_height_range":[0.1,0.2],"hole_width_range":[0.1,0.2],"fill":[0.0,128.0,255.0],"fill_mask":[],"bbox_handling":"shrink","keypoint_handling":"auto","p":0.5})"},
        {R"({"type":"CoarseDropout","fill":"r\"x"})",
         R"({"type":"CoarseDropout","num_holes_range":[1,2],"hole_height_range":[0.1,0.2],"hole_width_range":[0.1,0.2],"fill":"r\"x","fill_mask":null,"bbox_handling":"shrink","keypoint_handling":"auto","p":0.5})"},
        {R"({"type":"Normalize","mean":[0.5],"std":[]})",
         R"({"type":"Normalize","mean":[0.5],"std":[],"max_pixel_value":255.0,"normalization":"standard","p":1.0})"},
        // Enumerated values: alias, one-key objects.
        {R"({"type":"Rotate","border_mode":"reflect_101","rotate_method":{"ellipse":null},"interpolation":{"area":{}}})",
         R"({"type":"Rotate","limit":[-90.0,90.0],"interpolation":"area","mask_interpolation":"nearest","border_mode":"reflect101","fill":[0.0],"fill_mask":[0.0],"rotate_method":"ellipse","fit_output":false,"crop_border":false,"p":0.5})"},
        {R"({"type":"ToGray","num_output_channels":1,"method":{"average":null}})",
         R"({"type":"ToGray","num_output_channels":1,"method":"average","p":0.5})"},
    };
    // Some expected texts are made with round on a bare record, such as {"type":"Affine"}. These
    // rows state that the extra keys had no effect; the default text itself is fixed in
    // DefaultsInDeclarationOrder.
    for (const auto& c : cases) EXPECT_EQ(round(c.given), c.want) << c.given;
}

// Pins the exact error texts together with the order in which faults are found. A bad value is
// reported before a missing key: Compose with p "x" and no transforms complains about the string.
// When several required keys are missing, the first in declaration order is named, so a bare
// Resize reports `height` and not `width`. A repeated known key is an error even if both values
// agree, unlike a repeated unknown key.
TEST(Records, ReadingFaults) {
    // The message lists the names in enumeration order, so adding, renaming or moving a kind
    // changes this text as well as the tables above.
    const std::string kinds =
        "one of `Compose`, `OneOf`, `SomeOf`, `Sequential`, `HorizontalFlip`, `VerticalFlip`, "
        "`Transpose`, `RandomRotate90`, `RandomCrop`, `CenterCrop`, `RandomResizedCrop`, "
        "`Resize`, `LongestMaxSize`, `SmallestMaxSize`, `PadIfNeeded`, `Rotate`, `Affine`, "
        "`ShiftScaleRotate`, `Perspective`, `ElasticTransform`, `ColorJitter`, "
        "`RandomBrightnessContrast`, `HueSaturationValue`, `RandomGamma`, `CLAHE`, "
        "`GaussNoise`, `ToGray`, `CoarseDropout`, `Normalize`, `GaussianBlur`";
    // Six names for five modes: the alias has an entry of its own beside reflect101. The match is
    // exact, so other capitals, a hyphen or a surrounding space make the word unknown.
    const std::string borders =
        "one of `constant`, `replicate`, `reflect`, `wrap`, `reflect101`, `reflect_101`";
    // Array lengths count the fields without the tag. ["RandomCrop",64] lacks a required width and
    // has length 1, with the expected text naming the variant. ["HorizontalFlip",0.3,0.4] has one
    // value too many and length 2, with the expected text giving the number of elements. Pairs
    // follow the same split: [0.75] is too short for a tuple of size 2, while [0.5,1.0,2.0]
    // reports 2 elements in sequence.
    struct {
        // For a size, -1 is an integer of the wrong value, but 64.0 is of the wrong type although
        // it is whole. 18446744073709551616 is 2^64, one past the unsigned range, so it is read as
        // a float and refused as one. A kind index follows other rules: 30 is out of range because
        // the indices end at 29, while -1 is not taken as an identifier at all.
        std::string given;
        std::string want;  // the message; record errors carry no position here
    } cases[] = {
        // Keys.
        {R"({"type":"HorizontalFlip","p":0.5,"p":0.5})", "duplicate field `p`"},
        {R"({"type":"Compose","p":1})", "missing field `transforms`"},
        {R"({"type":"Resize","width":5})", "missing field `height`"},
        {R"({"type":"Resize"})", "missing field `height`"},
        {R"({"type":"Resize","height":1,"height":2})", "duplicate field `height`"},
        {R"({"type":"RandomCrop","Height":64,"width":32})", "missing field `height`"},
        {R"({"type":"RandomCrop","height":1,"width":32,"width":32})", "duplicate field `width`"},
        {R"({"type":"LongestMaxSize","interpolation":"linear","p":1})", "missing field `max_size`"},
        {R"({"type":"Resize","height":1,"width":1,"interpolation":"linear","interpolation":"linear"})",
         "duplicate field `interpolation`"},
        {R"({"type":"PadIfNeeded","pad_width_divisor":null,"pad_width_divisor":16})",
         "duplicate field `pad_width_divisor`"},
        {R"({"type":"ElasticTransform","alpha":1,"alpha":1})", "duplicate field `alpha`"},
        // A bad value comes before a missing key; the first bad value wins.
        {R"({"type":"Compose","p":"x"})", "invalid type: string \"x\", expected f64"},
        {R"({"type":"SomeOf","replace":1,"n":-1})", "invalid type: integer `1`, expected a boolean"},
        // Array form lengths.
        {R"(["Compose"])", "invalid length 0, expected struct variant Transform::Compose with 2 elements"},
        {R"(["Sequential"])",
         "invalid length 0, expected struct variant Transform::Sequential with 2 elements"},
        {R"(["RandomCrop",64])",
         "invalid length 1, expected struct variant Transform::RandomCrop with 8 elements"},
        {R"(["CenterCrop"])",
         "invalid length 0, expected struct variant Transform::CenterCrop with 8 elements"},
        {R"(["Resize",100])", "invalid length 1, expected struct variant Transform::Resize with 5 elements"},
        {R"(["SmallestMaxSize"])",
         "invalid length 0, expected struct variant Transform::SmallestMaxSize with 4 elements"},
        {R"(["HorizontalFlip",0.3,0.4])", "invalid length 2, expected 1 element in sequence"},
        {R"(["VerticalFlip",0.2,1])", "invalid length 2, expected 1 element in sequence"},
        {R"(["Resize",1,2,"linear","nearest",1.0,7])", "invalid length 6, expected 5 elements in sequence"},
        {R"(["Compose",[],0.3,7])", "invalid length 3, expected 2 elements in sequence"},
        {R"(["GaussianBlur",[3,7],[1,2],0.5,0])", "invalid length 4, expected 3 elements in sequence"},
        {R"(["ColorJitter",[1,2],[1,2],[1,2],[1,2],0.5,0,0])",
         "invalid length 7, expected 5 elements in sequence"},
        {R"(["PadIfNeeded",0,0,null,null,"center","constant",0,0,0.5,9])",
         "invalid length 10, expected 9 elements in sequence"},
        // Every field is read before the length is judged.
        {R"(["HorizontalFlip","x",0.4])", "invalid type: string \"x\", expected f64"},
        // Null is a value, never the default.
        {R"({"type":"HorizontalFlip","p":null})", "invalid type: null, expected f64"},
        {R"(["HorizontalFlip",null])", "invalid type: null, expected f64"},
        {R"(["ElasticTransform",null])", "invalid type: null, expected f64"},
        {R"({"type":"RandomCrop","height":1,"width":1,"pad_if_needed":null})",
         "invalid type: null, expected a boolean"},
        {R"(["RandomCrop",1,1,null])", "invalid type: null, expected a boolean"},
        {R"({"type":"PadIfNeeded","min_height":null})", "invalid type: null, expected usize"},
        {R"({"type":"RandomResizedCrop","height":1,"width":1,"scale":null})",
         "invalid type: null, expected a tuple of size 2"},
        {R"({"type":"Resize","height":1,"width":1,"interpolation":null})",
         "invalid type: null, expected string or map"},
        {R"({"type":"GaussNoise","per_channel":null})", "invalid type: null, expected a boolean"},
        // Numbers, integers and booleans.
        {R"({"type":"HorizontalFlip","p":"0.5"})", "invalid type: string \"0.5\", expected f64"},
        {R"({"type":"Resize","height":-1,"width":1})", "invalid value: integer `-1`, expected usize"},
        {R"({"type":"Resize","height":64.0,"width":1})",
         "invalid type: floating point `64.0`, expected usize"},
        {R"({"type":"RandomResizedCrop","height":2.24e2,"width":1})",
         "invalid type: floating point `224.0`, expected usize"},
        {R"({"type":"SomeOf","transforms":[],"n":5.0})", "invalid type: floating point `5.0`, expected usize"},
        {R"({"type":"SomeOf","transforms":[],"n":1e1})", "invalid type: floating point `10.0`, expected usize"},
        {R"({"type":"SomeOf","transforms":[],"n":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e+19`, expected usize"},
        {R"({"type":"SomeOf","transforms":[],"replace":"true"})",
         "invalid type: string \"true\", expected a boolean"},
        {R"({"type":"RandomCrop","height":1,"width":1,"pad_if_needed":1})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"type":"PadIfNeeded","pad_height_divisor":32.0})",
         "invalid type: floating point `32.0`, expected usize"},
        {R"({"type":"PadIfNeeded","pad_height_divisor":-32})",
         "invalid value: integer `-32`, expected usize"},
        {R"({"type":"ToGray","num_output_channels":3.0})",
         "invalid type: floating point `3.0`, expected usize"},
        {R"({"type":"Perspective","keep_size":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"type":"RandomBrightnessContrast","brightness_by_max":0})",
         "invalid type: integer `0`, expected a boolean"},
        {R"({"type":"ElasticTransform","sigma":[8,9]})", "invalid type: sequence, expected f64"},
        {R"({"type":"GaussNoise","noise_scale_factor":[0.5,1.0]})",
         "invalid type: sequence, expected f64"},
        // Pairs.
        {R"({"type":"RandomResizedCrop","height":1,"width":1,"ratio":[0.75]})",
         "invalid length 1, expected a tuple of size 2"},
        {R"({"type":"RandomResizedCrop","height":1,"width":1,"ratio":[]})",
         "invalid length 0, expected a tuple of size 2"},
        {R"({"type":"RandomResizedCrop","height":1,"width":1,"ratio":[0.5,1.0,2.0]})",
         "invalid length 3, expected 2 elements in sequence"},
        {R"({"type":"RandomResizedCrop","height":1,"width":1,"ratio":1.0})",
         "invalid type: floating point `1.0`, expected a tuple of size 2"},
        {R"({"type":"RandomResizedCrop","height":1,"width":1,"ratio":[0.5,"2"]})",
         "invalid type: string \"2\", expected f64"},
        {R"({"type":"Rotate","limit":45})", "invalid type: integer `45`, expected a tuple of size 2"},
        {R"({"type":"Rotate","limit":[-10,0,10]})", "invalid length 3, expected 2 elements in sequence"},
        {R"({"type":"ColorJitter","brightness":0.2})",
         "invalid type: floating point `0.2`, expected a tuple of size 2"},
        {R"({"type":"CLAHE","tile_grid_size":[8.0,8.0]})",
         "invalid type: floating point `8.0`, expected usize"},
        {R"({"type":"CLAHE","tile_grid_size":[-1,4]})", "invalid value: integer `-1`, expected usize"},
        {R"({"type":"CLAHE","tile_grid_size":[8]})", "invalid length 1, expected a tuple of size 2"},
        {R"({"type":"CoarseDropout","num_holes_range":[1.0,2]})",
         "invalid type: floating point `1.0`, expected usize"},
        {R"({"type":"CoarseDropout","num_holes_range":[1,2,3]})",
         "invalid length 3, expected 2 elements in sequence"},
        {R"({"type":"GaussianBlur","blur_limit":[-3,7]})", "invalid value: integer `-3`, expected usize"},
        // Lists and transforms.
        {R"({"type":"Normalize","mean":0.5})", "invalid type: floating point `0.5`, expected a sequence"},
        {R"({"type":"Normalize","std":"x"})", "invalid type: string \"x\", expected a sequence"},
        {R"({"type":"CLAHE","tile_grid_size":[8,8,8]})", "invalid length 3, expected 2 elements in sequence"},
        {R"({"type":"GaussianBlur","blur_limit":[3.0,7]})",
         "invalid type: floating point `3.0`, expected usize"},
        {R"({"type":"GaussianBlur","blur_limit":3})", "invalid type: integer `3`, expected a tuple of size 2"},
        {R"({"type":"Compose","transforms":[[null]]})", "invalid type: null, expected variant identifier"},
        {R"({"type":"Compose","transforms":[5]})",
         "invalid type: integer `5`, expected internally tagged enum Transform"},
        {R"({"type":"Normalize","std":[1,null]})", "invalid type: null, expected f64"},
        {R"({"type":"Compose","transforms":{}})", "invalid type: map, expected a sequence"},
        {R"({"type":"Compose","transforms":null})", "invalid type: null, expected a sequence"},
        {R"({"type":"Compose","transforms":{"type":"HorizontalFlip"}})",
         "invalid type: map, expected a sequence"},
        {R"({"type":"Compose","transforms":[{"p":1}]})", "missing field `type`"},
        {R"({"type":"Compose","transforms":[[]]})", "missing field `type`"},
        {R"({"type":"Compose","transforms":[{"type":30}]})",
         "invalid value: integer `30`, expected variant index 0 <= i < 30"},
        {R"({"type":"Compose","transforms":[{"type":-1}]})",
         "invalid type: integer `-1`, expected variant identifier"},
        {R"({"type":"Compose","transforms":[{"type":1.0}]})",
         "invalid type: floating point `1.0`, expected variant identifier"},
        {R"({"type":"Compose","transforms":[{"type":"HorizontalFlip","type":"HorizontalFlip"}]})",
         "duplicate field `type`"},
        {R"({"type":"Compose","transforms":["HorizontalFlip"]})",
         "invalid type: string \"HorizontalFlip\", expected internally tagged enum Transform"},
        {R"({"type":"Compose","transforms":[{"type":"Flip"}]})", "unknown variant `Flip`, expected " + kinds},
        {R"({"type":"Compose","transforms":[{"type":"Compose","transforms":[{"type":"Resize","height":1}]}]})",
         "missing field `width`"},
        // Number-or-list forms.
        {R"({"type":"RandomCrop","height":1,"width":1,"fill":[1,"a"]})",
         "data did not match any variant of untagged enum NV"},
        {R"({"type":"RandomCrop","height":1,"width":1,"fill":null})",
         "data did not match any variant of untagged enum NV"},
        {R"({"type":"Rotate","fill":"random"})", "data did not match any variant of untagged enum NV"},
        {R"({"type":"Affine","fill_mask":[[1]]})", "data did not match any variant of untagged enum NV"},
        {R"({"type":"LongestMaxSize","max_size":5.0})", "data did not match any variant of untagged enum NV"},
        {R"({"type":"LongestMaxSize","max_size":-1})", "data did not match any variant of untagged enum NV"},
        {R"({"type":"LongestMaxSize","max_size":[512,5.0]})",
         "data did not match any variant of untagged enum NV"},
        {R"({"type":"CoarseDropout","fill_mask":"random"})",
         "data did not match any variant of untagged enum NV"},
        {R"({"type":"CoarseDropout","fill":true})",
         "data did not match any variant of untagged enum DropoutFill"},
        {R"({"type":"CoarseDropout","fill":null})",
         "data did not match any variant of untagged enum DropoutFill"},
        {R"({"type":"CoarseDropout","fill":["random"]})",
         "data did not match any variant of untagged enum DropoutFill"},
        {R"({"type":"CoarseDropout","fill":{}})",
         "data did not match any variant of untagged enum DropoutFill"},
        {R"({"type":"CoarseDropout","fill_mask":[1,null]})",
         "data did not match any variant of untagged enum NV"},
        // Enumerated values.
        {R"({"type":"Rotate","border_mode":"Constant"})", "unknown variant `Constant`, expected " + borders},
        {R"({"type":"Rotate","border_mode":"CONSTANT"})", "unknown variant `CONSTANT`, expected " + borders},
        {R"({"type":"Rotate","border_mode":" constant"})", "unknown variant ` constant`, expected " + borders},
        {R"({"type":"Rotate","border_mode":"constant "})", "unknown variant `constant `, expected " + borders},
        {R"({"type":"Rotate","border_mode":"reflect-101"})",
         "unknown variant `reflect-101`, expected " + borders},
        {R"({"type":"Rotate","border_mode":"3"})", "unknown variant `3`, expected " + borders},
        {R"({"type":"Rotate","border_mode":{"wrap":0}})", "invalid type: integer `0`, expected unit"},
        {R"({"type":"Rotate","border_mode":{"wrap":"x"}})", "invalid type: string \"x\", expected unit"},
        {R"({"type":"Rotate","border_mode":{"wrap":[]}})", "invalid type: sequence, expected unit"},
        {R"({"type":"Rotate","border_mode":{"nope":1}})", "unknown variant `nope`, expected " + borders},
        {R"({"type":"Rotate","border_mode":{}})", "invalid value: map, expected map with a single key"},
        {R"({"type":"Rotate","border_mode":{"wrap":null,"wrap":null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"type":"Rotate","border_mode":3})", "invalid type: integer `3`, expected string or map"},
        {R"({"type":"Rotate","border_mode":4.0})",
         "invalid type: floating point `4.0`, expected string or map"},
        {R"({"type":"Rotate","border_mode":null})", "invalid type: null, expected string or map"},
        {R"({"type":"Rotate","border_mode":["wrap"]})", "invalid type: sequence, expected string or map"},
        {R"({"type":"Rotate","rotate_method":"x"})",
         "unknown variant `x`, expected `largest_box` or `ellipse`"},
        {R"({"type":"ElasticTransform","noise_distribution":"normal"})",
         "unknown variant `normal`, expected `gaussian` or `uniform`"},
        {R"({"type":"Normalize","normalization":"x"})",
         "unknown variant `x`, expected one of `standard`, `image`, `image_per_channel`, `min_max`, "
         "`min_max_per_channel`"},
        {R"({"type":"PadIfNeeded","position":"left"})",
         "unknown variant `left`, expected one of `center`, `top_left`, `top_right`, `bottom_left`, "
         "`bottom_right`, `random`"},
        {R"({"type":"ToGray","method":"Max"})",
         "unknown variant `Max`, expected one of `weighted_average`, `desaturation`, `average`, "
         "`max`"},
        {R"({"type":"Resize","height":1,"width":1,"mask_interpolation":"bilinear"})",
         "unknown variant `bilinear`, expected one of `nearest`, `linear`, `cubic`, `area`, `lanczos`"},
        {R"({"type":"CoarseDropout","bbox_handling":"drop"})",
         "unknown variant `drop`, expected one of `shrink`, `visibility`, `keep`"},
        {R"({"type":"CoarseDropout","keypoint_handling":"Auto"})",
         "unknown variant `Auto`, expected one of `auto`, `remove`, `keep`"},
        {R"({"type":"Rotate","border_mode":"a\"b"})", "unknown variant `a\"b`, expected " + borders},
    };
    // The number-or-list fields answer each mismatch with one general message that names the
    // untagged type, NV or DropoutFill, and not the offending element. The other fields name the
    // value found and what was expected. Printing the input after a failure tells apart rows that
    // share a message.
    for (const auto& c : cases) EXPECT_EQ(round(c.given), "ERR " + c.want) << c.given;
}

// Guards the word tables against the reader and the writer. The words come from the tables
// themselves, so a new word is tried without editing the loop; the total at the end then fails
// until its count is updated.
TEST(Records, EveryWordOfEveryEnumeration) {
    // Each word reads and writes back as itself, in a field that carries it.
    struct {
        // The text before the value must end at the colon and include the required fields of its
        // kind, such as height and width for Resize. Otherwise the record would be refused for a
        // missing key and not for its word.
        const char* prefix;
        const char* suffix;
        // A view of the library's table, not a copy; the tables have to outlive this array.
        std::span<const std::string_view> words;
    } fields[] = {
        {R"({"type":"PadIfNeeded","border_mode":)", "}", transforms::words::kBorderMode},
        {R"({"type":"Resize","height":1,"width":1,"interpolation":)", "}", transforms::words::kInterp},
        {R"({"type":"ToGray","method":)", "}", transforms::words::kGrayMethod},
        {R"({"type":"Affine","rotate_method":)", "}", transforms::words::kBboxMethod},
        {R"({"type":"Normalize","normalization":)", "}", transforms::words::kNormMode},
        {R"({"type":"CenterCrop","height":1,"width":1,"pad_position":)", "}",
         transforms::words::kPadPosition},
        {R"({"type":"ElasticTransform","noise_distribution":)", "}",
         transforms::words::kNoiseDistribution},
        {R"({"type":"CoarseDropout","bbox_handling":)", "}", transforms::words::kDropoutBboxes},
        {R"({"type":"CoarseDropout","keypoint_handling":)", "}",
         transforms::words::kDropoutKeypoints},
    };
    std::size_t total = 0;
    for (const auto& f : fields) {
        // One record is read for each word. The other fields stay at their defaults, so a failure
        // points to this word.
        for (std::string_view w : f.words) {
            // The quotes are part of the search text as well as of the input. Without them
            // `min_max` would also be found inside `min_max_per_channel`, and `reflect` inside
            // `reflect101`.
            std::string quoted(1, '"');
            quoted.append(w).push_back('"');
            const std::string text = f.prefix + quoted + f.suffix;
            const std::string out = round(text);
            // The word is searched for anywhere in the output, so this check alone cannot tell a
            // written record from an error that quotes the word; the next one rules that out.
            EXPECT_NE(out.find(quoted), std::string::npos) << text << " -> " << out;
            // rfind with position 0 can match only at the start, so this tests for the prefix that
            // round puts before an error.
            EXPECT_EQ(out.rfind("ERR", 0), std::string::npos) << text;
            ++total;
        }
    }
    // The terms follow the order of the fields table: 5 border modes, 5 interpolations, 4 gray
    // methods, 2 box methods, 5 normalizations, 6 pad positions, 2 noise distributions and 3 for
    // each dropout handling, 35 together. The alias of reflect101 is not among the 5 border modes.
    EXPECT_EQ(total, 5u + 5 + 4 + 2 + 5 + 6 + 2 + 3 + 3);
    // The alias needs a check of its own: it is written back as reflect101, so the loop's rule
    // that a word returns as itself does not hold for it.
    auto t = Transform::from_json(R"({"type":"PadIfNeeded","border_mode":"reflect_101"})");
    ASSERT_TRUE(t.ok());
    // Looks at the stored enum value, which the written text shows only indirectly.
    EXPECT_EQ(std::get<transforms::rec::PadIfNeeded>(t->record).border_mode,
              BorderMode::Reflect101);
}

// Reads fields straight from the parsed record. The text tests would miss a reader and a writer
// that are wrong in ways that cancel out, such as two enum values swapped in both.
TEST(Records, RecordValuesAsRead) {
    auto t = Transform::from_json(
        R"({"type":"CoarseDropout","fill":"random","fill_mask":0.5,"num_holes_range":[2,4]})");
    ASSERT_TRUE(t.ok());
    // std::get throws if the record holds another type, so a wrong kind ends the test here instead
    // of giving misleading values.
    const auto& cd = std::get<transforms::rec::CoarseDropout>(t->record);
    // A string is held as a mode with its text, a different alternative from a list of numbers.
    EXPECT_EQ(cd.fill, (transforms::DropoutFill{transforms::DropoutFill::Mode{"random"}}));
    // The mask fill is optional, with null as its default, so a given value must show up as
    // present before it is dereferenced.
    ASSERT_TRUE(cd.fill_mask.has_value());
    // The lone number 0.5 was read into a list of one element; the record does not remember which
    // form was used.
    EXPECT_EQ(*cd.fill_mask, (transforms::FillList{0.5}));
    EXPECT_EQ(cd.num_holes_range, (transforms::SizePair{2, 4}));

    // The variable is reused, so cd, which refers into the record held before, must not be read
    // after this assignment.
    t = Transform::from_json(R"(["RandomResizedCrop",224,224])");
    ASSERT_TRUE(t.ok());
    const auto& rrc = std::get<transforms::rec::RandomResizedCrop>(t->record);
    // The comparison is exact: the default has to be the double nearest to 4 / 3, which is written
    // as 1.3333333333333333. A shortened constant such as 1.3333 would fail.
    EXPECT_EQ(rrc.ratio[1], 4.0 / 3.0);
    // The two interpolation fields have different defaults, so this also catches the image's and
    // the mask's values being exchanged.
    EXPECT_EQ(rrc.interpolation, ops::resize::Interp::Linear);
    EXPECT_EQ(rrc.mask_interpolation, ops::resize::Interp::Nearest);

    // The default fill lists are each their own.
    auto a = Transform::from_json(R"({"type":"RandomCrop","height":1,"width":1})");
    ASSERT_TRUE(a.ok());
    // A non-const reference is taken on purpose, as the next line changes the list in place.
    auto& rc = std::get<transforms::rec::RandomCrop>(a->record);
    rc.fill.push_back(1.0);
    // The push added 1.0 to `fill`. If both fields shared storage, fill_mask would now have two
    // elements and differ from a fresh default.
    EXPECT_EQ(rc.fill_mask, transforms::d_fill());
}

// Checks how keys become field numbers, which the array form depends on as well, since a value's
// position is its field's number. Numbers start at 0 after the tag, and `p` has the highest.
TEST(Records, KeyIndex) {
    struct {
        Kind kind;
        // In declaration order, `p` last. The position in this list is the expected field number:
        // for RandomCrop `height` is 0 and `p` is 7.
        std::vector<std::string_view> keys;
    } cases[] = {
        {Kind::SomeOf, {"transforms", "n", "replace", "p"}},
        {Kind::RandomCrop,
         {"height", "width", "pad_if_needed", "pad_position", "border_mode", "fill", "fill_mask", "p"}},
        {Kind::CenterCrop,
         {"height", "width", "pad_if_needed", "pad_position", "border_mode", "fill", "fill_mask", "p"}},
        {Kind::SmallestMaxSize, {"max_size", "interpolation", "mask_interpolation", "p"}},
        {Kind::GaussianBlur, {"blur_limit", "sigma_limit", "p"}},
        {Kind::Transpose, {"p"}},
    };
    for (const auto& c : cases) {
        // `p` is counted and `type` is not, so SomeOf has 4. The same number appears in the length
        // errors of the array form, such as 8 elements for RandomCrop.
        EXPECT_EQ(Transform::field_count(c.kind), c.keys.size());
        for (std::size_t i = 0; i < c.keys.size(); ++i)
            EXPECT_EQ(Transform::field_index(c.kind, c.keys[i]), i) << c.keys[i];
        // Capitals matter, so "P" is unknown and has no index.
        EXPECT_EQ(Transform::field_index(c.kind, "P"), std::nullopt);
        // The tag is handled before the fields are looked up and has no number among them.
        EXPECT_EQ(Transform::field_index(c.kind, "type"), std::nullopt);
        // Unlike field_index, this lookup marks an unknown key with the field count, one past the
        // last valid number. The key "0" is taken as a name and not as a position, which agrees
        // with the accepted record {"type":"HorizontalFlip","0":0.9} keeping its default.
        EXPECT_EQ(Transform::field_of_key(c.kind, "0"), c.keys.size());
    }
    // Field counts of every kind, as the key index lists them.
    const std::size_t counts[] = {2, 2, 4, 2, 1, 1, 1, 1, 8, 8, 7, 5, 4, 4, 9,
                                  10, 18, 11, 9, 11, 5, 5, 4, 2, 3, 5, 3, 8, 5, 3};
    // The counts are listed in enumeration order and must match the keys written for each kind.
    // Index 16 is Affine with 18, its 17 parameters and `p`; index 17 is ShiftScaleRotate with 11.
    for (std::size_t k = 0; k < transforms::kKindCount; ++k)
        EXPECT_EQ(Transform::field_count(static_cast<Kind>(k)), counts[k]) << k;

    // From here on the lookups made for single kinds are checked in pairs, one known name and one
    // near miss. They must number the fields as field_index does: `fill_mask` is the seventh key
    // of RandomCrop, so 6.
    EXPECT_EQ(Transform::random_crop_field_from_name("fill_mask"), 6u);
    // An unknown name gives the field count, here 8, which no real field uses. A hyphen in place
    // of the underscore is enough to miss.
    EXPECT_EQ(Transform::random_crop_field_from_name("fill-mask"), 8u);
    EXPECT_EQ(Transform::random_resized_crop_field_from_name("ratio"), 3u);
    // Seven fields occupy 0 to 6, so 7 means unknown; the capital letter causes the miss.
    EXPECT_EQ(Transform::random_resized_crop_field_from_name("Ratio"), 7u);
    EXPECT_EQ(Transform::resize_field_from_name("mask_interpolation"), 3u);
    // Spaces are not trimmed, so the name with a trailing blank counts as unknown and yields 5,
    // the number of Resize fields.
    EXPECT_EQ(Transform::resize_field_from_name("height "), 5u);
    EXPECT_EQ(Transform::longest_max_size_field_from_name("max_size"), 0u);
    // A leading part of a name does not match: "max" is not taken for `max_size` and gives 4.
    EXPECT_EQ(Transform::longest_max_size_field_from_name("max"), 4u);
    EXPECT_EQ(Transform::color_jitter_field_from_name("hue"), 3u);
    // The count includes `p`, so 4 stands for `p` and the first free number, 5, for an unknown
    // name.
    EXPECT_EQ(Transform::color_jitter_field_from_name("Hue"), 5u);
    EXPECT_EQ(Transform::random_brightness_contrast_field_from_name("ensure_safe_range"), 3u);
    EXPECT_EQ(Transform::random_brightness_contrast_field_from_name(""), 5u);
    EXPECT_EQ(Transform::gauss_noise_field_from_name("noise_scale_factor"), 3u);
    // "std" is the start of `std_range` and still unknown here, although Normalize has a field of
    // that very name; each kind looks only at its own keys.
    EXPECT_EQ(Transform::gauss_noise_field_from_name("std"), 5u);
    EXPECT_EQ(Transform::normalize_field_from_name("max_pixel_value"), 2u);
    EXPECT_EQ(Transform::normalize_field_from_name("mean "), 5u);
}

// Enters the reader below the text level, with content that has already been parsed. This is the
// level at which the tag chooses a record type and the fields are then taken from the rest.
TEST(Records, BufferedReaderTakesKindIndexTags) {
    // The tag is a number. Resize is 11 when Compose is counted as 0, and both of its required
    // sizes are given, so the record can be completed from defaults.
    json::Reader r(R"({"type":11,"height":3,"width":4})");
    auto c = r.read_content();
    ASSERT_TRUE(c.ok());
    // The content is given up with std::move, so c must not be used for its value afterwards.
    auto t = Transform::read_buffered(std::move(*c));
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->kind(), Kind::Resize);

    // A bare kind name is refused, even for a kind without required fields. The shortest accepted
    // form is an array or an object holding the name, such as ["HorizontalFlip"].
    auto bad = Transform::read_buffered(json::Content{std::string("HorizontalFlip")});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().display(),
              "invalid type: string \"HorizontalFlip\", expected internally tagged enum Transform");
    // Buffered content was separated from its text, so the error has no line and column to report.
    // The expected messages in ReadingFaults lack a position for the same reason.
    EXPECT_FALSE(bad.error().position.has_value());

    // A record reader handed something other than an object or array.
    auto odd = Transform::read_resize_record(json::Content{true});
    // This entry skips the choice of a kind and reads one fixed record type. The message therefore
    // names the variant Transform::Resize, where read_buffered speaks of the tagged enumeration as
    // a whole.
    ASSERT_FALSE(odd.ok());
    // Compares the bare message field instead of the display text, so the check does not depend on
    // how a position would be added.
    EXPECT_EQ(odd.error().message,
              "invalid type: boolean `true`, expected struct variant Transform::Resize");
}
