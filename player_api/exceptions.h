#pragma once
// The host's exception classes. Each carries the fixed message the host
// shows for it; callers match on the class, never on the text.

#include <cstdint>
#include <stdexcept>
#include <string>

/// Any failure of a host stream or object.
class exception_io : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Stream contents that cannot be used.
class exception_io_data : public exception_io {
public:
    using exception_io::exception_io;
};

/// A stream that ended before the data it was asked for.
class exception_io_data_truncation : public exception_io_data {
public:
    exception_io_data_truncation() : exception_io_data("Unsupported format or corrupted file") {}
};

/// A service lookup that found no service of the class.
class exception_service_not_found : public std::runtime_error {
public:
    exception_service_not_found() : std::runtime_error("Service not found") {}
};

/// A service lookup that found more than one service of a single-instance class.
class exception_service_duplicated : public std::runtime_error {
public:
    exception_service_duplicated() : std::runtime_error("Service duplicated") {}
};

/// A host call that broke its own contract.
class exception_bug_check : public std::runtime_error {
public:
    exception_bug_check() : std::runtime_error("Bug check") {}
};

/// A failed system call, carrying the system's text for its error code.
class exception_win32 : public std::runtime_error {
public:
    /// Builds the message for `code`: the system's text, or "Unknown error code (code)".
    explicit exception_win32(std::uint32_t code);
    /// The system error code.
    std::uint32_t code() const { return code_; }

private:
    std::uint32_t code_;
};

/// The text used for an error code that the system cannot describe.
std::string unknown_error_code_text(std::uint32_t code);
