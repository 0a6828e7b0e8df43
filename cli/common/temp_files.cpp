#include "cli/common/temp_files.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Owned C strings in chunks linked as they are added: the signal handler may only read plain memory, and
// a run with a picture per transition lists thousands of files. A signal may come on any thread while
// another lists or unlists, so every slot and link is an atomic the handler reads whole, a chunk is
// linked only once it is made, and a string is freed only while no handler can be reading it.
constexpr int chunk_slots = 256;
struct chunk {
    std::atomic<char*> paths[chunk_slots] = {};
    std::atomic<chunk*> next = nullptr;
};
static_assert(std::atomic<char*>::is_always_lock_free && std::atomic<chunk*>::is_always_lock_free);
chunk first_chunk;

// Set by the first handler, before it reads a slot: from then on an unlisted string is left to the end of
// the process, which is near, instead of freed under the handler.
std::atomic<bool> removing{false};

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
    removing.exchange(true);  // a full barrier: what another thread creates after this sees it
    for (chunk* c = &first_chunk; c; c = c->next.load())
        for (const std::atomic<char*>& slot : c->paths)
            if (const char* path = slot.load()) ::unlink(path);
    for (bool removed = true; removed;) {
        removed = false;
        for (chunk* c = &first_chunk; c; c = c->next.load())
            for (std::atomic<char*>& slot : c->paths)
                if (char* path = slot.load(); path && ::rmdir(path) == 0) {
                    slot.store(nullptr);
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
    for (chunk* c = &first_chunk;; c = c->next.load()) {
        for (std::atomic<char*>& slot : c->paths) {
            if (!slot.load()) {
                slot.store(::strdup(path.c_str()));  // the string is whole before the handler can see it
                return;
            }
        }
        if (!c->next.load()) c->next.store(new chunk);
    }
}

void unlist_temp_file(const std::string& path) {
    std::lock_guard guard(list_lock());
    for (chunk* c = &first_chunk; c; c = c->next.load()) {
        for (std::atomic<char*>& slot : c->paths) {
            char* entry = slot.load();
            if (entry && path == entry) {
                slot.store(nullptr);
                // A handler that started before the slot was emptied may still hold the string; one that
                // starts after it finds the slot empty. Both orders hold for sequentially consistent atomics.
                if (!removing.load()) std::free(entry);
                return;
            }
        }
    }
}

void made_temp_file(const std::string& path) {
    // The handler may have gone past the name before the file existed: the thread that made it removes it.
    if (removing.load() && ::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
}
