// fetch_camera_list from inside: what it allocates and frees, and what it
// hands back, on each path. The program's own calls to malloc and free are
// routed through the recorders below (linked with --wrap), so a leaked or
// double-freed array shows here directly.
#include "camera_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

// The linker's --wrap names these: __wrap_X stands in for X, __real_X is X.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void *__real_malloc(std::size_t size);
void __real_free(void *block);
}

namespace {

struct HeapRecord {
    bool fail_next = false; // the next malloc returns null
    int allocations = 0;
    std::map<void *, std::size_t> live; // blocks not yet freed, with their sizes
    int bad_frees = 0;                  // frees of blocks not live
};

HeapRecord heap;

} // namespace

extern "C" void *__wrap_malloc(std::size_t size)
{
    ++heap.allocations;
    if (heap.fail_next) {
        heap.fail_next = false;
        return nullptr;
    }
    void *block = __real_malloc(size);
    heap.live[block] = size;
    return block;
}

extern "C" void __wrap_free(void *block)
{
    if (block != nullptr && heap.live.erase(block) == 0) {
        ++heap.bad_frees;
    }
    __real_free(block);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

struct ListCase {
    const char *name;
    const char *sim; // TYNC_SIM
    bool malloc_fails;
    std::int32_t status;
    std::uint32_t count; // on success
    std::size_t bytes;   // the array's size, on success
    const char *printed;
};

void PrintTo(const ListCase &c, std::ostream *os)
{
    *os << c.name;
}

class FetchCameraList : public testing::TestWithParam<ListCase> {
protected:
    void SetUp() override { heap = HeapRecord(); }

    // Nothing may be left: no block of the program's, and the library shut down.
    void TearDown() override
    {
        tync_shutdown();
        EXPECT_TRUE(heap.live.empty()) << heap.live.size() << " blocks still allocated";
        EXPECT_EQ(heap.bad_frees, 0);
        testing::internal::CaptureStderr(); // a call after the shutdown is misuse, and says so
        std::uint32_t found = 0;
        EXPECT_EQ(tync_list_cameras(nullptr, 0, &found, sizeof(tync_camera_info)), TYNC_ERR_NOT_STARTED);
        testing::internal::GetCapturedStderr();
        unsetenv("TYNC_SIM");
    }
};

TEST_P(FetchCameraList, AllocatesAndHandsBack)
{
    const ListCase &c = GetParam();
    setenv("TYNC_SIM", c.sim, 1);
    ASSERT_EQ(tync_startup(nullptr), TYNC_OK);

    tync_camera_info *const untouched_list = reinterpret_cast<tync_camera_info *>(0x1);
    tync_camera_info *cameras = untouched_list;
    std::uint32_t count = 0xdeadbeef;
    heap.fail_next = c.malloc_fails;
    testing::internal::CaptureStdout();
    const std::int32_t status = fetch_camera_list(&cameras, &count);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(status, c.status);
    EXPECT_LE(heap.allocations, 1);

    if (c.status != TYNC_OK) {
        EXPECT_EQ(cameras, untouched_list);
        EXPECT_EQ(count, 0xdeadbeefu);
        EXPECT_TRUE(heap.live.empty()) << "the array was not released";
    } else {
        EXPECT_EQ(count, c.count);
        ASSERT_EQ(heap.live.size(), 1u);
        EXPECT_EQ(heap.live.begin()->first, cameras);
        EXPECT_EQ(heap.live.begin()->second, c.bytes);
        for (std::uint32_t i = 0; i < count; ++i) {
            EXPECT_STREQ(cameras[i].camera_id, ("SIM-" + std::to_string(i)).c_str());
        }
        std::free(cameras);
    }
}

constexpr std::size_t kEntry = sizeof(tync_camera_info);

const ListCase kListCases[] = {
    {"OneCamera", "cameras=1", false, TYNC_OK, 1, 1 * kEntry, ""},
    {"ManyCameras", "cameras=5000", false, TYNC_OK, 5000, 5000 * kEntry, ""},
    // More found than the array holds counts as success with the first count.
    {"CamerasAdded", "cameras=2;hotplug=+3", false, TYNC_OK, 2, 2 * kEntry, ""},
    {"CamerasRemoved", "cameras=3;hotplug=-2", false, TYNC_OK, 1, 3 * kEntry, ""},
    {"AllCamerasRemoved", "cameras=2;hotplug=-2", false, TYNC_ERR_NOT_FOUND, 0, 0, ""},
    // An injected -9 fills the array as the status does: the first count is kept.
    {"MoreDataInjected", "cameras=2;fail.list_cameras.2=-9", false, TYNC_OK, 2, 2 * kEntry, ""},
    {"SecondListingFails", "cameras=2;fail.list_cameras.2=-22", false, -22, 0, 0, ""},
    {"FirstListingFails", "fail.list_cameras.1=-21", false, -21, 0, 0, ""},
    {"NoCameras", "cameras=0", false, TYNC_ERR_NOT_FOUND, 0, 0, "no cameras found\n"},
    {"OutOfMemory", "cameras=3", true, TYNC_ERR_OUT_OF_MEMORY, 0, 0, "insufficient memory available"},
};

INSTANTIATE_TEST_SUITE_P(Paths, FetchCameraList, testing::ValuesIn(kListCases),
                         [](const testing::TestParamInfo<ListCase> &info) { return std::string(info.param.name); });

} // namespace
