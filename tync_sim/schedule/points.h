// Delivery points: where a schedule (TYNC_SIM's schedule=) puts each event,
// among the points the contract allows. The simulated cameras choose one for
// each event a command raises; the layer, for each observer call a library
// that TYNC_NEXT names makes. Both draw from the same numbers, so a seed
// means the same wherever it runs.
#ifndef TYNC_SIM_SCHEDULE_POINTS_H
#define TYNC_SIM_SCHEDULE_POINTS_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace tync_sim {

// schedule=hold|eager|seed:N|points:LIST.
struct Schedule {
    enum class Kind : std::uint8_t {
        as_raised, // unset: as the library delivers
        hold,      // schedule=hold: at the shutdown, the latest point
        eager,     // schedule=eager: before the raising call returns, the earliest
        seeded,    // schedule=seed:N: each event at a point drawn from N
        listed,    // schedule=points:LIST: each event at the point the list gives it
    } kind = Kind::as_raised;
    std::uint64_t seed = 0;
    std::string points; // listed: the list, e.g. "eager,call2,shutdown"

    bool set() const { return kind != Kind::as_raised; }
    // "hold", "eager", "seed:N" or "points:LIST".
    std::string name() const;
};

// The most points a list may give.
constexpr std::size_t kMaxListedPoints = 64;

// One event's point.
struct Point {
    // at_call: at the entry of the raising thread's later_calls-th next call
    // into the library, which waits there until the observers have
    // returned (the simulated cameras). during_other: during the
    // later_calls-th call into the library, counted over every thread but
    // the raising one, that begins after the event was raised: the
    // observers are called as that call ends, and it returns once they have
    // returned (the simulated cameras; when no such call comes, at the
    // shutdown). later: once later_calls more calls into the library by any
    // thread have been answered (in front of a library that TYNC_NEXT
    // names, whose observer calls the layer holds).
    enum class Kind : std::uint8_t {
        eager,
        as_raised,
        at_call,
        during_other,
        later,
        at_shutdown
    } kind = Kind::as_raised;
    std::uint64_t later_calls = 0; // at_call, during_other and later: 1 to 3

    // How the trace and the recording say it, e.g. "after 2 more calls".
    std::string describe() const;
};

// A list's points, each eager, call1, call2, call3 (at_call, or later for
// held calls), other1, other2, other3 (during_other, or later for held
// calls) or shutdown, separated by commas: false for any other text, or more
// than kMaxListedPoints. An event past the list's end goes to the shutdown.
bool parse_points(const std::string &list, bool held_calls, std::vector<Point> *points);

// Draws the points of a session's events, in the order they are raised. A
// seed draws among points inside a call, counted in calls and never in
// time: before the raising call returns, at one of that thread's next three
// calls (at_call), during one of the other threads' next three calls
// (during_other), or at the shutdown; so that a seed is one run for a
// client whose events one thread raises (and whose other threads' calls its
// own synchronisation orders after the command). For held calls of a
// library below, both at_call and during_other are later.
class PointChooser {
public:
    // held_calls: the points are for observer calls the layer holds back
    // (later in place of at_call and during_other).
    void start(const Schedule &schedule, bool held_calls = false)
    {
        schedule_ = schedule;
        state_ = schedule.seed;
        held_calls_ = held_calls;
        listed_ = 0;
        listed_points_.clear();
        if (schedule.kind != Schedule::Kind::listed) {
            return;
        }
        // Checked when the settings were read; a list that ran out of memory
        // here leaves every event at the shutdown.
        try {
            parse_points(schedule.points, held_calls, &listed_points_);
        } catch (const std::bad_alloc &) {
            listed_points_.clear();
        }
    }
    Point next();

private:
    std::uint64_t draw();
    std::vector<Point> listed_points_; // schedule_.points
    std::size_t listed_ = 0;           // points taken from them

    Schedule schedule_;
    std::uint64_t state_ = 0;
    bool held_calls_ = false;
};

} // namespace tync_sim

#endif
