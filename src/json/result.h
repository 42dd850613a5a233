// The error value of the JSON readers and the result types that carry it. A
// reading error is a message plus, once the reader has placed it, the line
// and column where the reader stood; errors raised while reading buffered
// values have no position until a stream reader gives them one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "../error.h"

namespace vorns_core::json {

// Lines count from 1; the column is the number of bytes of the line up to and
// including the character where the reader stands (0 on an empty line).
struct Position {
    std::size_t line = 1;
    std::size_t column = 0;

    bool operator==(const Position&) const = default;
};

struct ReadError {
    std::string message;
    std::optional<Position> position;

    // "{message} at line {line} column {column}", or the message alone.
    std::string display() const;

    bool operator==(const ReadError&) const = default;
};

// A value or one ReadError, and success or one ReadError; both work with
// VORNS_TRY.
template <class T>
using ReadResult = Result<T, ReadError>;
using ReadStatus = BasicStatus<ReadError>;

}  // namespace vorns_core::json
