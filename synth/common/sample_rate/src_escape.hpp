#pragma once
// The error escape of module set-up code, shared by the sample-rate converter and the modules that use it. A
// set-up runs its body under a recovery point armed on its own thread; a raise anywhere below copies its
// message and unwinds, as a C++ exception, to that recovery point, which reports the failure with the text.
// Destructors run on the way, and a raise on one thread never reaches another thread's set-up.

#include <cstddef>
#include <exception>

inline constexpr size_t kSrcErrorTextBytes = 160;  // at most 159 characters and the terminating NUL

class SrcSetupError final : public std::exception {
public:
    explicit SrcSetupError(const char* message);
    const char* what() const noexcept override { return text_; }

private:
    char text_[kSrcErrorTextBytes];
};

// Never returns. With no recovery point armed on this thread the exception is not caught, and the program
// stops with the message on the standard error stream rather than running on with a half-built module.
[[noreturn]] void src_raise_error(const char* message);

// Whether a recovery point is armed on the calling thread.
bool src_recovery_armed();

// Holds a recovery point armed on this thread for its lifetime; set-ups nest.
class SrcRecoveryPoint {
public:
    SrcRecoveryPoint();
    ~SrcRecoveryPoint();
    SrcRecoveryPoint(const SrcRecoveryPoint&) = delete;
    SrcRecoveryPoint& operator=(const SrcRecoveryPoint&) = delete;
};

// Runs `body` under a recovery point: true when it returns, false when it raised, the raised text then copied
// into `error` (kSrcErrorTextBytes, always terminated).
template <typename Body>
bool src_run_setup(char (&error)[kSrcErrorTextBytes], Body&& body) {
    try {
        SrcRecoveryPoint armed;
        body();
        return true;
    } catch (const SrcSetupError& failure) {
        const char* text = failure.what();
        size_t i = 0;
        for (; i + 1 < kSrcErrorTextBytes && text[i] != '\0'; ++i) error[i] = text[i];
        error[i] = '\0';
        return false;
    }
}
