// run_event_example in-process, for what a command line cannot carry: a
// camera ID of 1 MiB, longer than Linux passes as one argument (128 KiB) or
// Windows as a whole command line (32,767 characters).
#include "event_example.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

TEST(RunEventExample, PassesAMebibyteCameraIdToTheLibraryVerbatim)
{
    std::string id;
    while (id.size() < (std::size_t{1} << 20)) {
        id += "%s%n%x\xff";
    }
    const std::string trace_path = test_util::temp_path("event_example_trace.txt");
    std::remove(trace_path.c_str());
    setenv("TYNC_SIM_TRACE", trace_path.c_str(), 1);
    unsetenv("TYNC_SIM");

    testing::internal::CaptureStdout();
    const int result = run_event_example(id.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("TYNC_SIM_TRACE");

    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "Could not open camera or no camera available. Error code: -3\n");
    const std::vector<std::string> lines = test_util::read_lines(trace_path);
    const std::vector<std::string> expected = {"startup null -> 0", "open_camera \"" + id + "\" 1 ptr -> -3",
                                               "run_command null \"AcquisitionStop\" -> -4", "shutdown"};
    EXPECT_TRUE(lines == expected) << "the trace differs from the expected four calls";
    std::remove(trace_path.c_str());
}

} // namespace
