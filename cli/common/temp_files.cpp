#include "cli/common/temp_files.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Owned C strings in chunks linked as they are added: the signal handler may only read plain
// memory, and a run with a picture per transition lists thousands of files.
constexpr int chunk_slots = 256;
struct chunk {
    char* volatile paths[chunk_slots] = {};
    chunk* volatile next = nullptr;
};
chunk first_chunk;

// Every signal whose default ends the process: a closed pipe (`-o - | head`), a timer or a crash leaves
// no temporaries either.
constexpr int ending_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGALRM, SIGUSR1,
                                  SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,
                                  SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,    SIGILL,  SIGTRAP};
// The action each had before, which a signal gets back once the files are gone: the default ends the
// run as it would have ended, a sanitizer's handler still reports its crash.
struct sigaction previous_actions[NSIG];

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
    ::sigaction(signal, &previous_actions[signal], nullptr);
    // Blocked while this handler runs, it comes again the moment the handler returns.
    std::raise(signal);
}

void install_handlers() {
    for (const int signal : ending_signals) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &previous_actions[signal]) != 0) continue;
        // A signal ignored at the start stays ignored: `nohup` asks that of SIGHUP.
        if (previous_actions[signal].sa_handler == SIG_IGN) continue;
        action.sa_handler = remove_listed;
        sigfillset(&action.sa_mask);  // a second signal waits until the files are gone
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace

void remove_temp_files_on_signal() {
    static const bool installed = (install_handlers(), true);
    (void)installed;
}

namespace {

// Threads list and unlist one at a time; the signal handler only reads, and never waits for this.
std::mutex& list_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

void list_temp_file(const std::string& path) {
    std::lock_guard guard(list_lock());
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
    std::lock_guard guard(list_lock());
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
