#include "cli/common/temp_files.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// A fixed table of owned C strings: the signal handler may only read plain memory.
constexpr int max_listed = 256;
char* volatile listed[max_listed];

// Files first, then folders (which unlink refuses), deepest, that is newest, first.
void remove_listed(int signal) {
    for (int i = 0; i < max_listed; ++i)
        if (char* path = listed[i]) ::unlink(path);
    for (int i = max_listed; i-- > 0;)
        if (char* path = listed[i]) ::rmdir(path);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void remove_temp_files_on_signal() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, remove_listed);
}

void list_temp_file(const std::string& path) {
    for (int i = 0; i < max_listed; ++i) {
        if (!listed[i]) {
            listed[i] = ::strdup(path.c_str());
            return;
        }
    }
}

void unlist_temp_file(const std::string& path) {
    for (int i = 0; i < max_listed; ++i) {
        char* entry = listed[i];
        if (entry && path == entry) {
            listed[i] = nullptr;
            std::free(entry);
            return;
        }
    }
}
