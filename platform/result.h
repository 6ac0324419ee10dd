// The one shape of a platform call's outcome: the value, or the operating
// system's error number (GetLastError / errno, unsigned, as log lines give it)
// with a text saying what failed. Reads like std::optional where only the
// value matters (`if (r)`, `*r`, `r.value_or(x)`).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace talvern::platform {

template <class T>
class [[nodiscard]] Result {
public:
    // A success.
    Result(T value) : value_(std::move(value)), ok_(true) {}
    // A failure with its error number and, where there is one, what failed.
    static Result failure(std::uint32_t errorCode, std::string errorText = {}) {
        Result r;
        r.errorCode_ = errorCode;
        r.errorText_ = std::move(errorText);
        return r;
    }

    bool has_value() const { return ok_; }
    explicit operator bool() const { return ok_; }
    // The value; only on success.
    const T& operator*() const { return value_; }
    T& operator*() { return value_; }
    const T* operator->() const { return &value_; }
    T value_or(T fallback) const { return ok_ ? value_ : std::move(fallback); }

    // Of a failure: the error number (0 when the platform gave none) and text.
    std::uint32_t errorCode() const { return errorCode_; }
    const std::string& errorText() const { return errorText_; }

private:
    Result() = default;
    T value_{};
    bool ok_ = false;
    std::uint32_t errorCode_ = 0;
    std::string errorText_;
};

}  // namespace talvern::platform
