// Delivery points (points.h).
#include "schedule/points.h"

#include <algorithm>

namespace tync_sim {

// Turns a schedule into one delivery point per event, and puts schedules and points into words.
// PointChooser::start() copies the Schedule and, for a listed one, has parse_points fill the
// vector that next() then hands out entry by entry; a seeded one runs on draw() instead. Both the
// list position and the seed's state move on as points are taken, so the order of the calls to
// next() decides which event gets which point.
std::string Schedule::name() const
{
    switch (kind) {
    case Kind::hold:
        return "hold";
    case Kind::eager:
        return "eager";
    case Kind::seeded:
        return "seed:" + std::to_string(seed);
    case Kind::listed:
        return "points:" + points;
    case Kind::as_raised:
        break;
    }
    return std::string();
}

std::string Point::describe() const
{
    switch (kind) {
    case Kind::eager:
        return "before the command returns";
    case Kind::at_call:
        switch (later_calls) {
        case 1:
            return "at its thread's next call";
        case 2:
            return "at its thread's 2nd next call";
        case 3:
            return "at its thread's 3rd next call";
        default:
            return "at its thread's call " + std::to_string(later_calls) + " from now";
        }
    case Kind::during_other:
        switch (later_calls) {
        case 1:
            return "during another thread's next call";
        case 2:
            return "during the other threads' 2nd next call";
        case 3:
            return "during the other threads' 3rd next call";
        default:
            return "during the other threads' call " + std::to_string(later_calls) + " from now";
        }
    case Kind::later:
        return "after " + std::to_string(later_calls) + (later_calls == 1 ? " more call" : " more calls");
    case Kind::at_shutdown:
        return "at the shutdown";
    case Kind::as_raised:
        break;
    }
    return "as the command returns";
}

// On false, points keeps the entries read before the bad one, so a caller must go by the result
// and not by the vector's size.
bool parse_points(const std::string &list, bool held_calls, std::vector<Point> *points)
{
    points->clear();
    std::size_t begin = 0;
    for (;;) {
        // With no comma left, find gives npos, which min turns into the list's size. An empty
        // list, or the empty name after a trailing comma as in "eager,", matches no branch below
        // and is refused.
        const std::size_t end = std::min(list.find(',', begin), list.size());
        const std::string name = list.substr(begin, end - begin);
        Point point;
        if (name == "eager") {
            point.kind = Point::Kind::eager;
        } else if (name == "shutdown") {
            point.kind = Point::Kind::at_shutdown;
        } else if (name.size() == 5 && name.compare(0, 4, "call") == 0 && name[4] >= '1' && name[4] <= '3') {
            point.kind = held_calls ? Point::Kind::later : Point::Kind::at_call;
            point.later_calls = static_cast<std::uint64_t>(name[4] - '0');
        } else if (name.size() == 6 && name.compare(0, 5, "other") == 0 && name[5] >= '1' && name[5] <= '3') {
            point.kind = held_calls ? Point::Kind::later : Point::Kind::during_other;
            point.later_calls = static_cast<std::uint64_t>(name[5] - '0');
        } else {
            return false;
        }
        // Tested before the push, so 64 entries pass and a valid 65th fails the whole list.
        if (points->size() == kMaxListedPoints) {
            return false;
        }
        points->push_back(point);
        if (end == list.size()) {
            return true;
        }
        begin = end + 1;
    }
}

// splitmix64: the same numbers from the same seed on every machine.
std::uint64_t PointChooser::draw()
{
    // The sum wraps modulo 2^64, as unsigned arithmetic does; only this addition changes the
    // state, the mixing below works on a copy.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

Point PointChooser::next()
{
    Point point;
    switch (schedule_.kind) {
    case Schedule::Kind::as_raised:
        break;
    case Schedule::Kind::hold:
        point.kind = Point::Kind::at_shutdown;
        break;
    case Schedule::Kind::eager:
        point.kind = Point::Kind::eager;
        break;
    case Schedule::Kind::listed:
        // Stands when the list has run out; otherwise the whole point is overwritten by the next
        // entry.
        point.kind = Point::Kind::at_shutdown;
        if (listed_ < listed_points_.size()) {
            point = listed_points_[listed_++];
        }
        break;
    case Schedule::Kind::seeded:
        // Eager and shutdown use up one number, a call point two, so an extra draw in any case
        // would shift every later point of the same seed.
        switch (draw() % 3) {
        case 0:
            point.kind = Point::Kind::eager;
            break;
        case 1: {
            // One draw gives both the call's number and whose call it is:
            // a seed's eager and shutdown points, and the numbers of its
            // calls, stay the same whichever thread's calls they are.
            const std::uint64_t call = draw();
            // The remainder gives the number and the quotient's parity the thread: a draw of 10
            // gives 1 + 1 = 2, and 10 / 3 = 3 is odd, so during_other.
            point.later_calls = 1 + call % 3;
            point.kind = held_calls_           ? Point::Kind::later
                         : (call / 3) % 2 == 0 ? Point::Kind::at_call
                                               : Point::Kind::during_other;
            break;
        }
        default:
            point.kind = Point::Kind::at_shutdown;
            break;
        }
        break;
    }
    return point;
}

} // namespace tync_sim
