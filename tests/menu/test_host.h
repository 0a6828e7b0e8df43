#pragma once
// A small host for the menu and page tests: a host_api with one optional
// host_ui service, a callback that counts its releases and a text receiver.
// Header-only, so that a test program that loads the DLL can use it too.

#include <cstddef>
#include <functional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <thread>
#endif

#include "player_api/exceptions.h"
#include "player_api/host_api.h"
#include "player_api/streams.h"

// The Windows runtime of this toolchain has no std::thread.
#ifdef _WIN32
using thread_key = DWORD;
inline thread_key current_thread() { return GetCurrentThreadId(); }
inline DWORD WINAPI run_work(void* work) {
    (*static_cast<const std::function<void()>*>(work))();
    return 0;
}
/// Runs `work` on a thread of its own and waits for it.
inline void run_on_other_thread(const std::function<void()>& work) {
    HANDLE thread = CreateThread(nullptr, 0, run_work, const_cast<std::function<void()>*>(&work), 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}
#else
using thread_key = std::thread::id;
inline thread_key current_thread() { return std::this_thread::get_id(); }
/// Runs `work` on a thread of its own and waits for it.
inline void run_on_other_thread(const std::function<void()>& work) { std::thread(work).join(); }
#endif

/// Remembers the last text written and how often it was written.
class recording_text final : public string_base {
public:
    void set_text(const char* text, std::size_t length) override {
        this->text = length == text_to_nul ? std::string(text) : std::string(text, length);
        ++writes;
    }
    std::string text;
    int writes = 0;
};

/// The host's callback object of a menu command; counts the references it is given back.
class counting_callback final : public service_base {
public:
    int release() override { return --references; }
    int add_ref() override { return ++references; }
    bool query_interface(service_base*&, const guid&) override { return false; }
    /// The host holds one reference when it passes the callback.
    int references = 1;
};

/// The host's preferences window: records the pages it is asked to open.
class recording_host_ui final : public host_ui {
public:
    int release() override { return --references; }
    int add_ref() override { return ++references; }
    bool query_interface(service_base*& out, const guid& cls) override {
        if (!(cls == host_ui_class)) return false;
        service_assign(out, static_cast<service_base*>(this));
        return true;
    }
    void show_preferences(const guid& page) override {
        opened = page;
        ++opens;
        if (fails) throw exception_bug_check();
    }
    /// References held by others than the host itself.
    int references = 0;
    guid opened{};
    int opens = 0;
    bool fails = false;
};

/// What the host knows about the host_ui class.
enum class ui_registry { one, none, unknown_class, two, creation_fails };

/// The host: its main thread is the thread that built it.
class test_host final : public host_api {
public:
    service_class_ref find_service_class(const guid& cls) override {
        return cls == host_ui_class && registry != ui_registry::unknown_class ? &ui : nullptr;
    }
    std::size_t service_count(service_class_ref cls) override {
        if (cls != &ui) return 0;
        switch (registry) {
            case ui_registry::none:
                return 0;
            case ui_registry::two:
                return 2;
            default:
                return 1;
        }
    }
    bool create_service(service_base*& out, service_class_ref cls, std::size_t index) override {
        if (cls != &ui || index != 0 || registry == ui_registry::creation_fails) return false;
        service_assign(out, static_cast<service_base*>(&ui));
        return true;
    }
    bool is_main_thread() override {
        ++main_thread_questions;
        return current_thread() == main_thread;
    }

    recording_host_ui ui;
    ui_registry registry = ui_registry::one;
    int main_thread_questions = 0;

private:
    thread_key main_thread = current_thread();
};
