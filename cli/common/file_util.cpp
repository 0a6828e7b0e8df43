#include "cli/common/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/common/cli_error.h"

namespace {

std::string folder_of(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

}  // namespace

std::string read_file(const std::string& path) {
    if (std::filesystem::is_directory(path)) throw cli_error(file_message(path, "is a directory"));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw cli_error(file_message(path, errno == ENOENT ? "no such file" : std::strerror(errno)));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) throw cli_error(file_message(path, std::strerror(errno)));
    return bytes.str();
}

void write_file_atomically(const std::string& path, const std::string& bytes) {
    std::string temp = path + ".part-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) throw cli_error(file_message(path, std::string("cannot write: ") + std::strerror(errno)));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && std::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(temp.c_str());
        throw cli_error(file_message(path, std::string("cannot write: ") + std::strerror(error)));
    }
}

void check_can_create(const std::string& path) {
    if (std::filesystem::is_directory(path)) throw cli_error(file_message(path, "cannot write: is a directory"));
    const std::string folder = folder_of(path);
    if (!std::filesystem::is_directory(folder))
        throw cli_error(file_message(path, "cannot write: folder " + folder + " does not exist"));
    if (::access(folder.c_str(), W_OK) != 0)
        throw cli_error(file_message(path, std::string("cannot write: ") + std::strerror(errno)));
}
