// Fuzz target: the input bytes choose a scenario for the simulated library
// (which calls fail and with what code, how many cameras, hot-plugging
// between the listings, an open without a handle, dropped events, and the
// camera ID), run_event_example runs against it in-process, and the result
// is checked against an oracle written here from the scenario alone:
//   - the printed output and the return value are exactly what it says;
//   - one shutdown after a successful startup, none after a failed one;
//   - at most two listing calls;
//   - AcquisitionStop exactly once after a successful startup, with the
//     handle the open left;
//   - the camera ID reaches the library verbatim;
//   - the library's misuse checks never fire: the trace has no misuse line
//     but the TYNC-LIB-NO-HANDLE report of each open without a handle, and
//     the TYNC-LIB-LOST-EVENT report of a dropped event, which are the
//     simulated library's faults.
// The list array's release on every path is checked by LeakSanitizer.
//
// With TYNC_NEXT naming a copy of the simulated library, the same runs go
// through the layer in front of it: the scenario then keeps to what the
// layer can do in front of another library (injected failures, the one
// camera the copy has), and the oracle is unchanged.
#include "event_example.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// ---- The scenario -------------------------------------------------------------

enum Step { startup, list1, list2, open, selector, notification, observer, acquire, stop, step_count };

struct Scenario {
    bool fails[step_count] = {};
    bool more_data_second = false; // the second listing fails with -9
    bool no_handle = false;
    bool drop_events = false;
    std::uint32_t cameras = 1;
    int hotplug = 0;
    int code_base = 0;
    enum { empty_id, null_id, camera_id, raw_id } id_mode = empty_id;
    std::string id;

    std::int32_t code(Step step) const { return code_base * 16 - static_cast<int>(step) - 1; }
};

