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

// Either a value or one ReadError; works with VORNS_TRY.
template <class T>
class [[nodiscard]] ReadResult {
public:
    ReadResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    ReadResult(ReadError err) : v_(std::in_place_index<1>, std::move(err)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    ReadError& error() & { return std::get<1>(v_); }
    const ReadError& error() const& { return std::get<1>(v_); }
    ReadError&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, ReadError> v_;
};

// Success with no value, or one ReadError.
class [[nodiscard]] ReadStatus {
public:
    ReadStatus() = default;
    ReadStatus(ReadError err) : err_(std::move(err)) {}

    bool ok() const { return !err_.has_value(); }
    explicit operator bool() const { return ok(); }
    ReadError& error() & { return *err_; }
    const ReadError& error() const& { return *err_; }
    ReadError&& error() && { return std::move(*err_); }

private:
    std::optional<ReadError> err_;
};

}  // namespace vorns_core::json
