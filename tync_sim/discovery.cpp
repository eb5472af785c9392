// Discovery: fills camera information records and resolves IDs back to camera
// numbers, with ID strings made a block at a time in stable storage.
#include "discovery.h"

#include <charconv>
#include <cstring>

namespace tync_sim {

// Makes camera information records whose strings point into blocks owned by the directory, and
// turns such an ID back into a number. fill first has make_ids extend the blocks to cover n
// cameras, then points each record at its slot. Blocks are only added, never moved or rewritten,
// so pointers from earlier listings hold until clear frees them all.
void CameraDirectory::make_ids(std::uint32_t n)
{
    const std::size_t prefix = std::strlen(kIdPrefix);
    while (made_ < n) {
        std::unique_ptr<char[]> block(new char[std::size_t{kSlotSize} * kBlockSlots]);
        for (std::uint32_t slot = 0; slot < kBlockSlots; ++slot) {
            char *id = block.get() + std::size_t{slot} * kSlotSize;
            std::memcpy(id, kIdPrefix, prefix);
            *std::to_chars(id + prefix, id + kSlotSize - 1, made_ + slot).ptr = '\0';
        }
        // made_ advances only once the block is stored, so an allocation that throws leaves the
        // two in agreement.
        blocks_.push_back(std::move(block));
        made_ += kBlockSlots;
    }
}

void CameraDirectory::fill(tync_camera_info *out, std::uint32_t n)
{
    make_ids(n);
    const std::size_t prefix = std::strlen(kIdPrefix);
    for (std::uint32_t first = 0; first < n; first += kBlockSlots) {
        const char *ids = blocks_[first / kBlockSlots].get();
        // The last block may be used in part: with n five above kBlockSlots, the second round
        // fills 5 slots.
        const std::uint32_t end = n - first < kBlockSlots ? n - first : kBlockSlots;
        for (std::uint32_t slot = 0; slot < end; ++slot) {
            const char *id = ids + std::size_t{slot} * kSlotSize;
            tync_camera_info &info = out[first + slot];
            info.camera_id = id;
            info.camera_name = id;
            info.model_name = kModelName;
            // The serial number is the tail of the same string: "7" within "SIM-7".
            info.serial_number = id + prefix;
            info.interface_id = kInterfaceId;
            info.permitted_access = TYNC_ACCESS_FULL;
            info.reserved_flags = 0;
            info.reserved[0] = info.reserved[1] = info.reserved[2] = info.reserved[3] = 0;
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
    // Also turns away an empty number and a sign, while "SIM-0" passes.
    if (digits[0] < '0' || digits[0] > '9' || (digits[0] == '0' && digits[1] != '\0')) {
        return false;
    }
    std::uint32_t value = 0;
    const char *end = digits + std::strlen(digits);
    const auto result = std::from_chars(digits, end, value);
    // Rejects a number too large for 32 bits, trailing characters as in "SIM-7x", and a camera
    // beyond the count.
    if (result.ec != std::errc() || result.ptr != end || value >= count_) {
        return false;
    }
    *index = value;
    return true;
}

void CameraDirectory::clear()
{
    count_ = 0;
    // Must be reset together with blocks_, or the next fill would index blocks that are gone.
    made_ = 0;
    blocks_.clear();
}

} // namespace tync_sim
