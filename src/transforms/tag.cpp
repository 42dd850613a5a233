// The `type` tag layer: a transform object (or array) is read whole first,
// its tag taken out and looked up, and the rest handed to the kind's record
// reader. Reading the whole object first is what makes a syntax error after
// the tag come before any fault of the record, and lets `type` stand anywhere.
#include "../json/messages.h"
#include "../json/reader.h"
#include "records.h"

namespace vorns_core::transforms {

namespace {

using json::Content;
using json::ReadResult;
using json::ReadStatus;
namespace msg = json::msg;

// The tag key, compared exactly. Both readers take it out before the record reader sees the
// members.
constexpr std::string_view kTag = "type";
constexpr std::string_view kTransformExpected = "internally tagged enum Transform";
// The 30 is fixed text, equal to the number of kinds declared in steps.h. It has to change along
// with kKindCount when a kind is added.
constexpr std::string_view kVariantIndexExpected = "variant index 0 <= i < 30";

// The tag as buffered content: a name, or (inside compositions) a kind index.
ReadResult<Kind> kind_from_content(const Content& tag) {
    // A string is looked up by name and an unsigned integer by index. Other content is refused as
    // a type fault, not as an unknown kind.
    if (const auto* name = tag.as_string()) return Transform::kind_from_name(*name);
    if (const auto* index = tag.as_u64()) return Transform::kind_from_index(*index);
    return msg::invalid_type(json::describe(tag), msg::kVariantIdentifier);
}

}  // namespace

// The position in KIND_NAMES is cast straight to Kind, so the table must keep the order of the
// enumeration. The match is exact, including case.
ReadResult<Kind> Transform::kind_from_name(std::string_view name) {
    for (std::size_t k = 0; k < kKindCount; ++k)
        if (KIND_NAMES[k] == name) return static_cast<Kind>(k);
    return msg::unknown_variant(name, KIND_NAMES);
}

// The bound is tested before the cast, so no Kind outside the table is made: 29 is the last index
// taken and 30 is refused.
ReadResult<Kind> Transform::kind_from_index(std::uint64_t index) {
    if (index < kKindCount) return static_cast<Kind>(index);
    return msg::invalid_value(msg::describe_unsigned(index), kVariantIndexExpected);
}

ReadResult<Transform> Transform::read_json(json::Reader& reader) {
    // Both forms below fill these two, and read_record gets them once the closing bracket has been
    // read.
    std::optional<Kind> kind;
    Content rest;
    // The lookup passed here takes a name only. Kind indices are accepted on the buffered path,
    // through kind_from_content.
    auto read_tag = [&]() -> ReadStatus {
        auto k = reader.read_identifier(
            [](std::string_view name) { return Transform::kind_from_name(name); });
        if (!k.ok()) return std::move(k).error();
        kind = *k;
        return {};
    };
    // In the array form the tag must come first and the rest stay positional: ["Resize", a, b]
    // leaves [a, b] for the record reader.
    auto array_form = [&]() -> ReadStatus {
        bool first = true;
        auto more = reader.has_next(first);
        if (!more.ok()) return std::move(more).error();
        if (!*more) return msg::missing_field(kTag);
        if (auto s = read_tag(); !s.ok()) return s;
        json::Seq values;
        for (;;) {
            more = reader.has_next(first);
            if (!more.ok()) return std::move(more).error();
            if (!*more) break;
            auto v = reader.read_content();
            if (!v.ok()) return std::move(v).error();
            values.push_back(std::move(*v));
        }
        rest = Content{std::move(values)};
        return {};
    };
    // Members keep their order with the tag dropped: {"p": 0.5, "type": "ToGray"} leaves {"p":
    // 0.5}.
    auto object_form = [&]() -> ReadStatus {
        bool first = true;
        std::string key;
        json::Map members;
        for (;;) {
            auto more = reader.next_key(first, key);
            if (!more.ok()) return std::move(more).error();
            if (!*more) break;
            if (key == kTag) {
                // Refused before its value is read, whatever the two values are.
                if (kind) return msg::duplicate_field(kTag);
                if (auto s = reader.colon(); !s.ok()) return s;
                if (auto s = read_tag(); !s.ok()) return s;
                continue;
            }
            if (auto s = reader.colon(); !s.ok()) return s;
            auto v = reader.read_content();
            if (!v.ok()) return std::move(v).error();
            // Repeated keys other than the tag are all kept here and passed on to read_record.
            members.push_back(json::Member{std::move(key), std::move(*v)});
        }
        // Known only at the closing brace, so a syntax error inside the object is reported before
        // a missing tag.
        if (!kind) return msg::missing_field(kTag);
        rest = Content{std::move(members)};
        return {};
    };
    // Each form succeeds only after setting kind, which is what allows *kind to be read below.
    if (auto s = reader.container(kTransformExpected, array_form, object_form); !s.ok())
        return std::move(s).error();
    return read_record(*kind, std::move(rest));
}

// The same split on content already parsed. It is taken by value so that members can be moved out
// instead of copied.
ReadResult<Transform> Transform::read_buffered(BufferedContent content) {
    std::optional<Kind> kind;
    Content rest;
    if (auto* members = content.as_map()) {
        json::Map kept;
        kept.reserve(members->size());
        for (auto& m : *members) {
            if (m.key != kTag) {
                kept.push_back(std::move(m));
                continue;
            }
            // Tested before the second tag is looked up, so a repeated tag is a duplicate even if
            // its value is no kind.
            if (kind) return msg::duplicate_field(kTag);
            auto k = kind_from_content(m.value);
            if (!k.ok()) return std::move(k).error();
            kind = *k;
        }
        if (!kind) return msg::missing_field(kTag);
        rest = Content{std::move(kept)};
    } else if (auto* elements = content.as_seq()) {
        // Guards front() and begin() + 1 below, which need at least one element.
        if (elements->empty()) return msg::missing_field(kTag);
        auto k = kind_from_content(elements->front());
        if (!k.ok()) return std::move(k).error();
        kind = *k;
        rest = Content{json::Seq(std::make_move_iterator(elements->begin() + 1),
                                 std::make_move_iterator(elements->end()))};
    } else {
        return msg::invalid_type(json::describe(content), kTransformExpected);
    }
    return read_record(*kind, std::move(rest));
}

ReadResult<Transform> Transform::from_json(std::string_view text) {
    json::Reader reader(text);
    auto t = read_json(reader);
    if (!t.ok()) return t;
    // Checked after the record is built, so a fault in the record is reported before one in the
    // text that follows it.
    if (auto s = reader.end(); !s.ok()) return std::move(s).error();
    return t;
}

}  // namespace vorns_core::transforms
