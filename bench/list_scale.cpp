// Listing at scale: fetch_camera_list with 1 to 1,000,000 simulated cameras,
// in ns per camera. Beside it, the floor: allocating the same array and
// writing its 80 bytes per camera, which is all a listing must do.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "camera_list.h"

namespace {

long minor_faults()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Per-camera time, and the page faults each call took: a fresh page costs the
// kernel a fault and a clearing before the first byte lands in it.
void per_camera(benchmark::State &state, std::uint32_t cameras, long faults)
{
    state.counters["faults_per_call"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
    state.counters["per_camera"] = benchmark::Counter(static_cast<double>(state.iterations()) * cameras,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FetchCameraList(benchmark::State &state)
{
    const auto cameras = static_cast<std::uint32_t>(state.range(0));
    setenv("TYNC_SIM", ("cameras=" + std::to_string(cameras)).c_str(), 1);
    unsetenv("TYNC_SIM_TRACE");
    if (tync_startup(nullptr) != TYNC_OK) {
        state.SkipWithError("the library did not start");
        return;
    }
    const long faults = minor_faults();
    for (auto _ : state) {
        tync_camera_info *list = nullptr;
        std::uint32_t count = 0;
        if (fetch_camera_list(&list, &count) != TYNC_OK || count != cameras) {
            state.SkipWithError("listing failed");
            break;
        }
        benchmark::DoNotOptimize(list[count - 1].camera_id);
        std::free(list);
    }
    const long faulted = minor_faults() - faults;
    tync_shutdown();
    unsetenv("TYNC_SIM");
    per_camera(state, cameras, faulted);
}
BENCHMARK(BM_FetchCameraList)->Arg(1)->Arg(1000)->Arg(100000)->Arg(1000000)->UseRealTime();

void BM_FloorAllocateAndWrite(benchmark::State &state)
{
    const auto cameras = static_cast<std::uint32_t>(state.range(0));
    const long faults = minor_faults();
    for (auto _ : state) {
        auto *list = static_cast<tync_camera_info *>(std::malloc(std::size_t{cameras} * sizeof(tync_camera_info)));
        std::memset(list, 0xa5, std::size_t{cameras} * sizeof(tync_camera_info));
        benchmark::DoNotOptimize(list);
        benchmark::ClobberMemory();
        std::free(list);
    }
    per_camera(state, cameras, minor_faults() - faults);
}
BENCHMARK(BM_FloorAllocateAndWrite)->Arg(1)->Arg(1000)->Arg(100000)->Arg(1000000)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
