#include "cli/common/pending_outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>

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

// The digits of `text` from `at` up to the next '/' or the end, as a number; nothing for none.
std::optional<long> number_at(const std::string& text, std::size_t& at) {
    long value = 0;
    const std::size_t first = at;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) value = value * 10 + (text[at] - '0');
    if (at == first || (at < text.size() && text[at] != '/')) return std::nullopt;
    return value;
}

// The process whose descriptors a folder lists: /proc/PID/fd or /proc/PID/task/TID/fd (as /dev/fd,
// /proc/self/fd and /proc/thread-self/fd resolve).
std::optional<long> descriptor_folder_owner(const std::string& folder) {
    if (folder.rfind("/proc/", 0) != 0) return std::nullopt;
    std::size_t at = 6;
    const std::optional<long> pid = number_at(folder, at);
    if (!pid) return std::nullopt;
    std::string rest = folder.substr(at);
    if (rest.rfind("/task/", 0) == 0) {
        std::size_t tid_at = 6;
        if (!number_at(rest, tid_at)) return std::nullopt;
        rest = rest.substr(tid_at);
    }
    return rest == "/fd" ? pid : std::nullopt;
}

// Replaces the trailing "XXXXXX" of `name` with letters and digits no other run is likely to pick.
void fill_unique_suffix(std::string& name) {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mutex lock;
    static std::mt19937_64 random{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
    std::lock_guard guard(lock);
    for (std::size_t i = name.size() - 6; i < name.size(); ++i) name[i] = letters[random() % (sizeof letters - 1)];
}

// Why `place`, written in place, cannot take the output; "" when it can.
std::string in_place_problem(const output_place& place) {
    if (place.descriptor >= 0) {
        const int flags = ::fcntl(place.descriptor, F_GETFL);
        if (flags < 0) return "descriptor " + std::to_string(place.descriptor) + " is not open";
        if ((flags & O_ACCMODE) == O_RDONLY)
            return "descriptor " + std::to_string(place.descriptor) + " is open for reading only";
        return {};
    }
    return ::access(place.target.c_str(), W_OK) == 0 ? std::string() : std::strerror(errno);
}

}  // namespace

output_place place_of_output(const std::string& path) {
    std::string at = path;
    // The kernel gives up after 40 links; so does this.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) return {at, false, -1};
        if (!S_ISLNK(st.st_mode)) return {at, !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode), -1};
        const fs::path link(at);
        std::error_code error;
        const fs::path folder = fs::canonical(link.parent_path().empty() ? fs::path(".") : link.parent_path(), error);
        if (const std::optional<long> owner = error ? std::nullopt : descriptor_folder_owner(folder.string())) {
            // A descriptor's link names no file to replace (a pipe's says "pipe:[…]"): the descriptor is the output.
            output_place place{at, true, -1};
            std::size_t digits = 0;
            const std::string name = link.filename().string();
            if (*owner == ::getpid())
                if (const std::optional<long> fd = number_at(name, digits);
                    fd && digits == name.size() && *fd <= INT_MAX)
                    place.descriptor = static_cast<int>(*fd);
            return place;
        }
        const fs::path next = fs::read_symlink(link, error);
        if (error) return {at, false, -1};
        at = next.is_absolute() ? next.string() : (link.parent_path() / next).string();
    }
    return {path, false, -1};  // a loop of links: creating the file says so
}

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
    const output_place place = place_of_output(final_path);
    if (place.in_place) {
        if (const std::string problem = in_place_problem(place); !problem.empty())
            throw cli_error(cannot_write(final_path, problem));
    } else {
        check_can_create(place.target, final_path);
    }
    check_no_input(final_path, place.target);
    // Discarding twice is no conflict: /dev/null takes any number of outputs.
    if (place.in_place && is_null_device(place.target)) return;
    for (const entry& e : files_)
        if (same_place(e.target, place.target))
            throw cli_error(file_message(final_path, "is named for two outputs of the run"));
}

void pending_outputs::check_no_input(const std::string& final_path, const std::string& target) const {
    struct stat st {};
    if (inputs_.empty() || ::stat(target.c_str(), &st) != 0) return;
    for (const identity& input : inputs_)
        if (input == identity{st.st_dev, st.st_ino})
            throw cli_error(file_message(final_path, "is also an input; the output would replace it"));
}

void pending_outputs::protect(const std::string& input) {
    struct stat st {};
    // Writing to a device or pipe replaces nothing; only files are kept from being written over.
    if (::stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const identity id{st.st_dev, st.st_ino};
    for (const identity& known : inputs_)
        if (known == id) return;
    inputs_.push_back(id);
    for (const entry& e : files_) check_no_input(e.final_path, e.target);
}

int pending_outputs::create(const std::string& final_path) {
    check(final_path);
    const output_place place = place_of_output(final_path);
    if (place.in_place) {
        const int fd = place.descriptor >= 0 ? ::fcntl(place.descriptor, F_DUPFD_CLOEXEC, 0)
                                             : ::open(place.target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) throw cli_error(cannot_write(final_path, std::strerror(errno)));
        files_.push_back({"", final_path, place.target});
        return fd;
    }
    // The name is listed for removal before the file exists: a signal between the two would otherwise leave
    // it behind. Hence a name of our own, created exclusively, instead of mkostemp's.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = temp_name_for(place.target);
        fill_unique_suffix(temp);
        list_temp_file(temp);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            made_temp_file(temp);
            break;
        }
        const int error = errno;
        unlist_temp_file(temp);
        if (error == EEXIST && attempt < 100) continue;
        // A folder that exists but refuses new names (such as /proc) answers "no such file" for them.
        throw cli_error(cannot_write(final_path, error == ENOENT
                                                     ? "the folder " + folder_of(final_path) + " takes no new files"
                                                     : std::strerror(error)));
    }
    ::fchmod(fd, file_mode_from_umask());
    files_.push_back({temp, final_path, place.target});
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
        // Listed first, as a file is: a signal right after mkdir still removes the folder.
        list_temp_file(p.string());
        if (::mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) {
            const int error = errno;
            unlist_temp_file(p.string());
            throw cli_error(file_message(dir, std::string("cannot create the folder: ") + std::strerror(error)));
        }
        made_temp_file(p.string());
        folders_.push_back(p.string());
    }
    if (!fs::is_directory(dir)) throw cli_error(file_message(dir, "cannot create the folder: it is a file"));
}

void pending_outputs::commit() {
    // A final name that became a folder meanwhile would stop the renames half-way: check them all first.
    // So would one that became a link to an input.
    for (const entry& e : files_) {
        if (!e.temp.empty() && fs::is_directory(e.target))
            throw cli_error(cannot_write(e.final_path, "is a directory"));
        check_no_input(e.final_path, e.target);
    }
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (files_[i].temp.empty()) continue;  // written in place already
        if (std::rename(files_[i].temp.c_str(), files_[i].target.c_str()) == 0) {
            unlist_temp_file(files_[i].temp);
            continue;
        }
        const std::string message = cannot_write(files_[i].final_path, std::strerror(errno));
        // None of the run, then: the files already renamed go too.
        for (std::size_t done = 0; done < i; ++done)
            if (!files_[done].temp.empty()) ::unlink(files_[done].target.c_str());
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
        if (e.temp.empty()) continue;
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
