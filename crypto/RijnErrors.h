// The cipher component's three exception classes: every failure of the component,
// its core included, is one of them.
#pragma once

#include <stdexcept>
#include <string>

// A key, IV or mode that cannot serve the operation.
class EKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that cannot be read, created or written; the system's error number (errno)
// behind it where there is one, and whether it was the output that failed, so a
// caller can name the reason (a full disk, say).
class EFileError : public std::runtime_error {
public:
    explicit EFileError(const std::string& what, int systemError = 0, bool writing = false)
        : std::runtime_error(what), SystemError_(systemError), Writing_(writing) {}
    int SystemError() const noexcept { return SystemError_; }
    bool Writing() const noexcept { return Writing_; }

private:
    int SystemError_;
    bool Writing_;
};

// Data the operation cannot take: too short, not whole blocks, a bad pad, a count
// outside the buffer.
class EInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