class Bytes {
public:
    Bytes(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::string rest() { return pos_ < size_ ? std::string(data_ + pos_, data_ + size_) : std::string(); }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// True when the library is a layer in front of the one TYNC_NEXT names.
bool layered()
{
    static const bool set = [] {
        const char *next = std::getenv("TYNC_NEXT"); // NOLINT(concurrency-mt-unsafe): read once
        return next != nullptr && next[0] != '\0';
    }();
    return set;
}

Scenario decode(const std::uint8_t *data, std::size_t size)
{
    Bytes in(data, size);
    Scenario s;
    const unsigned flags = in.next() | (in.next() << 8);
    for (int step = 0; step < step_count; ++step) {
        s.fails[step] = (flags >> step) & 1;
    }
    s.more_data_second = (flags >> 9) & 1;
    s.no_handle = (flags >> 10) & 1;
    s.drop_events = (flags >> 11) & 1;
    s.cameras = in.next() % 6;
    s.hotplug = static_cast<std::int8_t>(in.next()) % 4;
    s.code_base = static_cast<std::int16_t>(in.next() | (in.next() << 8));
    const std::uint8_t mode = in.next();
    s.id_mode = static_cast<decltype(s.id_mode)>(mode % 4);
    if (s.id_mode == Scenario::camera_id) {
        s.id = "SIM-" + std::to_string(in.next() % 8);
    } else if (s.id_mode == Scenario::raw_id) {
        s.id = in.rest();
        s.id = s.id.substr(0, s.id.find('\0')); // a C string ends at its first zero
    }
    if (layered()) {
        // The keys that describe the simulated cameras are refused in front
        // of another library.
        s.cameras = 1;
        s.hotplug = 0;
        s.no_handle = false;
        s.drop_events = false;
    }
    return s;
}

std::string tync_sim_value(const Scenario &s)
{
    static const char *const kFailKeys[step_count] = {"fail.startup",
                                                      "fail.list_cameras.1",
                                                      "fail.list_cameras.2",
                                                      "fail.open_camera",
                                                      "fail.set_enum_feature.EventSelector",
                                                      "fail.set_enum_feature.EventNotification",
                                                      "fail.register_feature_observer.EventAcquisitionStart",
                                                      "fail.run_command.AcquisitionStart",
                                                      "fail.run_command.AcquisitionStop"};
    std::string value = layered() ? std::string() : "cameras=" + std::to_string(s.cameras);
    if (s.hotplug != 0) {
        value += std::string(";hotplug=") + (s.hotplug > 0 ? "+" : "-") + std::to_string(std::abs(s.hotplug));
    }
    for (int step = 0; step < step_count; ++step) {
        if (s.fails[step]) {
            value += ";" + std::string(kFailKeys[step]) + "=" + std::to_string(s.code(static_cast<Step>(step)));
        }
    }
    if (s.more_data_second && !s.fails[list2]) {
        value += ";fail.list_cameras.2=-9";
    }
    value += s.no_handle ? ";open.no_handle=1" : "";
    value += s.drop_events ? ";events=drop" : "";
    return value;
}

// ---- The oracle ---------------------------------------------------------------

struct Expected {
    std::string out;
    int result = 0;
    bool started = false;
    int listings = 0;
    std::string stop_handle = "null"; // as the trace writes it
    int handleless_opens = 0;         // opens answered 0 without a handle: the library's fault, reported
    int lost_events = 0;              // events dropped with an observer registered: reported at the shutdown
};

std::string line(const char *text, std::int32_t code)
{
    return text + std::to_string(code) + "\n";
}

// A simulated camera's ID is SIM-<n>, n written without leading zeros.
bool names_camera(const std::string &id, std::uint32_t cameras)
{
    if (id.compare(0, 4, "SIM-") != 0 || id.size() == 4 || id.size() > 14 || (id[4] == '0' && id.size() > 5)) {
        return false;
    }
    std::uint64_t n = 0;
    for (std::size_t i = 4; i < id.size(); ++i) {
        if (id[i] < '0' || id[i] > '9') {
            return false;
        }
        n = n * 10 + static_cast<std::uint64_t>(id[i] - '0');
    }
    return n < cameras;
}

Expected oracle(const Scenario &s)
{
    Expected e;
    if (s.fails[startup]) {
        e.out = line("Could not start Tyn system. Error code: ", s.code(startup));
        e.result = 1;
        return e;
    }
    e.started = true;

    std::int32_t status = 0;
    bool opened = false;
    auto open_camera = [&](const std::string &id) {
        if (s.fails[open]) {
            status = s.code(open);
        } else if (s.no_handle) {
            status = 0;
            ++e.handleless_opens;
        } else if (names_camera(id, s.cameras)) {
            opened = true;
            e.stop_handle = "[" + id + "]";
        } else {
            status = -3;
        }
    };

    if ((s.id_mode == Scenario::camera_id || s.id_mode == Scenario::raw_id) && !s.id.empty()) {
        open_camera(s.id);
    } else {
        e.listings = 1;
        bool listed = false;
        if (s.fails[list1]) {
            status = s.code(list1);
        } else if (s.cameras == 0) {
            e.out += "no cameras found\n";
            status = -3;
        } else {
            e.listings = 2;
            const int after = std::max(0, static_cast<int>(s.cameras) + s.hotplug);
            // An injected -9 lists as the status does: the array filled and
            // more cameras found than it holds (or, when fewer are left than
            // it holds, the listing's own answer).
            if (s.fails[list2] && s.code(list2) != -9) {
                status = s.code(list2);
            } else if (after == 0) {
                status = -3;
            } else {
                listed = true; // growth (-9, real or injected) and shrinking alike
            }
        }
        if (listed) {
            open_camera("SIM-0");
        } else {
            e.out += line("Error! Could not get a list of cameras or no cameras detected. Error code: ", status);
        }
    }

    if (status != 0 || !opened) {
        e.out += line("Could not open camera or no camera available. Error code: ", status);
    } else {
        e.out += "Activating notifications for 'AcquisitionStart' events.\n";
        if (s.fails[selector]) {
            status = s.code(selector);
        } else if (s.fails[notification]) {
            status = s.code(notification);
        }
        if (status == 0) {
            e.out += "Registering observer for 'EventAcquisitionStart' feature.\n";
            if (s.fails[observer]) {
                status = s.code(observer);
                e.out += line("Could not register observer. Error code: ", status);
            }
        }
        if (status == 0) {
            e.out += "Starting acquisition to trigger event...\n";
            if (s.fails[acquire]) {
                status = s.code(acquire);
            } else if (!s.drop_events) {
                e.out += "\nEvent EventAcquisitionStart has occured.\n";
            } else {
                e.lost_events = 1;
            }
        }
    }
    e.result = (status != 0 || !opened) ? 1 : 0;
    return e;
}

// How the trace quotes a string: written again here on purpose, since the
// oracle must share no code with what it checks.
std::string quoted(const std::string &text)
{
    std::string q = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            q += escaped;
        } else {
            q += static_cast<char>(c);
        }
    }
    return q + "\"";
}

// ---- Running and checking -----------------------------------------------------

struct Harness {
    std::string trace_path;
    int capture_fd;

