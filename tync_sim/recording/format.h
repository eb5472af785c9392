// The recording's file format, version 2: a text file of lines, the same on
// every platform (a line ends in a line feed; a carriage return before it is
// ignored). Strings are written in double quotes, escaped as the trace
// escapes them (\" \\ and \xNN for control bytes) and never cut; nothing in
// it is an address. What Sorvane's default run records (the observer
// called while the shutdown waited for it; docs/simulator.md shows the same
// run, and scripts/check-docs holds the two to each other and to the lines
// below):
//
//   tync-recording 2
//   call t1 startup null -> 0
//   call t1 list_cameras null 0 ptr 80 -> 0
//   found 1
//   call t1 list_cameras ptr 1 ptr 80 -> 0
//   found 1
//   entry "SIM-0" "SIM-0" "TynC Simulated Camera" "0" "SIM-IF" 1
//   call t1 open_camera "SIM-0" 1 ptr -> 0
//   handle "SIM-0"
//   call t1 set_enum_feature ["SIM-0"] "EventSelector" "AcquisitionStart" -> 0
//   call t1 set_enum_feature ["SIM-0"] "EventNotification" "On" -> 0
//   call t1 register_feature_observer ["SIM-0"] "EventAcquisitionStart" ptr null -> 0
//   call t1 run_command ["SIM-0"] "AcquisitionStart" -> 0
//   call t1 run_command ["SIM-0"] "AcquisitionStop" -> 0
//   call t1 shutdown
//   observer t1#7 ["SIM-0"] "EventAcquisitionStart" during t1#10
//
// The first line names the format and its version. Then one line for each
// call and each observer call, in the order they began (a call that was
// still running when later ones began stands before them):
//   call tN TEXT [-> STATUS [injected]]
//       one call into the library by the N-th thread of the recording to
//       call it (in the order of their first call): the call as the trace
//       writes it, with a handle named by its camera's quoted ID, its status
//       (not for a shutdown), and "injected" when TYNC_SIM's fail.* answered
//       it. Its number K within its thread (tN#K) counts its call lines.
//   found N                   what the listing just recorded stored in *found;
//   entry ID NAME MODEL SERIAL INTERFACE ACCESS
//       one record it filled, in order (a null string is written null);
//   handle ID | handle null   what the open just recorded stored;
//   observer tR#J [ID] FEATURE [with GIVEN] [with another handle]
//            [unregistered] (during|after) tN#K [until tN#L]
//       one observer call: the observer registered by call J of thread R,
//       called for the camera with that ID and that feature, which are the
//       ones that registration names. When the library below passed
//       another feature (GIVEN, quoted, or null) or a handle its open did not
//       store, which the layer reported and replaced with the
//       registration's, the with parts say so; unregistered, when call J
//       was answered with a failure, so that the layer reported the call and
//       did not pass it on. It began
//       during call K of thread N, the latest call to have begun (the call
//       line just above it), or after that call had returned to its
//       caller; "until" says it had returned before call K returned (L = K,
//       with during: a replay makes it at the end of call K) or
//       before thread N's next call began (L = K + 1), and is left out when
//       it had not, and during a shutdown, which waits for every observer
//       call to return.
// A listing that answered 0 or -9 with somewhere to store the count has its
// found line and as many entry lines as it filled (the smaller of the count
// and the array's capacity, none without an array); an open that answered 0
// with somewhere to store the handle has its handle line; a failed call has
// neither. Blank lines and lines beginning with # are ignored.
//
// Version 1, the same without an observer call's place, is still read: its
// observer calls came after the call line above them.
#ifndef TYNC_SIM_RECORDING_FORMAT_H
#define TYNC_SIM_RECORDING_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tync_sim {
namespace recording {

constexpr const char *kMagic = "tync-recording";
constexpr int kVersion = 2;
constexpr int kOldestVersion = 1;

// A string that may be null.
struct Text {
    bool null = true;
    std::string value;
};

struct Entry {
    Text fields[5]; // camera_id, camera_name, model_name, serial_number, interface_id
    std::uint32_t access = 0;
};

struct ObserverLine {
    unsigned thread = 0; // the registering call: call J of thread R
    unsigned call = 0;
    std::string camera_id;
    std::string feature;
    // What the library passed in place of the registration's (with).
    bool other_feature = false;
    Text given_feature;
    bool other_handle = false;
    bool unregistered = false; // of a registration answered with a failure: not passed on
    // Its place: during or after call K of thread N, and whether it had
    // returned before call until_call of that thread ended (until_call = K)
    // or began (K + 1); 0 when it had not.
    unsigned at_thread = 0;
    unsigned at_call = 0;
    bool during = false;
    unsigned until_call = 0;
    std::size_t line = 0;  // where it is in the file, from 1
    std::size_t after = 0; // how many call lines stand above it
};

struct CallLine {
    unsigned thread = 0; // N of tN
    unsigned number = 0; // this call's number within its thread, from 1
    std::string text;    // as Call::str(Form::recording) writes it
    bool has_status = false;
    std::int32_t status = 0;
    bool injected = false;
    bool has_found = false;
    std::uint32_t found = 0;
    std::vector<Entry> entries;
    enum class Stored : std::uint8_t { nothing, null_handle, handle } stored = Stored::nothing;
    std::string handle_id;
    std::size_t line = 0; // where it is in the file, from 1
};

struct File {
    std::vector<CallLine> calls;         // in file order
    std::vector<ObserverLine> observers; // in file order
    unsigned threads = 0;                // the highest N of tN
};

// The arguments of a listing's or an open's recorded text that say where
// the call could store its outputs.
struct Outputs {
    bool array = false;         // a listing's array is not null
    std::uint32_t capacity = 0; // its capacity
    bool count = false;         // a listing's found is not null
    bool handle = false;        // an open's camera is not null
};
Outputs outputs_of(const std::string &text);

// Parses a recording. On a malformed one returns false with the number of
// the line that is wrong (from 1) and what is wrong with it.
bool parse(const std::string &text, File *out, std::size_t *bad_line, std::string *reason);

} // namespace recording
} // namespace tync_sim

#endif
