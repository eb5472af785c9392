// The race: a worker thread refreshes the client's list of camera IDs while
// the acquisition runs. It empties the list, has the library list the
// cameras (a count, then the records), and fills the list once its calls
// have returned. The observer looks its camera up in the list, and finds it
// empty when the library calls it while one of the worker's calls is inside
// the library, which it may do at any moment. The main thread raises the
// event and then waits for the worker before it calls the library again:
// no point of the raising thread's meets the empty list, only the point
// during another thread's call (other1, other2). Corrected: the worker
// lists into a list of its own and puts it in place whole, under the lock
// the observer takes to read it.
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "race_client.h"

namespace {

std::mutex list_lock; // guards ids and unlisted
std::vector<std::string> ids;
int unlisted = 0; // observer calls that found no camera in the list

void observe(tync_handle, const char *, void *)
{
    const std::lock_guard<std::mutex> lock(list_lock);
    if (ids.empty()) {
        ++unlisted;
    }
}

// Lists the cameras into *listed: a count, then up to four records.
void list_into(std::vector<std::string> *listed)
{
    std::uint32_t found = 0;
    if (tync_list_cameras(nullptr, 0, &found, sizeof(tync_camera_info)) != TYNC_OK) {
        return;
    }
    tync_camera_info info[4] = {};
    const std::int32_t status = tync_list_cameras(info, 4, &found, sizeof info[0]);
    if (status != TYNC_OK && status != TYNC_ERR_MORE_DATA) {
        return;
    }
    for (std::uint32_t i = 0; i < found && i < 4; ++i) {
        listed->push_back(info[i].camera_id);
    }
}

void refresh()
{
#ifndef CORRECTED
    {
        const std::lock_guard<std::mutex> lock(list_lock);
        ids.clear();
    }
    std::vector<std::string> listed;
    list_into(&listed);
    const std::lock_guard<std::mutex> lock(list_lock);
    ids = listed;
#else
    std::vector<std::string> listed;
    list_into(&listed);
    const std::lock_guard<std::mutex> lock(list_lock);
    ids.swap(listed);
#endif
}

} // namespace

int main()
{
    tync_handle camera = nullptr;
    if (!start_and_open(&camera)) {
        return 2;
    }
    {
        const std::lock_guard<std::mutex> lock(list_lock);
        list_into(&ids);
    }
    if (!arm(camera, observe, nullptr)) {
        tync_shutdown();
        return 2;
    }
    tync_run_command(camera, "AcquisitionStart");
    std::thread worker(refresh);
    worker.join();
    tync_run_command(camera, "AcquisitionStop");
    tync_shutdown();
    const std::lock_guard<std::mutex> lock(list_lock);
    if (unlisted != 0) {
        std::fputs("the observer found its camera missing from the list\n", stderr);
        return 1;
    }
    return 0;
}
