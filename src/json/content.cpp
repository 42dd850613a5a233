// Buffered JSON values: their numbers and how type errors describe them.
#include "content.h"

#include "messages.h"

namespace vorns_core::json {

// Turns a buffered value into what the typed readers need: a double, a phrase for an error
// message, or the index of a word. The first two choose by the alternative that v holds. The word
// reader checks the shape before it looks the word up, and falls back on the description when the
// shape is wrong. Errors made here carry no position, since a buffered value does not record where
// it stood in the text.
double Content::number() const {
    if (auto* u = std::get_if<std::uint64_t>(&v)) return static_cast<double>(*u);
    if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    // std::get throws std::bad_variant_access when v holds no number, hence the precondition on
    // is_number().
    return std::get<double>(v);
}

std::string describe(const Content& value) {
    struct Describe {
        std::string operator()(std::monostate) const { return std::string(msg::kNull); }
        std::string operator()(bool b) const { return msg::describe_bool(b); }
        std::string operator()(std::uint64_t u) const { return msg::describe_unsigned(u); }
        std::string operator()(std::int64_t i) const { return msg::describe_signed(i); }
        std::string operator()(double f) const { return msg::describe_float(f); }
        std::string operator()(const std::string& s) const { return msg::describe_string(s); }
        std::string operator()(const Seq&) const { return std::string(msg::kSequenceFound); }
        std::string operator()(const Map&) const { return std::string(msg::kMapFound); }
    };
    return std::visit(Describe{}, value.v);
}

ReadResult<std::size_t> read_word(const Content& value, const WordTable& table) {
    auto lookup = [&](const std::string& word) -> ReadResult<std::size_t> {
        if (auto i = table.find(word)) return *i;
        return msg::unknown_variant(word, table.listed);
    };
    if (const auto* s = value.as_string()) return lookup(*s);
    if (const auto* m = value.as_map()) {
        // Members are counted, not looked at: a repeated key makes two.
        if (m->size() != 1) return msg::invalid_value(msg::kMapFound, msg::kSingleKeyMap);
        const Member& only = m->front();
        auto index = lookup(only.key);
        // The key is judged before its value, so an unknown word is reported even when the value
        // is wrong too.
        if (!index.ok()) return index;
        const auto* inner = only.value.as_map();
        // null and {} both pass as an empty payload. {"a": 0} fails with "invalid type: integer
        // `0`, expected unit".
        if (!only.value.is_null() && !(inner && inner->empty()))
            return msg::invalid_type(describe(only.value), msg::kUnit);
        return index;
    }
    return msg::invalid_type(describe(value), msg::kStringOrMap);
}

}  // namespace vorns_core::json
