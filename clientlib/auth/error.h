#pragma once
// The one error type of the host. Its text is the message the user sees:
// a step, ": ", then the cause, nested from the outer step to the inner one.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace ov {

class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}

    // "step: cause" with the cause kept attached (the %w of the messages).
    static Error wrap(const std::string& step, const Error& cause) {
        Error e(step + ": " + cause.message());
        e.cause_ = std::make_shared<Error>(cause);
        return e;
    }
    // "step: text" for a cause that is only a text (system or library message).
    static Error wrap(const std::string& step, const std::string& causeText) {
        return wrap(step, Error(causeText));
    }

    const std::string& message() const { return message_; }
    const Error* cause() const { return cause_.get(); }

private:
    std::string message_;
    std::shared_ptr<Error> cause_;
};

// A value or an error. Kept minimal: the toolchain is C++20 (no std::expected).
template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}                 // NOLINT(google-explicit-constructor)
    Result(Error error) : v_(std::move(error)) {}             // NOLINT(google-explicit-constructor)

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

// For operations that give nothing but may fail.
using Status = std::optional<Error>;

}  // namespace ov
