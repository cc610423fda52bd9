#pragma once
// The module's set-up escape: a failing step raises its fixed message, which unwinds to the set-up entry
// that catches it and reports failure. Nothing raises at run time.

#include <array>
#include <exception>

inline constexpr size_t kSc55ErrorMessageSize = 160;

class Sc55SetupError : public std::exception {
public:
    // Keeps at most 159 characters of `message`.
    explicit Sc55SetupError(const char* message);
    const char* what() const noexcept override { return message_.data(); }

private:
    std::array<char, kSc55ErrorMessageSize> message_{};
};

[[noreturn]] void sc55_raise_error(const char* message);

// Copies the failure's message into the module's one error buffer and returns it; it stays valid until the
// next failure is kept.
const char* sc55_keep_error_message(const Sc55SetupError& failure);
