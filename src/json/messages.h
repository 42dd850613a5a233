// Every message text of the JSON readers, in one place: the syntax messages of
// the tokenizer and the templates of the typed readers (invalid type, value
// and length, missing and duplicate fields, unknown words), with the way a
// value found is described inside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "result.h"

namespace vorns_core::json::msg {

// Syntax.
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// Expected texts shared by several readers. The two type words name the
// reader's own 64-bit float and unsigned size types.
inline constexpr std::string_view kF64 = "f64";
inline constexpr std::string_view kUsize = "usize";
inline constexpr std::string_view kBoolean = "a boolean";
inline constexpr std::string_view kSequence = "a sequence";
inline constexpr std::string_view kTuple2 = "a tuple of size 2";
inline constexpr std::string_view kStringOrMap = "string or map";
inline constexpr std::string_view kUnit = "unit";
inline constexpr std::string_view kSingleKeyMap = "map with a single key";
inline constexpr std::string_view kVariantIdentifier = "variant identifier";

// Typed-reader templates; none carries a position.
ReadError custom(std::string_view message);
ReadError invalid_type(std::string_view unexpected, std::string_view expected);
ReadError invalid_value(std::string_view unexpected, std::string_view expected);
ReadError invalid_length(std::size_t length, std::string_view expected);
ReadError missing_field(std::string_view key);
ReadError duplicate_field(std::string_view key);
ReadError unknown_variant(std::string_view word, std::span<const std::string_view> expected);

// "{} elements in sequence", or "1 element in sequence".
std::string elements_in_sequence(std::size_t count);
// "`a`", "`a` or `b`", or "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> words);

// Descriptions of a value found.
std::string describe_bool(bool b);
std::string describe_unsigned(std::uint64_t u);
std::string describe_signed(std::int64_t i);
std::string describe_float(double f);
std::string describe_string(std::string_view s);
inline constexpr std::string_view kNull = "null";
inline constexpr std::string_view kSequenceFound = "sequence";
inline constexpr std::string_view kMapFound = "map";

}  // namespace vorns_core::json::msg
