// A plug-in host's use of the library: dlopen, a whole session, dlclose,
// over and over, with the trace and the recording on. The library is never
// unloaded (it is linked -z nodelete), so every cycle finds the same library
// in a clean state; between sessions it keeps no descriptor and no thread,
// and the cycles leak no memory.
//   dlopen_loop LIBRARY WORK_FOLDER
#include "tync.h"

#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int entries(const char *folder)
{
    DIR *dir = opendir(folder);
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (const dirent *entry = readdir(dir)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(dir);
    return count - 1; // the folder's own descriptor while it is read
}

template <typename Function> Function find(void *library, const char *name)
{
    void *found = dlsym(library, name);
    Function function = nullptr;
    std::memcpy(&function, &found, sizeof function);
    return function;
}

int events = 0;

void observe(tync_handle, const char *, void *)
{
    ++events;
}

// One cycle; false when a call failed.
bool cycle(const char *path)
{
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return false;
    }
    auto startup = find<decltype(&tync_startup)>(library, "tync_startup");
    auto shutdown = find<decltype(&tync_shutdown)>(library, "tync_shutdown");
    auto open = find<decltype(&tync_open_camera)>(library, "tync_open_camera");
    auto set = find<decltype(&tync_set_enum_feature)>(library, "tync_set_enum_feature");
    auto observe_on = find<decltype(&tync_register_feature_observer)>(library, "tync_register_feature_observer");
    auto run = find<decltype(&tync_run_command)>(library, "tync_run_command");
    tync_handle camera = nullptr;
    const bool ok = startup(nullptr) == TYNC_OK && open("SIM-0", TYNC_ACCESS_FULL, &camera) == TYNC_OK &&
                    observe_on(camera, "EventAcquisitionStart", observe, nullptr) == TYNC_OK &&
                    set(camera, "EventNotification", "On") == TYNC_OK && run(camera, "AcquisitionStart") == TYNC_OK &&
                    run(camera, "AcquisitionStop") == TYNC_OK;
    shutdown();
    dlclose(library);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: dlopen_loop LIBRARY WORK_FOLDER\n");
        return 2;
    }
    // One heap arena for every thread, so that mallinfo2 counts the event
    // threads' blocks too.
    mallopt(M_ARENA_MAX, 1);
    const std::string trace = std::string(argv[2]) + "/dlopen_loop.trace";
    const std::string recording = std::string(argv[2]) + "/dlopen_loop.tyncrec";
    std::remove(trace.c_str());
    std::remove(recording.c_str());
    setenv("TYNC_SIM_TRACE", trace.c_str(), 1);
    setenv("TYNC_RECORD", recording.c_str(), 1);
    setenv("TYNC_SIM", "checks=abort", 1);

    const int descriptors = entries("/proc/self/fd");
    const int threads = entries("/proc/self/task") + 1;
    // The library's own state is made by the first cycles, and it remembers
    // the handles of the latest 256 sessions to name a stale one; from then
    // on the 1,000 cycles that follow must give back all they take.
    std::size_t settled = 0;
    constexpr int kCycles = 1300;
    constexpr int kSettling = 300;
    for (int i = 0; i < kCycles; ++i) {
        if (!cycle(argv[1])) {
            std::fprintf(stderr, "cycle %d failed\n", i + 1);
            return 1;
        }
        if (i + 1 == kSettling) {
            settled = mallinfo2().uordblks;
        }
    }
    int failures = 0;
    const auto expect = [&](bool holds, const std::string &what) {
        if (!holds) {
            std::fprintf(stderr, "FAILED: %s\n", what.c_str());
            ++failures;
        }
    };
    expect(entries("/proc/self/fd") == descriptors, "descriptors: " + std::to_string(descriptors) + " before, " +
                                                        std::to_string(entries("/proc/self/fd")) + " after");
    expect(entries("/proc/self/task") + 1 == threads, "threads: " + std::to_string(threads) + " before, " +
                                                          std::to_string(entries("/proc/self/task") + 1) + " after");
    // What the library keeps queued when a cycle ends (the recording's
    // lines, above all) depends on how its threads met, and moves the heap
    // by up to about 1,300 bytes from run to run, either way; a leak of even
    // one of the smallest blocks a cycle would add 1,000 of them, 32,000
    // bytes.
    constexpr std::size_t kSlack = 4096;
    const std::size_t in_use = mallinfo2().uordblks;
    expect(in_use <= settled + kSlack, "heap in use: " + std::to_string(settled) + " bytes after cycle " +
                                           std::to_string(kSettling) + ", " + std::to_string(in_use) + " after cycle " +
                                           std::to_string(kCycles));
    expect(events == kCycles, "events: " + std::to_string(events) + " of " + std::to_string(kCycles));
    // Every cycle's session reached its file: 100 startups in each.
    int startups = 0;
    if (FILE *file = std::fopen(trace.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, file) != nullptr) {
            startups += std::strcmp(line, "startup null -> 0\n") == 0 ? 1 : 0;
        }
        std::fclose(file);
    }
    expect(startups == kCycles, "trace: " + std::to_string(startups) + " startups");
    std::remove(trace.c_str());
    std::remove(recording.c_str());
    if (failures == 0) {
        std::printf("%d cycles: descriptors, threads and heap as before\n", kCycles);
    }
    return failures == 0 ? 0 : 1;
}
