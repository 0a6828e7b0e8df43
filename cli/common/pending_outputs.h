#pragma once
// The files one run makes: the mix and its numbered parts, the report, the
// plots, the stored settings, the review page. Each is written under a
// temporary name beside its final one and put in place only by `commit`, once
// the whole run has succeeded. A set that is destroyed uncommitted (any failure
// on the way) removes every temporary and every folder it made, so a run leaves
// all its files or none. Temporaries and made folders are also listed for
// removal on SIGINT, SIGTERM and SIGHUP.

#include <string>
#include <vector>

/// Every output of a run, committed together.
class pending_outputs {
public:
    pending_outputs();
    /// Discards everything uncommitted.
    ~pending_outputs();
    pending_outputs(const pending_outputs&) = delete;
    pending_outputs& operator=(const pending_outputs&) = delete;

    /// Creates an empty temporary beside `final_path` and returns its descriptor, open for writing; the
    /// caller closes it before `commit`. Throws `cli_error` when `final_path` cannot be written (its folder
    /// is missing or closed, it is a folder, or another output of the run already has that name).
    int create(const std::string& final_path);
    /// Writes `bytes` as the whole of `final_path`, under its temporary name until `commit`; throws `cli_error`.
    void write_file(const std::string& final_path, const std::string& bytes);
    /// Makes `dir` and its missing parents now, so files can be created in it; on discard the folders made
    /// here are removed again (only if empty). Throws `cli_error` when it cannot.
    void make_folder(const std::string& dir);
    /// Throws `cli_error` unless `final_path` could be created (as `create` checks), without creating it.
    void check(const std::string& final_path) const;

    /// Checks every final name, then renames every temporary to it; throws `cli_error` on a failure, after
    /// which nothing of the run is left.
    void commit();
    /// Removes every temporary and the folders made (also called by the destructor).
    void discard();

    /// Final names of the files created so far, in order.
    std::vector<std::string> final_paths() const;

private:
    struct entry {
        std::string temp;
        std::string final_path;
    };
    std::vector<entry> files_;
    std::vector<std::string> folders_;  // made by this set, parents first
};

/// The temporary name for `final_path`: beside it, ".part-XXXXXX" (six characters for mkstemp) added, its
/// name shortened when the folder's name limit would otherwise be passed.
std::string temp_name_for(const std::string& final_path);
