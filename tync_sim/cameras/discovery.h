// Discovery: the simulated cameras SIM-0 .. SIM-<N-1>. Cameras are numbers,
// not objects, so any count up to 4294967295 costs nothing until listed; an
// ID string is made when its camera is first listed and kept until shutdown.
#ifndef TYNC_SIM_CAMERAS_DISCOVERY_H
#define TYNC_SIM_CAMERAS_DISCOVERY_H

#include <cstdint>
#include <memory>
#include <vector>

#include "tync.h"

namespace tync_sim {

// Not thread-safe: the library calls it only with its own lock held, which
// also keeps the ID strings from being released (by clear) while a listing
// or an open reads them.
class CameraDirectory {
public:
    static constexpr const char *kIdPrefix = "SIM-";
    static constexpr const char *kModelName = "TynC Simulated Camera";
    static constexpr const char *kInterfaceId = "SIM-IF";

    // Sets the number of cameras. IDs already made stay valid.
    void set_count(std::uint32_t count) { count_ = count; }
    std::uint32_t count() const { return count_; }

    // Fills out[0 .. n) with the first n cameras; n must not exceed count().
    // Throws std::bad_alloc when the ID strings cannot be made.
    void fill(tync_camera_info *out, std::uint32_t n);

    // Finds the camera with this exact ID.
    bool find(const char *id, std::uint32_t *index) const;

    // Releases every ID string; the count drops to 0.
    void clear();

private:
    static constexpr std::uint32_t kSlotSize = 16; // "SIM-4294967295" and its zero
    static constexpr std::uint32_t kBlockSlots = 4096;

    void make_ids(std::uint32_t n);

    std::uint32_t count_ = 0;
    std::uint64_t made_ = 0; // IDs made so far: SIM-0 .. SIM-<made_-1>
    std::vector<std::unique_ptr<char[]>> blocks_;
};

} // namespace tync_sim

#endif
