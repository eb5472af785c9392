// Event latency: from the call of tync_run_command(..., "AcquisitionStart")
// to the observer's entry on the library's event thread, over many events;
// reported as p50 and p99. Beside it, the floor: the same hand-off between
// two threads through a bare condition variable.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "tync.h"

namespace {

using Clock = std::chrono::steady_clock;

// Where the observer (or the floor's consumer) notes its entry time and hands
// control back, so that one event is in flight at a time.
struct Arrival {
    std::mutex mutex;
    std::condition_variable arrived;
    bool done = false;
    Clock::time_point at;

    void note()
    {
        const Clock::time_point now = Clock::now();
        {
            std::lock_guard<std::mutex> lock(mutex);
            at = now;
            done = true;
        }
        arrived.notify_one();
    }

    Clock::time_point wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait(lock, [this] { return done; });
        done = false;
        return at;
    }
};

void report(benchmark::State &state, std::vector<double> &micros)
{
    std::sort(micros.begin(), micros.end());
    state.counters["events"] = static_cast<double>(micros.size());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

void observe(tync_handle, const char *, void *context)
{
    static_cast<Arrival *>(context)->note();
}

void BM_EventLatency(benchmark::State &state)
{
    unsetenv("TYNC_SIM");
    unsetenv("TYNC_SIM_TRACE");
    Arrival arrival;
    tync_handle camera = nullptr;
    if (tync_startup(nullptr) != TYNC_OK || tync_open_camera("SIM-0", TYNC_ACCESS_FULL, &camera) != TYNC_OK ||
        tync_set_enum_feature(camera, "EventNotification", "On") != TYNC_OK ||
        tync_register_feature_observer(camera, "EventAcquisitionStart", observe, &arrival) != TYNC_OK) {
        state.SkipWithError("the library did not start");
        return;
    }
    std::vector<double> micros;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        if (tync_run_command(camera, "AcquisitionStart") != TYNC_OK) {
            state.SkipWithError("AcquisitionStart failed");
            break;
        }
        const Clock::time_point entered = arrival.wait();
        micros.push_back(std::chrono::duration<double, std::micro>(entered - start).count());
        // Outside the measured span: a camera that acquires already ignores
        // a second start, so each round stops it again.
        if (tync_run_command(camera, "AcquisitionStop") != TYNC_OK) {
            state.SkipWithError("AcquisitionStop failed");
            break;
        }
    }
    tync_shutdown();
    if (!micros.empty()) {
        report(state, micros);
    }
}
BENCHMARK(BM_EventLatency)->Iterations(10000)->Repetitions(7)->UseRealTime();

// The floor: a producer queues an item and notifies; the consumer thread,
// waiting on a condition variable, wakes and notes its entry.
void BM_ConditionVariableHandOff(benchmark::State &state)
{
    Arrival arrival;
    std::mutex mutex;
    std::condition_variable wake;
    int queued = 0;
    bool stop = false;
    std::thread consumer([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stop || queued > 0; });
            if (queued == 0) {
                return;
            }
            --queued;
            lock.unlock();
            arrival.note();
            lock.lock();
        }
    });
    std::vector<double> micros;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++queued;
        }
        wake.notify_one();
        const Clock::time_point entered = arrival.wait();
        micros.push_back(std::chrono::duration<double, std::micro>(entered - start).count());
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    wake.notify_one();
    consumer.join();
    report(state, micros);
}
BENCHMARK(BM_ConditionVariableHandOff)->Iterations(10000)->Repetitions(7)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
