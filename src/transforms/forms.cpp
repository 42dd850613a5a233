// Record value forms read from buffered values, with the readers' messages:
// type errors name the form's expected text, a negative integer where a size
// is expected is an invalid value, and the number-or-list forms fail as a
// whole with one message that names their untagged enum.
#include "forms.h"

#include "../json/messages.h"

namespace vorns_core::transforms {

namespace msg = json::msg;

namespace {

constexpr std::string_view kNoVariantNV = "data did not match any variant of untagged enum NV";
constexpr std::string_view kNoVariantDropoutFill =
    "data did not match any variant of untagged enum DropoutFill";

// The list of numbers an array holds, or none when it is not an array of
// numbers (the untagged forms try and give up without saying why).
std::optional<FillList> numbers_of(const json::Content& v) {
    if (v.is_number()) return FillList{v.number()};
    const auto* seq = v.as_seq();
    if (!seq) return std::nullopt;
    FillList out;
    out.reserve(seq->size());
    for (const auto& e : *seq) {
        if (!e.is_number()) return std::nullopt;
        out.push_back(e.number());
    }
    return out;
}

}  // namespace

json::ReadResult<FillList> num_or_vec(const BufferedContent& value) {
    if (auto list = numbers_of(value)) return std::move(*list);
    return msg::custom(kNoVariantNV);
}

json::ReadResult<std::vector<std::size_t>> usize_or_vec(const BufferedContent& value) {
    if (const auto* u = value.as_u64()) return std::vector<std::size_t>{*u};
    if (const auto* seq = value.as_seq()) {
        std::vector<std::size_t> out;
        out.reserve(seq->size());
        for (const auto& e : *seq) {
            const auto* u = e.as_u64();
            if (!u) return msg::custom(kNoVariantNV);
            out.push_back(*u);
        }
        return out;
    }
    return msg::custom(kNoVariantNV);
}

json::ReadResult<std::optional<FillList>> opt_num_or_vec(const BufferedContent& value) {
    if (value.is_null()) return std::optional<FillList>{};
    if (auto list = numbers_of(value)) return std::optional<FillList>{std::move(*list)};
    return msg::custom(kNoVariantNV);
}

json::ReadResult<DropoutFill> read_dropout_fill(const BufferedContent& value) {
    if (auto list = numbers_of(value)) return DropoutFill{DropoutFill::Value{std::move(*list)}};
    if (const auto* s = value.as_string()) return DropoutFill{DropoutFill::Mode{*s}};
    return msg::custom(kNoVariantDropoutFill);
}

namespace form {

ReadStatus read_number(const Content& v, double& out) {
    if (!v.is_number()) return msg::invalid_type(json::describe(v), msg::kF64);
    out = v.number();
    return {};
}

ReadStatus read_integer(const Content& v, std::size_t& out) {
    if (const auto* u = v.as_u64()) {
        out = *u;
        return {};
    }
    if (v.as_i64()) return msg::invalid_value(json::describe(v), msg::kUsize);
    return msg::invalid_type(json::describe(v), msg::kUsize);
}

ReadStatus read_boolean(const Content& v, bool& out) {
    const auto* b = v.as_bool();
    if (!b) return msg::invalid_type(json::describe(v), msg::kBoolean);
    out = *b;
    return {};
}

ReadStatus read_opt_integer(const Content& v, std::optional<std::size_t>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    std::size_t n = 0;
    if (auto s = read_integer(v, n); !s.ok()) return s;
    out = n;
    return {};
}

namespace {

// Exactly two elements, each read in order before the length is judged.
template <class T, class ReadElement>
ReadStatus read_two(const Content& v, std::array<T, 2>& out, ReadElement read_element) {
    const auto* seq = v.as_seq();
    if (!seq) return msg::invalid_type(json::describe(v), msg::kTuple2);
    for (std::size_t i = 0; i < 2; ++i) {
        if (seq->size() <= i) return msg::invalid_length(i, msg::kTuple2);
        if (auto s = read_element((*seq)[i], out[i]); !s.ok()) return s;
    }
    if (seq->size() > 2) return msg::invalid_length(seq->size(), msg::elements_in_sequence(2));
    return {};
}

}  // namespace

ReadStatus read_pair(const Content& v, Pair& out) { return read_two(v, out, read_number); }

ReadStatus read_integer_pair(const Content& v, SizePair& out) {
    return read_two(v, out, read_integer);
}

ReadStatus read_number_list(const Content& v, std::vector<double>& out) {
    const auto* seq = v.as_seq();
    if (!seq) return msg::invalid_type(json::describe(v), msg::kSequence);
    std::vector<double> list(seq->size());
    for (std::size_t i = 0; i < seq->size(); ++i)
        if (auto s = read_number((*seq)[i], list[i]); !s.ok()) return s;
    out = std::move(list);
    return {};
}

ReadStatus read_transforms(Content& v, TransformList& out) {
    auto* seq = v.as_seq();
    if (!seq) return msg::invalid_type(json::describe(v), msg::kSequence);
    TransformList list;
    list.reserve(seq->size());
    for (auto& child : *seq) {
        auto t = Transform::read_buffered(std::move(child));
        if (!t.ok()) return std::move(t).error();
        list.push_back(std::move(*t));
    }
    out = std::move(list);
    return {};
}

}  // namespace form

}  // namespace vorns_core::transforms
