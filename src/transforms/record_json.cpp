// The records of the 30 kinds as JSON: one table of fields per kind (key,
// value form, required or not, in declaration order with `p` last), read from
// buffered values and written by the struct reader and writer of the JSON
// layer. Defaults are the records' own member initializers, so a key left out
// keeps its default.
#include <array>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "../json/fields.h"
#include "../never_destroyed.h"
#include "forms.h"
#include "records.h"
#include "words.h"

namespace vorns_core::transforms {

namespace {

using form::Form;
using json::Content;
using json::Field;
using json::ReadResult;
using json::kRequired;

// Compose, OneOf and Sequential share their keys; so do RandomCrop and
// CenterCrop, and LongestMaxSize and SmallestMaxSize (through their bases).
template <class R>
consteval auto composition_fields() {
    // The table is shared, the defaults are not. A document without `p` leaves the member
    // initializer of R in place, so Compose gets 1.0 while OneOf and Sequential get 0.5. SomeOf
    // can't use this table, because its `n` and `replace` sit between these two fields.
    return json::table(
        Field<R, TransformList, Form>{"transforms", &R::transforms, Form::Transforms, kRequired},
        Field<R, double, Form>{"p", &R::p, Form::Number});
}

// Serves the records whose one member is `p`. The default still comes from R: 1.0 for
// RandomRotate90, 0.5 for the two flips and Transpose.
template <class R>
consteval auto p_only_fields() {
    return json::table(Field<R, double, Form>{"p", &R::p, Form::Number});
}

using rec::Affine, rec::CLAHE, rec::CoarseDropout, rec::ColorJitter, rec::ElasticTransform;
using rec::GaussianBlur, rec::GaussNoise, rec::HueSaturationValue, rec::LongestMaxSize;
using rec::Normalize, rec::PadIfNeeded, rec::Perspective, rec::RandomBrightnessContrast;
using rec::RandomCrop, rec::RandomGamma, rec::RandomResizedCrop, rec::Resize, rec::Rotate;
using rec::ShiftScaleRotate, rec::SomeOf, rec::ToGray;

// The order of the entries is the order in which keys are written and the index that field_index
// returns, so moving a line changes both: here `transforms` is 0, `n` is 1, `replace` is 2 and `p`
// is 3.
constexpr auto kSomeOf = json::table(
    Field{"transforms", &SomeOf::transforms, Form::Transforms, kRequired},
    Field{"n", &SomeOf::n, Form::Integer},
    Field{"replace", &SomeOf::replace, Form::Boolean},
    Field{"p", &SomeOf::p, Form::Number});

// Also describes CenterCrop. A pointer to a member of RandomCrop applies to an object derived from
// it, and CenterCrop adds no members. A member added to CenterCrop alone would need a table of its
// own, or it would be neither read nor written.
constexpr auto kRandomCrop = json::table(
    Field{"height", &RandomCrop::height, Form::Integer, kRequired},
    Field{"width", &RandomCrop::width, Form::Integer, kRequired},
    Field{"pad_if_needed", &RandomCrop::pad_if_needed, Form::Boolean},
    Field{"pad_position", &RandomCrop::pad_position, Form::Word},
    Field{"border_mode", &RandomCrop::border_mode, Form::Word},
    Field{"fill", &RandomCrop::fill, Form::Fill},
    Field{"fill_mask", &RandomCrop::fill_mask, Form::Fill},
    Field{"p", &RandomCrop::p, Form::Number});

// The records start with height and width at 0, but both keys are required, so a 0 in a record
// that was read came from the document and not from a default.
constexpr auto kRandomResizedCrop = json::table(
    Field{"height", &RandomResizedCrop::height, Form::Integer, kRequired},
    Field{"width", &RandomResizedCrop::width, Form::Integer, kRequired},
    Field{"scale", &RandomResizedCrop::scale, Form::Pair},
    Field{"ratio", &RandomResizedCrop::ratio, Form::Pair},
    Field{"interpolation", &RandomResizedCrop::interpolation, Form::Word},
    Field{"mask_interpolation", &RandomResizedCrop::mask_interpolation, Form::Word},
    Field{"p", &RandomResizedCrop::p, Form::Number});

// Five fields, so `p` has index 4, and 5 is what field_of_key returns for an unknown key of
// Resize.
constexpr auto kResize = json::table(
    Field{"height", &Resize::height, Form::Integer, kRequired},
    Field{"width", &Resize::width, Form::Integer, kRequired},
    Field{"interpolation", &Resize::interpolation, Form::Word},
    Field{"mask_interpolation", &Resize::mask_interpolation, Form::Word},
    Field{"p", &Resize::p, Form::Number});

// Serves LongestMaxSize and SmallestMaxSize alike, since the second derives from the first without
// new members. `max_size` is a list in the record whichever way the document spells it, so writing
// starts from a list too.
constexpr auto kMaxSize = json::table(
    Field{"max_size", &LongestMaxSize::max_size, Form::IntegerOrList, kRequired},
    Field{"interpolation", &LongestMaxSize::interpolation, Form::Word},
    Field{"mask_interpolation", &LongestMaxSize::mask_interpolation, Form::Word},
    Field{"p", &LongestMaxSize::p, Form::Number});

// Nothing is required: an empty record is accepted and leaves both minimums at 0. A divisor left
// out stays an empty optional, which is distinct from a divisor given as 0.
constexpr auto kPadIfNeeded = json::table(
    Field{"min_height", &PadIfNeeded::min_height, Form::Integer},
    Field{"min_width", &PadIfNeeded::min_width, Form::Integer},
    Field{"pad_height_divisor", &PadIfNeeded::pad_height_divisor, Form::OptInteger},
    Field{"pad_width_divisor", &PadIfNeeded::pad_width_divisor, Form::OptInteger},
    Field{"position", &PadIfNeeded::position, Form::Word},
    Field{"border_mode", &PadIfNeeded::border_mode, Form::Word},
    Field{"fill", &PadIfNeeded::fill, Form::Fill},
    Field{"fill_mask", &PadIfNeeded::fill_mask, Form::Fill},
    Field{"p", &PadIfNeeded::p, Form::Number});

// With no required key, a document may name just the kind and get the record's defaults, here a
// limit of -90 to 90 and `p` 0.5.
constexpr auto kRotate = json::table(
    Field{"limit", &Rotate::limit, Form::Pair},
    Field{"interpolation", &Rotate::interpolation, Form::Word},
    Field{"mask_interpolation", &Rotate::mask_interpolation, Form::Word},
    Field{"border_mode", &Rotate::border_mode, Form::Word},
    Field{"fill", &Rotate::fill, Form::Fill},
    Field{"fill_mask", &Rotate::fill_mask, Form::Fill},
    Field{"rotate_method", &Rotate::rotate_method, Form::Word},
    Field{"fit_output", &Rotate::fit_output, Form::Boolean},
    Field{"crop_border", &Rotate::crop_border, Form::Boolean},
    Field{"p", &Rotate::p, Form::Number});

// The two axes have separate keys for scale, translation and shear. `translate_px` is a plain flag
// beside the translation pairs, so reading stores the same numbers whether it is set or not.
constexpr auto kAffine = json::table(
    Field{"scale_x", &Affine::scale_x, Form::Pair},
    Field{"scale_y", &Affine::scale_y, Form::Pair},
    Field{"keep_ratio", &Affine::keep_ratio, Form::Boolean},
    Field{"balanced_scale", &Affine::balanced_scale, Form::Boolean},
    Field{"translate_x", &Affine::translate_x, Form::Pair},
    Field{"translate_y", &Affine::translate_y, Form::Pair},
    Field{"translate_px", &Affine::translate_px, Form::Boolean},
    Field{"rotate", &Affine::rotate, Form::Pair},
    Field{"shear_x", &Affine::shear_x, Form::Pair},
    Field{"shear_y", &Affine::shear_y, Form::Pair},
    Field{"interpolation", &Affine::interpolation, Form::Word},
    Field{"mask_interpolation", &Affine::mask_interpolation, Form::Word},
    Field{"border_mode", &Affine::border_mode, Form::Word},
    Field{"fill", &Affine::fill, Form::Fill},
    Field{"fill_mask", &Affine::fill_mask, Form::Fill},
    Field{"rotate_method", &Affine::rotate_method, Form::Word},
    Field{"fit_output", &Affine::fit_output, Form::Boolean},
    Field{"p", &Affine::p, Form::Number});

// The default ranges have different centres: `scale_limit` is 0.9 to 1.1, around 1, while the
// shift and rotation limits lie around 0. A new default has to follow the centre of its own field.
constexpr auto kShiftScaleRotate = json::table(
    Field{"shift_limit_x", &ShiftScaleRotate::shift_limit_x, Form::Pair},
    Field{"shift_limit_y", &ShiftScaleRotate::shift_limit_y, Form::Pair},
    Field{"scale_limit", &ShiftScaleRotate::scale_limit, Form::Pair},
    Field{"rotate_limit", &ShiftScaleRotate::rotate_limit, Form::Pair},
    Field{"interpolation", &ShiftScaleRotate::interpolation, Form::Word},
    Field{"mask_interpolation", &ShiftScaleRotate::mask_interpolation, Form::Word},
    Field{"border_mode", &ShiftScaleRotate::border_mode, Form::Word},
    Field{"fill", &ShiftScaleRotate::fill, Form::Fill},
    Field{"fill_mask", &ShiftScaleRotate::fill_mask, Form::Fill},
    Field{"rotate_method", &ShiftScaleRotate::rotate_method, Form::Word},
    Field{"p", &ShiftScaleRotate::p, Form::Number});

constexpr auto kPerspective = json::table(
    Field{"scale", &Perspective::scale, Form::Pair},
    Field{"keep_size", &Perspective::keep_size, Form::Boolean},
    Field{"fit_output", &Perspective::fit_output, Form::Boolean},
    Field{"interpolation", &Perspective::interpolation, Form::Word},
    Field{"mask_interpolation", &Perspective::mask_interpolation, Form::Word},
    Field{"border_mode", &Perspective::border_mode, Form::Word},
    Field{"fill", &Perspective::fill, Form::Fill},
    Field{"fill_mask", &Perspective::fill_mask, Form::Fill},
    Field{"p", &Perspective::p, Form::Number});

// `alpha` and `sigma` are single numbers, unlike the ranges in most neighbouring tables, so their
// form is Number and the members are plain doubles.
constexpr auto kElasticTransform = json::table(
    Field{"alpha", &ElasticTransform::alpha, Form::Number},
    Field{"sigma", &ElasticTransform::sigma, Form::Number},
    Field{"interpolation", &ElasticTransform::interpolation, Form::Word},
    Field{"mask_interpolation", &ElasticTransform::mask_interpolation, Form::Word},
    Field{"approximate", &ElasticTransform::approximate, Form::Boolean},
    Field{"same_dxdy", &ElasticTransform::same_dxdy, Form::Boolean},
    Field{"noise_distribution", &ElasticTransform::noise_distribution, Form::Word},
    Field{"border_mode", &ElasticTransform::border_mode, Form::Word},
    Field{"fill", &ElasticTransform::fill, Form::Fill},
    Field{"fill_mask", &ElasticTransform::fill_mask, Form::Fill},
    Field{"p", &ElasticTransform::p, Form::Number});

// The default of `hue` is centred on 0 (-0.5 to 0.5), those of the other three ranges on 1 (0.8 to
// 1.2).
constexpr auto kColorJitter = json::table(
    Field{"brightness", &ColorJitter::brightness, Form::Pair},
    Field{"contrast", &ColorJitter::contrast, Form::Pair},
    Field{"saturation", &ColorJitter::saturation, Form::Pair},
    Field{"hue", &ColorJitter::hue, Form::Pair},
    Field{"p", &ColorJitter::p, Form::Number});

constexpr auto kRandomBrightnessContrast = json::table(
    Field{"brightness_limit", &RandomBrightnessContrast::brightness_limit, Form::Pair},
    Field{"contrast_limit", &RandomBrightnessContrast::contrast_limit, Form::Pair},
    Field{"brightness_by_max", &RandomBrightnessContrast::brightness_by_max, Form::Boolean},
    Field{"ensure_safe_range", &RandomBrightnessContrast::ensure_safe_range, Form::Boolean},
    Field{"p", &RandomBrightnessContrast::p, Form::Number});

constexpr auto kHueSaturationValue = json::table(
    Field{"hue_shift_limit", &HueSaturationValue::hue_shift_limit, Form::Pair},
    Field{"sat_shift_limit", &HueSaturationValue::sat_shift_limit, Form::Pair},
    Field{"val_shift_limit", &HueSaturationValue::val_shift_limit, Form::Pair},
    Field{"p", &HueSaturationValue::p, Form::Number});

constexpr auto kRandomGamma = json::table(
    Field{"gamma_limit", &RandomGamma::gamma_limit, Form::Pair},
    Field{"p", &RandomGamma::p, Form::Number});

// `tile_grid_size` holds unsigned integers and needs IntegerPair; Pair goes with doubles, as in
// `clip_limit`. The grid lists columns before rows, the reverse of the height-then-width order
// used by the size keys.
constexpr auto kClahe = json::table(
    Field{"clip_limit", &CLAHE::clip_limit, Form::Pair},
    Field{"tile_grid_size", &CLAHE::tile_grid_size, Form::IntegerPair},
    Field{"p", &CLAHE::p, Form::Number});

constexpr auto kGaussNoise = json::table(
    Field{"std_range", &GaussNoise::std_range, Form::Pair},
    Field{"mean_range", &GaussNoise::mean_range, Form::Pair},
    Field{"per_channel", &GaussNoise::per_channel, Form::Boolean},
    Field{"noise_scale_factor", &GaussNoise::noise_scale_factor, Form::Number},
    Field{"p", &GaussNoise::p, Form::Number});

constexpr auto kToGray = json::table(
    Field{"num_output_channels", &ToGray::num_output_channels, Form::Integer},
    Field{"method", &ToGray::method, Form::Word},
    Field{"p", &ToGray::p, Form::Number});

// The two fills have different forms. `fill` may be values or a mode name and defaults to the
// values [0.0]; `fill_mask` may be null and defaults to none. A mask fill left out is therefore
// not the same as a mask fill of 0.
constexpr auto kCoarseDropout = json::table(
    Field{"num_holes_range", &CoarseDropout::num_holes_range, Form::IntegerPair},
    Field{"hole_height_range", &CoarseDropout::hole_height_range, Form::Pair},
    Field{"hole_width_range", &CoarseDropout::hole_width_range, Form::Pair},
    Field{"fill", &CoarseDropout::fill, Form::DropoutFill},
    Field{"fill_mask", &CoarseDropout::fill_mask, Form::OptFill},
    Field{"bbox_handling", &CoarseDropout::bbox_handling, Form::Word},
    Field{"keypoint_handling", &CoarseDropout::keypoint_handling, Form::Word},
    Field{"p", &CoarseDropout::p, Form::Number});

// The form says nothing about the contents of the lists. An empty `mean` or a zero in `std` is
// turned down later, by the rules for Normalize, and not while reading.
constexpr auto kNormalize = json::table(
    Field{"mean", &Normalize::mean, Form::NumberList},
    Field{"std", &Normalize::std, Form::NumberList},
    Field{"max_pixel_value", &Normalize::max_pixel_value, Form::Number},
    Field{"normalization", &Normalize::normalization, Form::Word},
    Field{"p", &Normalize::p, Form::Number});

constexpr auto kGaussianBlur = json::table(
    Field{"blur_limit", &GaussianBlur::blur_limit, Form::IntegerPair},
    Field{"sigma_limit", &GaussianBlur::sigma_limit, Form::Pair},
    Field{"p", &GaussianBlur::p, Form::Number});

// The tables in kind order: kTables[k] describes Transform::Record's k-th record.
constexpr auto kTables = std::make_tuple(
    composition_fields<rec::Compose>(), composition_fields<rec::OneOf>(), kSomeOf,
    composition_fields<rec::Sequential>(), p_only_fields<rec::HorizontalFlip>(),
    p_only_fields<rec::VerticalFlip>(), p_only_fields<rec::Transpose>(),
    p_only_fields<rec::RandomRotate90>(), kRandomCrop, kRandomCrop, kRandomResizedCrop, kResize,
    kMaxSize, kMaxSize, kPadIfNeeded, kRotate, kAffine, kShiftScaleRotate, kPerspective,
    kElasticTransform, kColorJitter, kRandomBrightnessContrast, kHueSaturationValue, kRandomGamma,
    kClahe, kGaussNoise, kToGray, kCoarseDropout, kNormalize, kGaussianBlur);
// Catches a kind added without a table, or the reverse. It compares counts alone; a table in the
// wrong place shows up where its member pointers meet a record type they don't belong to.
static_assert(std::tuple_size_v<decltype(kTables)> == kKindCount);

// K is at once the variant index, the Kind value, the position in KIND_NAMES and the position in
// kTables, so these four lists must keep one order. For K = 11 they give rec::Resize,
// Kind::Resize, "Resize" and kResize.
template <std::size_t K>
using RecordOf = std::variant_alternative_t<K, Transform::Record>;

// Returns a reference into kTables, which has static storage, so the result may be kept. K must be
// a constant because the tables have different types.
template <std::size_t K>
constexpr const auto& table() {
    return std::get<K>(kTables);
}

// Every field's type takes its form and `p` is last: checked for every
// table when it is compiled (json::table checks that required fields come
// first).
template <class Fields>
constexpr bool well_formed(const Fields& fields) {
    // The fold joins the checks with &&, so one field whose member type does not fit its form
    // makes the whole table fail.
    const bool forms = std::apply(
        [](const auto&... f) {
            return (form::fits<typename std::remove_cvref_t<decltype(f)>::type>(f.form) && ...);
        },
        fields);
    // The last field sits at count - 1: for kResize that is index 4. Code that finds `p` by
    // position, and the written order, rely on this.
    return forms && std::get<json::kFieldCount<Fields> - 1>(fields).key == "p";
}

// One array of keys per kind, as a variable with static storage, because kKeyIndex keeps spans
// into it; a temporary array here would leave those spans dangling.
template <std::size_t K>
constexpr auto kKeys = json::keys_of(table<K>());

// The key arrays differ in length, from 1 for HorizontalFlip to 18 for Affine, and so in type.
// Spans give them one type, which lets a kind known only at run time pick its keys.
template <std::size_t... K>
constexpr auto make_key_index(std::index_sequence<K...>) {
    return std::array<std::span<const std::string_view>, kKindCount>{
        std::span<const std::string_view>(kKeys<K>)...};
}
constexpr auto kKeyIndex = make_key_index(std::make_index_sequence<kKindCount>{});

// "struct variant Transform::Resize": what a record's type and length errors
// expect.
std::array<std::string, kKindCount> expected_names() {
    std::array<std::string, kKindCount> names;
    for (std::size_t k = 0; k < kKindCount; ++k)
        names[k] = std::string("struct variant Transform::") + std::string(KIND_NAMES[k]);
    return names;
}

// The view points into the strings that never_destroyed holds, so a caller may pass it on without
// a copy for as long as that array lives.
std::string_view expecting(std::size_t kind) { return never_destroyed<expected_names>()[kind]; }

// The one reading path of a kind: start from a default record, let read_fields fill in the members
// by the kind's table, then wrap the record as a Transform. The named readers and read_record both
// end here.
template <std::size_t K>
ReadResult<Transform> read_kind(Content&& content) {
    // Runs once per kind, since record_readers takes the address of read_kind for every K; a
    // malformed table stops the build, not a read.
    static_assert(well_formed(table<K>()));
    // Must be initialized before reading, because a key that is absent leaves its member
    // untouched.
    RecordOf<K> record{};
    json::BufferedStruct src(content);
    // On failure the partly filled record is dropped and the error alone is returned, so a caller
    // never sees a half-read transform.
    if (auto s = json::read_fields(src, expecting(K), table<K>(), record); !s.ok())
        return std::move(s).error();
    // The variant picks its alternative by the record's type. A CenterCrop matches its own
    // alternative exactly, which beats the conversion to its base RandomCrop, so the kind stays 9
    // and does not become 8.
    return Transform{std::move(record)};
}

// read_kind of every kind, in kind order.
template <std::size_t... K>
constexpr auto record_readers(std::index_sequence<K...>) {
    // Function pointers share one type although each read_kind<K> uses a different table, which
    // makes the array indexable by a run-time kind.
    return std::array<ReadResult<Transform> (*)(Content&&), kKindCount>{read_kind<K>...};
}

// A default HorizontalFlip comes out as {"type":"HorizontalFlip","p":0.5}. The text is appended,
// so what `out` already holds stays in front of it.
template <std::size_t K>
void write_kind(const RecordOf<K>& record, std::string& out) {
    out += "{\"type\":";
    json::append_string(out, KIND_NAMES[K]);
    // The `type` entry is already in the object and no comma follows it, so the false tells
    // write_fields that its first field is not the object's first entry.
    json::write_fields(record, table<K>(), out, false);
    out += '}';
}

// Declared without a body, so that using it with something other than a std::variant fails to
// compile.
template <class T, class V>
struct IndexIn;
template <class T, class... Ts>
struct IndexIn<T, std::variant<Ts...>> {
    // Counts the alternatives before T; the false at the match ends the fold. For OneOf, Compose
    // raises i to 1 and the next comparison stops, giving 1. Types are compared exactly, so
    // CenterCrop is not taken for its base and gives 9. A type not in the list would give the
    // number of alternatives, an index that RecordOf rejects at compile time.
    static constexpr std::size_t value = [] {
        std::size_t i = 0;
        ((std::is_same_v<T, Ts> ? false : (++i, true)) && ...);
        return i;
    }();
};

}  // namespace

// --- Record readers, in kind order ---

#define VORNS_RECORD_READER(reader, kind)                                      \
    ReadResult<Transform> Transform::reader(BufferedContent c) {              \
        return read_kind<static_cast<std::size_t>(Kind::kind)>(std::move(c)); \
    }
// Each line ties a reader's name to one Kind; the kind, not the reader's name, selects the table
// and record type. The result is the same as calling read_record with that kind.
VORNS_RECORD_READER(read_compose_record, Compose)
VORNS_RECORD_READER(read_one_of_record, OneOf)
VORNS_RECORD_READER(read_some_of_record, SomeOf)
VORNS_RECORD_READER(read_sequential_record, Sequential)
VORNS_RECORD_READER(read_horizontal_flip_record, HorizontalFlip)
VORNS_RECORD_READER(read_vertical_flip_record, VerticalFlip)
VORNS_RECORD_READER(read_transpose_record, Transpose)
VORNS_RECORD_READER(read_random_rotate90_record, RandomRotate90)
VORNS_RECORD_READER(read_random_crop_record, RandomCrop)
VORNS_RECORD_READER(read_center_crop_record, CenterCrop)
VORNS_RECORD_READER(read_random_resized_crop_record, RandomResizedCrop)
VORNS_RECORD_READER(read_resize_record, Resize)
VORNS_RECORD_READER(read_longest_max_size_record, LongestMaxSize)
VORNS_RECORD_READER(read_smallest_max_size_record, SmallestMaxSize)
VORNS_RECORD_READER(read_pad_if_needed_record, PadIfNeeded)
VORNS_RECORD_READER(read_rotate_record, Rotate)
VORNS_RECORD_READER(read_affine_record, Affine)
VORNS_RECORD_READER(read_shift_scale_rotate_record, ShiftScaleRotate)
VORNS_RECORD_READER(read_perspective_record, Perspective)
VORNS_RECORD_READER(read_elastic_transform_record, ElasticTransform)
VORNS_RECORD_READER(read_color_jitter_record, ColorJitter)
VORNS_RECORD_READER(read_random_brightness_contrast_record, RandomBrightnessContrast)
VORNS_RECORD_READER(read_hue_saturation_value_record, HueSaturationValue)
VORNS_RECORD_READER(read_random_gamma_record, RandomGamma)
VORNS_RECORD_READER(read_clahe_record, CLAHE)
VORNS_RECORD_READER(read_gauss_noise_record, GaussNoise)
VORNS_RECORD_READER(read_to_gray_record, ToGray)
VORNS_RECORD_READER(read_coarse_dropout_record, CoarseDropout)
VORNS_RECORD_READER(read_normalize_record, Normalize)
VORNS_RECORD_READER(read_gaussian_blur_record, GaussianBlur)
#undef VORNS_RECORD_READER

ReadResult<Transform> Transform::read_record(Kind kind, BufferedContent rest) {
    static constexpr auto kReaders = record_readers(std::make_index_sequence<kKindCount>{});
    // The index is not checked here: `kind` must be one of the declared enumerators, that is,
    // below kKindCount.
    return kReaders[static_cast<std::size_t>(kind)](std::move(rest));
}

// --- The key index ---

std::optional<std::size_t> Transform::field_index(Kind kind, std::string_view key) {
    // For Resize, "width" gives 1 and "p" gives 4, while "Width" and "type" give nothing: the
    // comparison is case-sensitive, and `type` belongs to the tag layer, not to a record. A linear
    // scan suffices for at most 18 keys.
    const auto keys = kKeyIndex[static_cast<std::size_t>(kind)];
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return i;
    return std::nullopt;
}

std::size_t Transform::field_count(Kind kind) {
    return kKeyIndex[static_cast<std::size_t>(kind)].size();
}

// The value for an unknown key is one past the last index, so it can't collide with a real field,
// but it differs by kind: 5 for Resize, 8 for RandomCrop. Compare it with the field_count of the
// same kind.
std::size_t Transform::field_of_key(Kind kind, std::string_view key) {
    return field_index(kind, key).value_or(field_count(kind));
}

// Where two kinds share a table, one matcher answers for both, as the RandomCrop one does for
// CenterCrop.
#define VORNS_KEY_MATCHER(matcher, kind) \
    std::size_t Transform::matcher(std::string_view key) { return field_of_key(Kind::kind, key); }
VORNS_KEY_MATCHER(random_crop_field_from_name, RandomCrop)
VORNS_KEY_MATCHER(random_resized_crop_field_from_name, RandomResizedCrop)
VORNS_KEY_MATCHER(resize_field_from_name, Resize)
VORNS_KEY_MATCHER(longest_max_size_field_from_name, LongestMaxSize)
VORNS_KEY_MATCHER(color_jitter_field_from_name, ColorJitter)
VORNS_KEY_MATCHER(random_brightness_contrast_field_from_name, RandomBrightnessContrast)
VORNS_KEY_MATCHER(gauss_noise_field_from_name, GaussNoise)
VORNS_KEY_MATCHER(normalize_field_from_name, Normalize)
#undef VORNS_KEY_MATCHER

// --- Writing ---

void Transform::write_json(std::string& out) const {
    std::visit(
        [&](const auto& r) {
            // The index has to be a constant to select a table, so it comes from the type of `r`
            // and not from record.index(). The reference and const are stripped first, or no
            // alternative would match.
            constexpr std::size_t K = IndexIn<std::remove_cvref_t<decltype(r)>, Record>::value;
            write_kind<K>(r, out);
        },
        record);
}

// The caller writes the braces and passes the same `first` to every entry of the object. The flag
// is cleared here, so the next entry knows to put a comma in front of itself.
void write_transform_list(bool& first, const TransformList& list, std::string& out) {
    if (!first) out += ',';
    first = false;
    out += "\"transforms\":";
    form::write_as(Form::Transforms, list, out);
}

}  // namespace vorns_core::transforms
