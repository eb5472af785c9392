// The next library: when TYNC_NEXT names another TynC library by absolute
// path, this library becomes a layer in front of it. The layer loads it at
// the first tync_startup, keeps a table of its operations (one for each row
// of calls/operations.h), and forwards every call that its checks let
// through (dispatch.h).
#ifndef TYNC_SIM_LAYER_NEXT_LIBRARY_H
#define TYNC_SIM_LAYER_NEXT_LIBRARY_H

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

    // True when path names this very file.
    static bool this_library_is(const std::string &path);

private:
    bool loaded_ = false;
    std::string path_;
    NextOperations operations_;
};

} // namespace tync_sim

#endif
