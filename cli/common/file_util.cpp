/*
 * Opens, reads and writes whole files and answers questions about paths. open_regular_input and
 * read_small_file look at the descriptor after opening it, not at the path before, so the file
 * checked is the file read. Writing is handed to pending_outputs, while check_can_create tests a
 * target without creating anything.
 */
#include "cli/common/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/common/cli_error.h"
#include "cli/common/pending_outputs.h"

namespace {

std::string folder_of(const std::string& path) {
    // A bare file name has no parent path; "." then stands for the current folder.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

}  // namespace

std::string file_kind_text(unsigned mode) {
    return S_ISDIR(mode)                    ? "a directory"
           : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
           : S_ISFIFO(mode)                 ? "a pipe"
           : S_ISSOCK(mode)                 ? "a socket"
                                            : "not a regular file";
}

int open_regular_input(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw cli_error(file_message(path, errno == ENOENT ? "no such file" : std::strerror(errno)));
    // Zeroed so that a mode of 0 after a failed fstat tells that failure apart from a file of the
    // wrong kind.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Saved before the close, which can overwrite errno.
        const int error = errno;
        ::close(fd);
        if (S_ISDIR(st.st_mode)) throw cli_error(file_message(path, "is a directory"));
        // Every input is read twice, to plan the run and to play it, and a pipe can be read once.
        throw cli_error(file_message(path, st.st_mode ? "is " + file_kind_text(st.st_mode) +
                                                            ", not a file; save what it carries to a file and name that"
                                                      : std::string(std::strerror(error))));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The flag was needed only for the open; the caller gets a blocking descriptor and has to
    // close it.
    return fd;
}

bool on_standard_output(const std::string& path) {
    struct stat st {
    }, out{};
    // Device and inode together identify a file, so other names and links for it match too. A path
    // that does not exist gives false.
    return path == "-" || (::stat(path.c_str(), &st) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
                           st.st_dev == out.st_dev && st.st_ino == out.st_ino);
}

bool is_null_device(const std::string& path) {
    struct stat st {
    }, null{};
    // st_rdev is the device a node stands for, so another node for the same device matches as
    // well, wherever it lies.
    return ::stat(path.c_str(), &st) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(st.st_mode) &&
           st.st_rdev == null.st_rdev;
}

// unique_ptr skips its deleter for null, so a failed fopen never reaches fclose.
file_stream open_for_reading(const std::string& path) { return file_stream(std::fopen(path.c_str(), "rb")); }

std::string read_file(const std::string& path) {
    // On Linux a directory can be opened for reading and fail only at the read, so it is refused
    // up front.
    if (std::filesystem::is_directory(path)) throw cli_error(file_message(path, "is a directory"));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw cli_error(file_message(path, errno == ENOENT ? "no such file" : std::strerror(errno)));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) throw cli_error(file_message(path, std::strerror(errno)));
    return bytes.str();
}

std::string read_small_file(const std::string& path, std::size_t max_bytes, const std::string& what) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw cli_error(file_message(path, errno == ENOENT ? "no such file" : std::strerror(errno)));
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::string bytes;
    std::string refusal;
    if (!regular) {
        refusal = "not " + what + ": it is " + file_kind_text(st.st_mode);
    } else {
        // Read one byte past the limit: a file that grows meanwhile is refused, not read for ever.
        bytes.resize(max_bytes + 1);
        std::size_t done = 0;
        // One read may return fewer bytes than asked, so the loop runs to the end of the file or a
        // full buffer. With max_bytes 4 the buffer holds 5: a 4-byte file ends with `done` at 4
        // and passes, a 10-byte one stops at 5 and is refused.
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) refusal = std::strerror(errno);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        bytes.resize(done);
        if (refusal.empty() && done > max_bytes)
            refusal = "not " + what + ": its " +
                      std::to_string(std::max<std::int64_t>(st.st_size, static_cast<std::int64_t>(done))) +
                      " bytes are far more than one holds (at most " + std::to_string(max_bytes) + ")";
    }
    ::close(fd);
    // Thrown only after the close, so that a refusal does not leak the descriptor.
    if (!refusal.empty()) throw cli_error(file_message(path, refusal));
    return bytes;
}

void write_file_atomically(const std::string& path, const std::string& bytes) {
    pending_outputs file;
    file.write_file(path, bytes);
    file.commit();
}

void check_can_create(const std::string& path, const std::string& shown) {
    const std::string& name = shown.empty() ? path : shown;
    if (std::filesystem::is_directory(path)) throw cli_error(file_message(name, "cannot write: is a directory"));
    const std::string folder = folder_of(path);
    if (!std::filesystem::is_directory(folder))
        throw cli_error(file_message(name, "cannot write: folder " + folder + " does not exist"));
    if (::access(folder.c_str(), W_OK) != 0)
        throw cli_error(file_message(name, std::string("cannot write: ") + std::strerror(errno)));
}
