// A JSON value held in memory, as built by the core for applied-transform
// records: objects keep their members in ascending byte-wise key order, so they
// are always written with sorted keys.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vorns_core::json {

struct Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

struct Value {
    std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array,
                 Object>
        v;

    Value() : v(nullptr) {}
    Value(std::nullptr_t) : v(nullptr) {}
    Value(bool b) : v(b) {}
    Value(double d) : v(d) {}
    // Any integer: signed types are held as int64, unsigned ones as uint64.
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    Value(I i)
        : v(static_cast<std::conditional_t<std::is_signed_v<I>, std::int64_t, std::uint64_t>>(i)) {}
    Value(const char* s) : v(std::string(s)) {}
    Value(std::string s) : v(std::move(s)) {}
    Value(Array a) : v(std::move(a)) {}
    Value(Object o) : v(std::move(o)) {}

    bool operator==(const Value&) const = default;
};

}  // namespace vorns_core::json
