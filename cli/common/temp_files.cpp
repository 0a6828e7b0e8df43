#include "cli/common/temp_files.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// Owned C strings in chunks linked as they are added: the signal handler may only read plain
// memory, and a run with a picture per transition lists thousands of files.
constexpr int chunk_slots = 256;
struct chunk {
    char* volatile paths[chunk_slots] = {};
    chunk* volatile next = nullptr;
};
chunk first_chunk;

// Files first, then folders (which unlink refuses); a folder empties only once the folders in it are
// gone, so folders are tried again while any goes.
void remove_listed(int signal) {
    for (chunk* c = &first_chunk; c; c = c->next)
        for (char* path : c->paths)
            if (path) ::unlink(path);
    for (bool removed = true; removed;) {
        removed = false;
        for (chunk* c = &first_chunk; c; c = c->next)
            for (auto& slot : c->paths)
                if (char* path = slot; path && ::rmdir(path) == 0) {
                    slot = nullptr;
                    removed = true;
                }
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void remove_temp_files_on_signal() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, remove_listed);
}

void list_temp_file(const std::string& path) {
    for (chunk* c = &first_chunk;; c = c->next) {
        for (auto& slot : c->paths) {
            if (!slot) {
                slot = ::strdup(path.c_str());
                return;
            }
        }
        if (!c->next) c->next = new chunk;
    }
}

void unlist_temp_file(const std::string& path) {
    for (chunk* c = &first_chunk; c; c = c->next) {
        for (auto& slot : c->paths) {
            char* entry = slot;
            if (entry && path == entry) {
                slot = nullptr;
                std::free(entry);
                return;
            }
        }
    }
}
