// The race: an object registers itself as the observer's context and is
// destroyed at the end of its block, before tync_shutdown, while an event may
// still be on its way to it. Only a sanitizer's build sees the use of the
// destroyed object. Corrected: the object lives until after tync_shutdown.
#include <cstdio>
#include <string>
#include <vector>

#include "race_client.h"

namespace {

class EventLog {
public:
    explicit EventLog(tync_handle camera) : armed_(arm(camera, observe, this)) {}
    bool armed() const { return armed_; }
    std::size_t size() const { return events_.size(); }

private:
    static void observe(tync_handle, const char *feature, void *context)
    {
        static_cast<EventLog *>(context)->events_.emplace_back(feature);
    }

    bool armed_;
    std::vector<std::string> events_;
};

} // namespace

int main()
{
    tync_handle camera = nullptr;
    if (!start_and_open(&camera)) {
        return 2;
    }
    bool armed = false;
#ifndef CORRECTED
    {
        EventLog log(camera);
        armed = log.armed();
        tync_run_command(camera, "AcquisitionStart");
        tync_run_command(camera, "AcquisitionStop");
    }
    tync_shutdown();
#else
    {
        EventLog log(camera);
        armed = log.armed();
        tync_run_command(camera, "AcquisitionStart");
        tync_run_command(camera, "AcquisitionStop");
        tync_shutdown();
        std::printf("%zu event(s)\n", log.size());
    }
#endif
    return armed ? 0 : 1;
}
