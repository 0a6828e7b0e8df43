#pragma once
// The two ways the tool fails: a bad command line (exit status 2) and a file
// that cannot be read or written (exit status 1). Both carry the one-line
// message shown to the user.

#include <stdexcept>
#include <string>

/// A failure caused by a file or the system; the message names the file and the reason.
class cli_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A command line that cannot be carried out; the message says what to write instead.
class usage_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// "path: reason", the form of every file message.
inline std::string file_message(const std::string& path, const std::string& reason) { return path + ": " + reason; }
