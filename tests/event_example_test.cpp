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
    std::vector<std::string> lines = test_util::read_lines(trace_path);
    std::remove(trace_path.c_str());
    ASSERT_EQ(lines.size(), 4u);
    // The trace cuts the ID so that its line stays one atomic write on a
    // pipe; what it keeps is the ID's beginning, verbatim.
    const std::string head = "open_camera \"";
    const std::string tail = "\"... 1 ptr -> -3";
    const std::string open_line = lines[1];
    ASSERT_GT(open_line.size(), head.size() + tail.size());
    EXPECT_LT(open_line.size(), 4096u);
    EXPECT_EQ(open_line.compare(0, head.size(), head), 0) << open_line.substr(0, 80);
    EXPECT_EQ(open_line.compare(open_line.size() - tail.size(), tail.size(), tail), 0);
    // No byte of this ID needs an escape.
    const std::string kept = open_line.substr(head.size(), open_line.size() - head.size() - tail.size());
    EXPECT_EQ(id.compare(0, kept.size(), kept), 0) << "the ID's beginning was changed";
    lines.erase(lines.begin() + 1);
    const std::vector<std::string> others = {"startup null -> 0", "run_command null \"AcquisitionStop\" -> -4",
                                             "shutdown"};
    EXPECT_EQ(lines, others);
}

} // namespace
