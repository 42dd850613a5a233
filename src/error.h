// The core's error value and the Result type every fallible operation returns.
// Errors are plain values passed up unchanged; nothing in the core throws for
// a reported fault, and nothing logs.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vorns_core::error {

struct AugError {
    enum class Kind : std::uint8_t { InvalidParameter = 0, InvalidInput = 1 };

    Kind kind;
    std::string message;

    // "invalid parameter: {}" or "invalid input: {}" with the message unchanged.
    std::string display() const;

    bool operator==(const AugError&) const = default;
};

AugError input(std::string_view message);
AugError param(std::string_view message);

// Either a value or one error (an AugError unless stated).
template <class T, class E = AugError>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E err) : v_(std::in_place_index<1>, std::move(err)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

// Success with no value, or one error.
template <class E>
class [[nodiscard]] BasicStatus {
public:
    BasicStatus() = default;
    BasicStatus(E err) : err_(std::move(err)) {}

    bool ok() const { return !err_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Asking a success for its error is a programming error: it stops the
    // process rather than reading an empty value.
    E& error() & { return checked(); }
    const E& error() const& { return const_cast<BasicStatus*>(this)->checked(); }
    E&& error() && { return std::move(checked()); }

private:
    E& checked() {
        if (!err_) std::abort();
        return *err_;
    }
    std::optional<E> err_;
};

using Status = BasicStatus<AugError>;

}  // namespace vorns_core::error

namespace vorns_core {
using error::AugError;
using error::Result;
using error::BasicStatus;
using error::Status;
}  // namespace vorns_core

// Return early with the error of a Status or Result expression.
#define VORNS_TRY(expr)                                   \
    do {                                                  \
        auto&& vorns_try_r_ = (expr);                     \
        if (!vorns_try_r_.ok())                           \
            return std::move(vorns_try_r_).error();       \
    } while (0)
