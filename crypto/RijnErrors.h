// The cipher component's three exception classes: every failure of the component,
// its core included, is one of them.
#pragma once

#include <stdexcept>

// A key, IV or mode that cannot serve the operation.
class EKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that cannot be read, created or written.
class EFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Data the operation cannot take: too short, not whole blocks, a bad pad, a count
// outside the buffer.
class EInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
