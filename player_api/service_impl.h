#pragma once
// The two ways a component object counts references: processors count
// atomically and die with their last reference; static services count nothing.

#include <atomic>
#include <utility>

/// A heap object whose `release` to zero deletes it. The count starts at 0.
template <typename T>
class service_impl_t final : public T {
public:
    template <typename... Args>
    explicit service_impl_t(Args&&... args) : T(std::forward<Args>(args)...) {}

    int add_ref() override { return ++count_; }
    int release() override {
        const int left = --count_;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<int> count_{0};
};

/// An object that lives as long as the library: counting does nothing and reports 1.
template <typename T>
class service_impl_single_t final : public T {
public:
    template <typename... Args>
    explicit service_impl_single_t(Args&&... args) : T(std::forward<Args>(args)...) {}

    int add_ref() override { return 1; }
    int release() override { return 1; }
};
