#pragma once
// The files one run makes: the mix and its numbered parts, the report, the
// plots, the stored settings, the review page. Each is written under a
// temporary name beside its final one and put in place only by `commit`, once
// the whole run has succeeded. A set that is destroyed uncommitted (any failure
// on the way) removes every temporary and every folder it made, so a run leaves
// all its files or none. Temporaries and made folders are also listed for
// removal on every signal that ends the run.
//
// A name that is no regular file (a device such as /dev/null, a FIFO, a link to
// a descriptor such as /dev/stdout) is opened and written in place: renaming a
// temporary over it would replace the device with a file. A link to a regular
// file is followed, and the file it names is replaced, the link kept. No output
// may be a file the run reads: `protect` names those, compared by identity.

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

    /// Creates an empty temporary beside `final_path` (beside the file its links lead to) and returns its
    /// descriptor, open for writing; a device, FIFO or descriptor is opened in place instead. The caller
    /// closes it before `commit`. Throws `cli_error` when `final_path` cannot be written (its folder is
    /// missing or closed, it is a folder or an input, or another output of the run already has that name).
    int create(const std::string& final_path);
    /// Writes `bytes` as the whole of `final_path`, under its temporary name until `commit`; throws `cli_error`.
    void write_file(const std::string& final_path, const std::string& bytes);
    /// Makes `dir` and its missing parents now, so files can be created in it; on discard the folders made
    /// here are removed again (only if empty). Throws `cli_error` when it cannot.
    void make_folder(const std::string& dir);
    /// Throws `cli_error` unless `final_path` could be created (as `create` checks), without creating it.
    void check(const std::string& final_path) const;

    /// Names a file the run reads (an input, a playlist, a cue sheet): no output may be that file, under
    /// any name or link. Throws `cli_error` when an output created already is it.
    void protect(const std::string& input);

    /// Checks every final name, then renames every temporary to it; throws `cli_error` on a failure, after
    /// which nothing of the run is left.
    void commit();
    /// Removes every temporary and the folders made (also called by the destructor).
    void discard();

    /// Final names of the files created so far, in order.
    std::vector<std::string> final_paths() const;

private:
    struct entry {
        std::string temp;        // "" for a file written in place
        std::string final_path;  // as the user named it
        std::string target;      // where it goes: the file at the end of its links
    };
    struct identity {
        unsigned long long device = 0;
        unsigned long long inode = 0;
        bool operator==(const identity&) const = default;
    };
    void check_no_input(const std::string& final_path, const std::string& target) const;

    std::vector<entry> files_;
    std::vector<identity> inputs_;
    std::vector<std::string> folders_;  // made by this set, parents first
};

/// Where an output named `path` is written.
struct output_place {
    std::string target;     ///< the name at the end of `path`'s links (`path` itself when it is no link)
    bool in_place = false;  ///< a device, FIFO or descriptor: opened and written, never renamed over
    int descriptor = -1;    ///< for a link to one of this process's own descriptors, that descriptor
};
/// Follows `path`'s links to the place an output named so is written.
output_place place_of_output(const std::string& path);

/// The temporary name for `final_path`: beside it, ".part-XXXXXX" (six characters for mkstemp) added, its
/// name shortened when the folder's name limit would otherwise be passed.
std::string temp_name_for(const std::string& final_path);
