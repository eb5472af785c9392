// The next library: when TYNC_NEXT names another TynC library by absolute
// path, this library becomes a layer in front of it. The layer loads it at
// the first tync_startup, keeps a table of its operations (one for each row
// of calls/operations.h), and forwards every call that its checks let
// through (dispatch.h).
#ifndef TYNC_SIM_LAYER_NEXT_LIBRARY_H
#define TYNC_SIM_LAYER_NEXT_LIBRARY_H

#include <atomic>
#include <cstdint>
#include <string>

#include "layer/dispatch.h"

namespace tync_sim {

class NextLibrary {
public:
    // Loads the library at path, once per process. Refuses a relative path
    // (a search for it could find a planted file), a file that does not
    // exist or does not load, one that lacks an operation, and this library
    // itself; then *problem says which, and how to fix it.
    bool load(const std::string &path, std::string *problem);
    bool loaded() const { return loaded_; }
    const NextOperations &operations() const { return operations_; }
    // True when address lies in the loaded library's code: a call into this
    // library whose return address is there was made by the library below,
    // on whatever thread. Found once, when the library is loaded; two
    // comparisons a call, no lock.
    // In a forked child (Layer::forked): every address counts as held.
    void take_every_call() noexcept
    {
        code_begin_.store(0, std::memory_order_relaxed);
        code_end_.store(UINTPTR_MAX, std::memory_order_relaxed);
    }
    bool holds_code(const void *address) const noexcept
    {
        const auto at = reinterpret_cast<std::uintptr_t>(address);
        return at >= code_begin_.load(std::memory_order_relaxed) && at < code_end_.load(std::memory_order_relaxed);
    }

    // True when path names this very file.
    static bool this_library_is(const std::string &path);

private:
    bool loaded_ = false;
    std::string path_;
    NextOperations operations_;
    // The loaded library's code, [begin, end): empty until it is loaded, or
    // when it cannot be found.
    std::atomic<std::uintptr_t> code_begin_{0};
    std::atomic<std::uintptr_t> code_end_{0};
};

} // namespace tync_sim

#endif
