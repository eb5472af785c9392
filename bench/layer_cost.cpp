// The layer's cost per call: the same call made through the layer (this
// program's TynC, with TYNC_NEXT naming the next library) and made directly
// to the next library's own function. The next library is the copy of the
// simulated library that TYNC_NEXT names (bench/run-all makes it); loaded as
// a next library it checks and traces nothing itself.
//   bench_layer_cost  (with TYNC_NEXT set to the copy's absolute path)
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "tync.h"

namespace {

// The next library's own operations, found in the copy the layer loaded.
struct Direct {
    int32_t (*list_cameras)(tync_camera_info *, uint32_t, uint32_t *, uint32_t) = nullptr;
    int32_t (*open_camera)(const char *, uint32_t, tync_handle *) = nullptr;
    int32_t (*run_command)(tync_handle, const char *) = nullptr;
};

Direct direct;
tync_handle layered_camera = nullptr; // the layer's handle
tync_handle direct_camera = nullptr;  // the next library's own

bool set_up()
{
    const char *next = std::getenv("TYNC_NEXT");
    if (next == nullptr || tync_startup(nullptr) != TYNC_OK ||
        tync_open_camera("SIM-0", TYNC_ACCESS_FULL, &layered_camera) != TYNC_OK) {
        std::fprintf(stderr, "bench_layer_cost: set TYNC_NEXT to a copy of the simulated library\n");
        return false;
    }
    void *library = dlopen(next, RTLD_NOW | RTLD_NOLOAD); // the copy the layer loaded
    if (library == nullptr) {
        return false;
    }
    direct.list_cameras = reinterpret_cast<decltype(direct.list_cameras)>(dlsym(library, "tync_list_cameras"));
    direct.open_camera = reinterpret_cast<decltype(direct.open_camera)>(dlsym(library, "tync_open_camera"));
    direct.run_command = reinterpret_cast<decltype(direct.run_command)>(dlsym(library, "tync_run_command"));
    // Opening an open camera gives its handle again: the next library's own.
    return direct.list_cameras != nullptr && direct.run_command != nullptr && direct.open_camera != nullptr &&
           direct.open_camera("SIM-0", TYNC_ACCESS_FULL, &direct_camera) == TYNC_OK;
}

void BM_ListOneCamera_Layer(benchmark::State &state)
{
    tync_camera_info info[1];
    for (auto _ : state) {
        uint32_t found = 0;
        benchmark::DoNotOptimize(tync_list_cameras(info, 1, &found, sizeof info[0]));
    }
}

void BM_ListOneCamera_Direct(benchmark::State &state)
{
    tync_camera_info info[1];
    for (auto _ : state) {
        uint32_t found = 0;
        benchmark::DoNotOptimize(direct.list_cameras(info, 1, &found, sizeof info[0]));
    }
}

// A stop while the camera is idle: the command succeeds and raises nothing.
void BM_RunCommand_Layer(benchmark::State &state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(tync_run_command(layered_camera, "AcquisitionStop"));
    }
}

void BM_RunCommand_Direct(benchmark::State &state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(direct.run_command(direct_camera, "AcquisitionStop"));
    }
}

BENCHMARK(BM_ListOneCamera_Layer)->Repetitions(7);
BENCHMARK(BM_ListOneCamera_Direct)->Repetitions(7);
BENCHMARK(BM_RunCommand_Layer)->Repetitions(7);
BENCHMARK(BM_RunCommand_Direct)->Repetitions(7);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (!set_up()) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tync_shutdown();
    return 0;
}
