// Discovery: fills camera information records and resolves IDs back to camera
// numbers, with ID strings made a block at a time in stable storage.
#include "cameras/discovery.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tync_sim {

void CameraDirectory::make_ids(std::uint32_t n)
{
    const std::size_t prefix = std::strlen(kIdPrefix);
    while (made_ < n) {
        if (made_ % kBlockSlots == 0) {
            blocks_.emplace_back(new char[std::size_t{kSlotSize} * kBlockSlots]);
        }
        // Only the IDs asked for: listing one camera makes one ID.
        char *block = blocks_.back().get();
        const std::uint64_t end = std::min<std::uint64_t>(n, (made_ / kBlockSlots + 1) * kBlockSlots);
        for (; made_ < end; ++made_) {
            char *id = block + std::size_t{made_ % kBlockSlots} * kSlotSize;
            std::memcpy(id, kIdPrefix, prefix);
            *std::to_chars(id + prefix, id + kSlotSize - 1, made_).ptr = '\0';
        }
    }
}

namespace {

// Writes one record. The fields go straight from registers to the array:
// building the record on the stack and copying it would stall every copy on
// store forwarding.
void write_record(tync_camera_info *out, const char *id, const char *serial)
{
    out->camera_id = id;
    out->camera_name = id;
    out->model_name = CameraDirectory::kModelName;
    out->serial_number = serial;
    out->interface_id = CameraDirectory::kInterfaceId;
    out->permitted_access = TYNC_ACCESS_FULL;
    out->reserved_flags = 0;
    out->reserved[0] = out->reserved[1] = out->reserved[2] = out->reserved[3] = 0;
}

} // namespace

void CameraDirectory::fill(tync_camera_info *out, std::uint32_t n)
{
    make_ids(n);
    const std::size_t prefix = std::strlen(kIdPrefix);
    // Counted in 64 bits: a 32-bit block start would wrap past the last block
    // of 4294967295 cameras and never end.
    for (std::uint64_t first = 0; first < n; first += kBlockSlots) {
        const char *ids = blocks_[first / kBlockSlots].get();
        const std::uint64_t end = n - first < kBlockSlots ? n - first : kBlockSlots;
        for (std::uint64_t slot = 0; slot < end; ++slot) {
            const char *id = ids + std::size_t{slot} * kSlotSize;
            write_record(out + first + slot, id, id + prefix);
        }
    }
}

bool CameraDirectory::find(const char *id, std::uint32_t *index) const
{
    const std::size_t prefix = std::strlen(kIdPrefix);
    if (std::strncmp(id, kIdPrefix, prefix) != 0) {
        return false;
    }
    // Only the canonical spelling names a camera: "SIM-7", not "SIM-07".
    const char *digits = id + prefix;
    if (digits[0] < '0' || digits[0] > '9' || (digits[0] == '0' && digits[1] != '\0')) {
        return false;
    }
    std::uint32_t value = 0;
    const char *end = digits + std::strlen(digits);
    const auto result = std::from_chars(digits, end, value);
    if (result.ec != std::errc() || result.ptr != end || value >= count_) {
        return false;
    }
    *index = value;
    return true;
}

void CameraDirectory::clear()
{
    count_ = 0;
    made_ = 0;
    blocks_.clear();
}

} // namespace tync_sim
