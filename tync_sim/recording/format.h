// The recording's file format, version 1: a text file of lines, the same on
// every platform (a line ends in a line feed; a carriage return before it is
// ignored). Strings are written in double quotes, escaped as the trace
// escapes them (\" \\ and \xNN for control bytes); nothing in it is an
// address.
//
//   tync-recording 1
//   call t1 startup null -> 0
//   call t1 list_cameras null 0 ptr 80 -> 0
//   found 1
//   call t1 list_cameras ptr 1 ptr 80 -> 0
//   found 1
//   entry "SIM-0" "SIM-0" "TynC Simulated Camera" "0" "SIM-IF" 1
//   call t1 open_camera "SIM-0" 1 ptr -> 0
//   handle "SIM-0"
//   call t1 register_feature_observer ["SIM-0"] "EventAcquisitionStart" ptr null -> 0
//   call t1 run_command ["SIM-0"] "AcquisitionStart" -> 0
//   observer t1#5 ["SIM-0"] "EventAcquisitionStart"
//   call t1 shutdown
//
// The first line names the format and its version. Then, in the order they
// happened:
//   call tN TEXT [-> STATUS [injected]]
//       one call into the library by the process's N-th calling thread (in
//       the order of their first call): the call as the trace writes it,
//       with a handle named by its camera's quoted ID, its status (not for a
//       shutdown), and "injected" when TYNC_SIM's fail.* answered it;
//   found N                   what the listing just recorded stored in *found;
//   entry ID NAME MODEL SERIAL INTERFACE ACCESS
//       one record it filled, in order (a null string is written null);
//   handle ID | handle null   what the open just recorded stored;
//   observer tN#K [ID] FEATURE
//       one observer call, after the call recorded just before it: the
//       observer registered by the K-th call of thread N, called for the
//       camera with that ID and that feature.
// Blank lines and lines beginning with # are ignored.
#ifndef TYNC_SIM_RECORDING_FORMAT_H
#define TYNC_SIM_RECORDING_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tync_sim {
namespace recording {

constexpr const char *kMagic = "tync-recording";
constexpr int kVersion = 1;

// A string that may be null.
struct Text {
    bool null = true;
    std::string value;
};

struct Entry {
    Text fields[5]; // camera_id, camera_name, model_name, serial_number, interface_id
    std::uint32_t access = 0;
};

struct Observer {
    unsigned thread = 0; // the registering call: K-th call of thread N
    unsigned call = 0;
    std::string camera_id;
    std::string feature;
};

struct Call {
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
    std::vector<Observer> observers_after; // the observer calls that came after this call
    std::size_t line = 0;                  // where it is in the file, from 1
};

struct File {
    std::vector<Call> calls; // in file order
    unsigned threads = 0;    // the highest N of tN
};

// Parses a recording. On a malformed one returns false with the number of
// the line that is wrong (from 1) and what is wrong with it.
bool parse(const std::string &text, File *out, std::size_t *bad_line, std::string *reason);

} // namespace recording
} // namespace tync_sim

#endif