    Harness()
    {
        const char *dir = std::getenv("TMPDIR");
        const std::string base =
            std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/sorvane-fuzz-" + std::to_string(getpid());
        trace_path = base + "-trace.txt";
        capture_fd = fileno(std::tmpfile());
        setenv("TYNC_SIM_TRACE", trace_path.c_str(), 1);
    }
};

[[noreturn]] void fail(const char *what, const Scenario &s, const std::string &got, const std::string &want)
{
    std::fprintf(stderr, "\n*** %s\nTYNC_SIM=%s\nid mode %d, id %s\n--- got:\n%s\n--- expected:\n%s\n", what,
                 tync_sim_value(s).c_str(), static_cast<int>(s.id_mode), quoted(s.id).c_str(), got.c_str(),
                 want.c_str());
    std::abort();
}

int count_prefix(const std::vector<std::string> &lines, const std::string &prefix)
{
    int n = 0;
    for (const std::string &l : lines) {
        n += l.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Harness harness;
    const Scenario s = decode(data, size);
    setenv("TYNC_SIM", tync_sim_value(s).c_str(), 1);
    std::remove(harness.trace_path.c_str());

    // Run with standard output going to a file of ours.
    std::fflush(stdout);
    const int saved_stdout = dup(STDOUT_FILENO);
    if (ftruncate(harness.capture_fd, 0) != 0 || lseek(harness.capture_fd, 0, SEEK_SET) != 0) {
        std::abort();
    }
    dup2(harness.capture_fd, STDOUT_FILENO);
    const char *id = s.id_mode == Scenario::null_id ? nullptr : s.id.c_str();
    const int result = run_event_example(id);
    std::fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);

    std::string out;
    lseek(harness.capture_fd, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = read(harness.capture_fd, buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    std::vector<std::string> trace;
    std::ifstream file(harness.trace_path, std::ios::binary);
    for (std::string l; std::getline(file, l);) {
        trace.push_back(l);
    }

    const Expected e = oracle(s);
    if (out != e.out) {
        fail("printed output differs", s, out, e.out);
    }
    if (result != e.result) {
        fail("return value differs", s, std::to_string(result), std::to_string(e.result));
    }
    const int shutdowns = count_prefix(trace, "shutdown");
    if (count_prefix(trace, "startup ") != 1 || shutdowns != (e.started ? 1 : 0)) {
        fail("startup/shutdown pairing", s, std::to_string(shutdowns), e.started ? "1" : "0");
    }
    // The only reports a run may have are of the library's own faults that
    // the scenario simulates: an open that stores no handle, and a dropped
    // event.
    const int no_handle = count_prefix(trace, "misuse TYNC-LIB-NO-HANDLE ");
    const int lost = count_prefix(trace, "misuse TYNC-LIB-LOST-EVENT ");
    if (count_prefix(trace, "misuse ") != no_handle + lost || no_handle != e.handleless_opens ||
        lost != e.lost_events) {
        std::string lines;
        for (const std::string &l : trace) {
            lines += l + "\n";
        }
        fail("the library reported misuse", s, lines,
             std::to_string(e.handleless_opens) + " TYNC-LIB-NO-HANDLE line(s), " + std::to_string(e.lost_events) +
                 " TYNC-LIB-LOST-EVENT line(s), and no other misuse line");
    }
    const int listings = count_prefix(trace, "list_cameras ");
    if (listings > 2 || listings != e.listings) {
        fail("listing calls", s, std::to_string(listings), std::to_string(e.listings));
    }
    const std::string stop = "run_command " + e.stop_handle + " \"AcquisitionStop\" -> ";
    int matching_stops = 0;
    int all_stops = 0;
    for (const std::string &l : trace) {
        all_stops += l.find("\"AcquisitionStop\" -> ") != std::string::npos ? 1 : 0;
        matching_stops += l.compare(0, stop.size(), stop) == 0 ? 1 : 0;
    }
    if (all_stops != (e.started ? 1 : 0) || matching_stops != all_stops) {
        fail("AcquisitionStop with the handle the open left", s,
             std::to_string(matching_stops) + "/" + std::to_string(all_stops), stop);
    }
    if (e.started && (s.id_mode == Scenario::camera_id || s.id_mode == Scenario::raw_id) && !s.id.empty()) {
        const std::string opened = "open_camera " + quoted(s.id) + " 1 ptr -> ";
        if (count_prefix(trace, opened) != 1) {
            fail("the ID did not reach the library verbatim", s, trace.size() > 1 ? trace[1] : "", opened);
        }
    }
    return 0;
}
