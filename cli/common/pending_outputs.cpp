#include "cli/common/pending_outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cli/common/cli_error.h"
#include "cli/common/file_util.h"
#include "cli/common/temp_files.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* temp_suffix = ".part-XXXXXX";

std::string folder_of(const std::string& path) {
    const std::string folder = fs::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

std::string cannot_write(const std::string& path, const std::string& reason) {
    return file_message(path, "cannot write: " + reason);
}

mode_t file_mode_from_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// 0, or the errno of the write that failed.
int write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Two names for one file: "mix.wav" and "./mix.wav", or a link and its target.
bool same_place(const std::string& a, const std::string& b) {
    std::error_code ignored;
    return a == b || fs::weakly_canonical(a, ignored) == fs::weakly_canonical(b, ignored);
}

}  // namespace

std::string temp_name_for(const std::string& final_path) {
    const fs::path path(final_path);
    std::string name = path.filename().string();
    long name_max = ::pathconf(folder_of(final_path).c_str(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = NAME_MAX;
    // A name close to the limit still gets a temporary beside it: its end is dropped, the suffix kept.
    const std::size_t room = static_cast<std::size_t>(name_max) - std::strlen(temp_suffix);
    if (name.size() > room) name.resize(room);
    return (path.parent_path() / (name + temp_suffix)).string();
}

pending_outputs::pending_outputs() { remove_temp_files_on_signal(); }

pending_outputs::~pending_outputs() { discard(); }

void pending_outputs::check(const std::string& final_path) const {
    check_can_create(final_path);
    for (const entry& e : files_)
        if (same_place(e.final_path, final_path))
            throw cli_error(file_message(final_path, "is named for two outputs of the run"));
}

int pending_outputs::create(const std::string& final_path) {
    check(final_path);
    std::string temp = temp_name_for(final_path);
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        // A folder that exists but refuses new names (such as /proc) answers "no such file" for them.
        const int error = errno;
        throw cli_error(cannot_write(final_path, error == ENOENT
                                                     ? "the folder " + folder_of(final_path) + " takes no new files"
                                                     : std::strerror(error)));
    }
    list_temp_file(temp);
    ::fchmod(fd, file_mode_from_umask());
    files_.push_back({temp, final_path});
    return fd;
}

void pending_outputs::write_file(const std::string& final_path, const std::string& bytes) {
    const int fd = create(final_path);
    int error = write_all(fd, bytes);
    if (::close(fd) != 0 && !error) error = errno;
    if (error) throw cli_error(cannot_write(final_path, std::strerror(error)));
}

void pending_outputs::make_folder(const std::string& dir) {
    if (fs::is_directory(dir)) return;
    std::vector<fs::path> missing;
    for (fs::path p = fs::path(dir).lexically_normal(); !p.empty() && !fs::exists(p); p = p.parent_path()) {
        missing.insert(missing.begin(), p);
        if (p == p.parent_path()) break;
    }
    for (const fs::path& p : missing) {
        if (::mkdir(p.c_str(), 0777) != 0 && errno != EEXIST)
            throw cli_error(file_message(dir, std::string("cannot create the folder: ") + std::strerror(errno)));
        folders_.push_back(p.string());
        list_temp_file(p.string());
    }
    if (!fs::is_directory(dir)) throw cli_error(file_message(dir, "cannot create the folder: it is a file"));
}

void pending_outputs::commit() {
    // A final name that became a folder meanwhile would stop the renames half-way: check them all first.
    for (const entry& e : files_)
        if (fs::is_directory(e.final_path)) throw cli_error(cannot_write(e.final_path, "is a directory"));
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (std::rename(files_[i].temp.c_str(), files_[i].final_path.c_str()) == 0) {
            unlist_temp_file(files_[i].temp);
            continue;
        }
        const std::string message = cannot_write(files_[i].final_path, std::strerror(errno));
        // None of the run, then: the files already renamed go too.
        for (std::size_t done = 0; done < i; ++done) ::unlink(files_[done].final_path.c_str());
        files_.erase(files_.begin(), files_.begin() + static_cast<std::ptrdiff_t>(i));
        discard();
        throw cli_error(message);
    }
    files_.clear();
    for (const std::string& folder : folders_) unlist_temp_file(folder);
    folders_.clear();
}

void pending_outputs::discard() {
    for (const entry& e : files_) {
        ::unlink(e.temp.c_str());
        unlist_temp_file(e.temp);
    }
    files_.clear();
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
        ::rmdir(it->c_str());
        unlist_temp_file(*it);
    }
    folders_.clear();
}

std::vector<std::string> pending_outputs::final_paths() const {
    std::vector<std::string> paths;
    for (const entry& e : files_) paths.push_back(e.final_path);
    return paths;
}
