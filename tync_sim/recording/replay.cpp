// Replaying a recording (replay.h).
#include "recording/replay.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "cameras/event_thread.h"
#include "output/output_file.h"
#include "schedule/unseen_wait.h"

namespace tync_sim {
namespace replay {

// A recorded observer call as this replay makes it.
struct PlayedObserver {
    enum class Stage : std::uint8_t { waiting, posted, begun, returned };
    const recording::ObserverLine *recorded = nullptr;
    Stage stage = Stage::waiting;
    bool due = false;     // its place has been reached; it waits for its registration
    unsigned session = 0; // the recording's session it was made in, from 1
    tync_observer function = nullptr;
    void *context = nullptr;
    PreparedDelivery delivery;      // made when the recording is loaded, so that making the call cannot fail
    Replay::State *owner = nullptr; // the replay that makes it
};

// A thread of this run: the recorded threads it may be playing (their
// indexes, every one with the same calls and answers so far), and its calls.
struct Player {
    std::vector<unsigned> candidates;
    unsigned began = 0; // calls matched
    const recording::CallLine *current = nullptr;
    std::string text; // the call being matched, in a buffer made once
};

using CallKey = std::pair<unsigned, unsigned>; // tN#K: thread and call, from 1

struct Replay::State {
    std::mutex mutex;
    std::condition_variable changed;       // an observer call began or returned, or the replay ended
    std::string path;                      // the recording loaded
    std::list<recording::File> files;      // every recording loaded: their strings stay valid
    const recording::File *file = nullptr; // the one being replayed
    std::vector<std::vector<const recording::CallLine *>> by_thread; // per recorded thread, in order
    std::vector<PlayedObserver> observers;                           // the file's, in file order
    std::map<CallKey, std::vector<std::size_t>> placed;              // observers by the call they came during or after
    std::set<CallKey> bound;    // the calls that tie observer calls to one recorded thread: registrations, places
    std::deque<Player> players; // this load's threads, in the order they came
    unsigned generation = 0;    // counts loads, so that a thread's place in an earlier one is void
    bool diverged = false;
    bool starved = false; // ended for want of memory
    bool running = false;
    unsigned sessions_recorded = 0;
    unsigned sessions_ended = 0;
    const recording::CallLine *last_shutdown = nullptr; // the shutdown matched last
    std::map<std::string, int> cameras;        // a handle is the address of its camera's node here, kept for the load
    std::map<CallKey, Observer> registrations; // by the registering call
    EventThread events;
};

namespace {

using State = Replay::State;

// The player this thread is in the replay it called last (per thread by
// nature: which of the recording's threads it plays).
struct ThisThread {
    const State *replay = nullptr;
    unsigned generation = 0;
    std::size_t player = 0; // index in players, from 1; 0: none yet
};
thread_local ThisThread me;

Player *find_player(State &s)
{
    return me.replay == &s && me.generation == s.generation && me.player != 0 ? &s.players[me.player - 1] : nullptr;
}

Player &this_player(State &s)
{
    if (Player *found = find_player(s)) {
        return *found;
    }
    Player player;
    player.text.reserve(512);
    for (unsigned t = 0; t < s.by_thread.size(); ++t) {
        player.candidates.push_back(t);
    }
    s.players.push_back(std::move(player));
    me.replay = &s;
    me.generation = s.generation;
    me.player = s.players.size();
    return s.players.back();
}

tync_handle handle_of(State &s, const std::string &camera_id)
{
    return static_cast<tync_handle>(static_cast<void *>(&s.cameras[camera_id]));
}

// A handle that no open stores, for an observer call recorded with another
// handle than its camera's.
tync_handle never_stored()
{
    static int never_opened = 0;
    return static_cast<tync_handle>(static_cast<void *>(&never_opened));
}

// A recorded line for a message, cut to a length a line of standard error
// can hold.
std::string cut(const std::string &text)
{
    constexpr std::size_t kMax = 1024;
    if (text.size() <= kMax) {
        return text;
    }
    std::size_t end = kMax;
    const std::size_t escape = text.rfind('\\', end);
    if (escape != std::string::npos && end - escape < 4) {
        end = escape; // not in the middle of an escape
    }
    return text.substr(0, end) + "...";
}

std::string describe(const recording::CallLine *call)
{
    if (call == nullptr) {
        return "no more calls";
    }
    std::string text = cut(call->text);
    if (call->has_status) {
        text += " -> " + std::to_string(call->status);
    }
    return text + " (line " + std::to_string(call->line) + ")";
}

std::string describe(const recording::ObserverLine &observer)
{
    return "observer t" + std::to_string(observer.thread) + "#" + std::to_string(observer.call) + " on " +
           cut(observer.feature) + " (line " + std::to_string(observer.line) + ")";
}

bool same_answer(const recording::CallLine &a, const recording::CallLine &b)
{
    if (a.status != b.status || a.injected != b.injected || a.has_found != b.has_found || a.found != b.found ||
        a.stored != b.stored || a.handle_id != b.handle_id || a.entries.size() != b.entries.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        if (a.entries[i].access != b.entries[i].access) {
            return false;
        }
        for (std::size_t f = 0; f < 5; ++f) {
            if (a.entries[i].fields[f].null != b.entries[i].fields[f].null ||
                a.entries[i].fields[f].value != b.entries[i].fields[f].value) {
                return false;
            }
        }
    }
    return true;
}

// Whether every thread of this run that has begun can play a recorded thread
// of its own among its candidates (a matching, by augmenting paths).
bool assignable(const State &s)
{
    std::vector<int> played_by(s.by_thread.size(), -1);
    std::vector<bool> seen;
    struct Search {
        const State &s;
        std::vector<int> &played_by;
        std::vector<bool> &seen;
        bool operator()(std::size_t player)
        {
            for (const unsigned t : s.players[player].candidates) {
                if (seen[t]) {
                    continue;
                }
                seen[t] = true;
                if (played_by[t] < 0 || (*this)(static_cast<std::size_t>(played_by[t]))) {
                    played_by[t] = static_cast<int>(player);
                    return true;
                }
            }
            return false;
        }
    } search{s, played_by, seen};
    for (std::size_t p = 0; p < s.players.size(); ++p) {
        if (s.players[p].began == 0) {
            continue;
        }
        seen.assign(s.by_thread.size(), false);
        if (!search(p)) {
            return false;
        }
    }
    return true;
}

// Whether the call a thread has just matched, in any of the recorded threads
// it may be playing, is one that observer calls name: a registration, or
// the place of one. There the thread must play one recorded thread, so that
// each observer call goes to the registration it was recorded for, and is
// made where that thread of the recording saw it.
bool bound_here(const State &s, const Player &player)
{
    if (player.candidates.size() < 2) {
        return false;
    }
    for (const unsigned t : player.candidates) {
        if (s.bound.count({t + 1, player.began}) != 0) {
            return true;
        }
    }
    return false;
}

// Settles a thread on one of the recorded threads it may be playing: the
// first that leaves every other thread of this run one of its own. Its calls
// so far are the same as each candidate's, answered the same way, so the
// choice changes nothing it has seen. There is always one: the candidates
// together leave the others theirs.
void choose_one(State &s, Player *player)
{
    const std::vector<unsigned> candidates = player->candidates;
    for (const unsigned t : candidates) {
        player->candidates.assign(1, t);
        if (assignable(s)) {
            player->current = s.by_thread[t][player->began - 1];
            return;
        }
    }
    player->candidates = candidates;
}

void end_replay(State &s)
{
    s.diverged = true;
    s.changed.notify_all();
}

void make_observer_call(tync_handle camera, const char *feature, void *context)
{
    auto *observer = static_cast<PlayedObserver *>(context);
    State &s = *observer->owner;
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        observer->stage = PlayedObserver::Stage::begun;
        s.changed.notify_all();
    }
    observer->function(camera, feature, observer->context);
    const std::lock_guard<std::mutex> lock(s.mutex);
    observer->stage = PlayedObserver::Stage::returned;
    s.changed.notify_all();
}

// Makes the observer call whose place has been reached, once its
// registration has been made.
void post(State &s, PlayedObserver &observer) noexcept
{
    observer.due = true;
    const recording::ObserverLine &recorded = *observer.recorded;
    const auto registered = s.registrations.find({recorded.thread, recorded.call});
    if (!s.running || registered == s.registrations.end() || observer.delivery.empty()) {
        return;
    }
    observer.function = registered->second.function;
    observer.context = registered->second.context;
    observer.stage = PlayedObserver::Stage::posted;
    s.events.post(&observer.delivery);
}

// The observer calls placed during (or after) call K of the recorded threads
// this thread may be playing.
template <typename Each> void each_placed(State &s, const Player &player, unsigned call, Each each)
{
    for (const unsigned t : player.candidates) {
        const auto found = s.placed.find({t + 1, call});
        if (found == s.placed.end()) {
            continue;
        }
        for (const std::size_t index : found->second) {
            each(s.observers[index]);
        }
    }
}

// Posts the observer calls placed during call K (during) or after it, in
// their order. One that returned within call K is posted only at the call's
// end (at_end), once the call has done all it does before it returns, and
// so is every one placed after it: the earliest point of a schedule lets
// the observers go there, and a call that posted them at its beginning
// would order them before what it does inside the library (its lines, its
// locks), which the run did not.
void post_placed(State &s, const Player &player, unsigned call, bool during, bool at_end = false)
{
    bool held = false;
    each_placed(s, player, call, [&](PlayedObserver &observer) {
        if (observer.recorded->during != during) {
            return;
        }
        held = held || (!at_end && during && observer.recorded->until_call == call);
        if (!held && observer.stage == PlayedObserver::Stage::waiting && !observer.due) {
            post(s, observer);
        }
    });
}

// Waits until every observer call placed at call K of this thread's recorded
// thread that stands made has begun, or returned where until names call
// `returned_by`.
void wait_for_placed(State &s, std::unique_lock<std::mutex> *lock, unsigned call, unsigned returned_by, bool during)
{
    s.changed.wait(*lock, [&] {
        const Player *player = find_player(s);
        if (s.diverged || !s.running || player == nullptr) {
            return true;
        }
        bool ready = true;
        each_placed(s, *player, call, [&](const PlayedObserver &observer) {
            if ((during && !observer.recorded->during) || observer.stage == PlayedObserver::Stage::waiting) {
                return; // not made: nothing to wait for
            }
            const bool until = observer.recorded->until_call == returned_by;
            ready = ready && observer.stage >= (until ? PlayedObserver::Stage::returned : PlayedObserver::Stage::begun);
        });
        return ready;
    });
}

// A call matched: the observer calls placed during it may be made.
Match played(State &s, const Player &player)
{
    if (player.current->text == "shutdown") {
        s.last_shutdown = player.current;
    }
    post_placed(s, player, player.began, true);
    return Match::same;
}

} // namespace

Replay::Replay() : state_(std::make_unique<State>()) {}

Replay::~Replay() = default;

bool Replay::load(const std::string &path, std::string *problem)
{
    State &s = *state_;
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (s.file != nullptr && path == s.path) {
        loaded_.store(true);
        return true;
    }
    std::string text;
    if (!read_regular_file(path, kMaxRecordingBytes, &text, problem)) {
        return false;
    }
    recording::File file;
    std::size_t line = 0;
    std::string reason;
    if (!recording::parse(text, &file, &line, &reason)) {
        *problem = "line " + std::to_string(line) + ": " + reason;
        return false;
    }
    // No session runs while a startup loads a recording: nothing refers to
    // the one played before.
    s.files.clear();
    s.files.push_back(std::move(file));
    s.file = &s.files.back();
    s.path = path;
    s.by_thread.assign(s.file->threads, {});
    // The session of each call line: the successful startups at or above it.
    std::vector<unsigned> session_of;
    session_of.reserve(s.file->calls.size());
    s.sessions_recorded = 0;
    for (const recording::CallLine &call : s.file->calls) {
        s.by_thread[call.thread - 1].push_back(&call);
        s.sessions_recorded += call.text == "startup null" && call.status == 0 && !call.injected ? 1 : 0;
        session_of.push_back(s.sessions_recorded);
    }
    s.observers = std::vector<PlayedObserver>(s.file->observers.size());
    s.placed.clear();
    s.bound.clear();
    s.cameras.clear();
    for (std::size_t i = 0; i < s.file->observers.size(); ++i) {
        const recording::ObserverLine &observer = s.file->observers[i];
        PlayedObserver &played = s.observers[i];
        played.recorded = &observer;
        played.owner = &s;
        played.session = session_of[observer.after - 1]; // the call line above it
        s.bound.insert({observer.thread, observer.call});
        s.bound.insert({observer.at_thread, observer.at_call});
        // What the library passed, when the run's was not the registration's:
        // checked again, as the run's call was.
        const char *feature = observer.feature.c_str();
        if (observer.other_feature) {
            feature = observer.given_feature.null ? nullptr : observer.given_feature.value.c_str();
        }
        played.delivery.push_back(Delivery{observer.other_handle ? never_stored() : handle_of(s, observer.camera_id),
                                           feature,
                                           {Observer{make_observer_call, &played}},
                                           {},
                                           true});
        s.placed[{observer.at_thread, observer.at_call}].push_back(i);
    }
    s.players.clear();
    ++s.generation;
    s.diverged = false;
    s.starved = false;
    s.sessions_ended = 0;
    s.last_shutdown = nullptr;
    loaded_.store(true);
    return true;
}

Match Replay::match(const Call &made, std::string *recorded)
{
    State &s = *state_;
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (s.diverged) {
        if (Player *player = find_player(s)) {
            player->current = nullptr;
        }
        return Match::after_divergence;
    }
    Player &me_playing = this_player(s);
    me_playing.current = nullptr;
    made.write(&me_playing.text, Call::Form::recording);
    const std::string &call = me_playing.text;
    const unsigned k = me_playing.began;
    // A thread that plays one recorded thread already: nothing to choose, and
    // nothing to allocate.
    if (me_playing.candidates.size() == 1) {
        const unsigned t = me_playing.candidates.front();
        const recording::CallLine *expected = k < s.by_thread[t].size() ? s.by_thread[t][k] : nullptr;
        if (expected == nullptr || expected->text != call) {
            end_replay(s);
            *recorded = "it holds " + describe(expected) + " for this thread here";
            return Match::diverged;
        }
        me_playing.began = k + 1;
        me_playing.current = expected;
        return played(s, me_playing);
    }
    std::vector<unsigned> fits;
    for (const unsigned t : me_playing.candidates) {
        if (k < s.by_thread[t].size() && s.by_thread[t][k]->text == call) {
            fits.push_back(t);
        }
    }
    if (fits.empty()) {
        end_replay(s);
        *recorded = k == 0 ? "no thread of it begins with this call"
                           : "it holds " +
                                 describe(k < s.by_thread[me_playing.candidates.front()].size()
                                              ? s.by_thread[me_playing.candidates.front()][k]
                                              : nullptr) +
                                 " for this thread here";
        return Match::diverged;
    }
    const std::vector<unsigned> before = me_playing.candidates;
    const unsigned began = me_playing.began;
    for (const unsigned chosen : fits) {
        me_playing.candidates.clear();
        for (const unsigned t : fits) {
            if (same_answer(*s.by_thread[t][k], *s.by_thread[chosen][k])) {
                me_playing.candidates.push_back(t);
            }
        }
        me_playing.began = k + 1;
        if (assignable(s)) {
            me_playing.current = s.by_thread[chosen][k];
            break;
        }
    }
    if (me_playing.current == nullptr) {
        me_playing.candidates = before;
        me_playing.began = began;
        end_replay(s);
        *recorded = "it holds " + describe(s.by_thread[fits.front()][k]) +
                    " here only for threads that other threads of this run already play";
        return Match::diverged;
    }
    if (bound_here(s, me_playing)) {
        choose_one(s, &me_playing);
    }
    return played(s, me_playing);
}

void Replay::starve() noexcept
{
    State &s = *state_;
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.starved = true;
    end_replay(s);
}

const recording::CallLine *Replay::current()
{
    State &s = *state_;
    const std::lock_guard<std::mutex> lock(s.mutex);
    const Player *player = find_player(s);
    return player == nullptr ? nullptr : player->current;
}

bool Replay::answered(std::int32_t status, std::string *recorded)
{
    State &s = *state_;
    const std::lock_guard<std::mutex> lock(s.mutex);
    const Player *player = find_player(s);
    const recording::CallLine *call = player == nullptr ? nullptr : player->current;
    if (call == nullptr || s.diverged || !call->has_status || call->status == status) {
        return true;
    }
    if (status == TYNC_ERR_OUT_OF_MEMORY) {
        s.starved = true; // the library ran out of memory: the replay ends, blaming nobody
        end_replay(s);
        return true;
    }
    end_replay(s);
    *recorded = "it holds " + describe(call) + " for this call";
    return false;
}

bool Replay::before_call() noexcept
{
    if (!active() || EventThread::is_current()) {
        return false; // an observer's own calls never wait for observer calls
    }
    [[maybe_unused]] const UnseenWait unseen;
    State &s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    const Player *player = find_player(s);
    if (player != nullptr && player->began > 0) {
        const unsigned call = player->began;
        wait_for_placed(s, &lock, call, call + 1, false);
    }
    return false;
}

bool Replay::after_call() noexcept
{
    if (!active() || EventThread::is_current()) {
        return false;
    }
    [[maybe_unused]] const UnseenWait unseen;
    State &s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    const Player *player = find_player(s);
    if (player != nullptr && player->began > 0) {
        const unsigned call = player->began;
        post_placed(s, *player, call, true, true);
        wait_for_placed(s, &lock, call, call, true);
    }
    return false;
}

void Replay::failed_inside() noexcept
{
    if (active()) {
        starve();
    }
}

bool Replay::delivered_all(std::string *first)
{
    State &s = *state_;
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (s.file == nullptr) {
        return true;
    }
    if (s.diverged || s.starved) {
        return false;
    }
    bool all = true;
    for (const PlayedObserver &observer : s.observers) {
        if (observer.session != s.sessions_ended || observer.stage == PlayedObserver::Stage::returned) {
            continue;
        }
        all = false;
        if (observer.due) {
            *first = describe(*observer.recorded);
            end_replay(s);
            break;
        }
    }
    return all;
}

bool Replay::unplayed(bool at_exit, std::string *first, std::size_t *remaining)
{
    State &s = *state_;
    const std::lock_guard<std::mutex> lock(s.mutex);
    // At the exit, only a replay that played a session through: one whose
    // startup failed has said so to the program already.
    if (s.file == nullptr || s.diverged || s.starved || s.sessions_ended == 0 ||
        (!at_exit && s.sessions_ended < s.sessions_recorded)) {
        return false;
    }
    // How far each recorded thread was played: by the thread of this run
    // that played the most of it (candidates share what they played).
    std::vector<unsigned> played(s.by_thread.size(), 0);
    for (const Player &player : s.players) {
        for (const unsigned t : player.candidates) {
            played[t] = std::max(played[t], player.began);
        }
    }
    // Calls standing after the last shutdown matched may yet come, but for
    // at the exit.
    const std::size_t end = at_exit || s.last_shutdown == nullptr
                                ? s.file->calls.size()
                                : static_cast<std::size_t>(s.last_shutdown - &s.file->calls[0]);
    std::size_t first_line = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const recording::CallLine &call = s.file->calls[i];
        if (call.number > played[call.thread - 1]) {
            ++count;
            if (first_line == 0) {
                first_line = call.line;
                *first = describe(&call);
            }
        }
    }
    for (const PlayedObserver &observer : s.observers) {
        if (observer.stage == PlayedObserver::Stage::returned) {
            continue;
        }
        ++count;
        const recording::ObserverLine &recorded = *observer.recorded;
        if (first_line == 0 || recorded.line < first_line) {
            first_line = recorded.line;
            *first = describe(recorded);
        }
    }
    *remaining = count;
    if (count > 0) {
        end_replay(s);
    }
    return count > 0;
}

std::int32_t Replay::startup(void *)
{
    State &s = *state_;
    const std::lock_guard<std::mutex> lock(s.mutex);
    const Player *player = find_player(s);
    const recording::CallLine *call = player == nullptr ? nullptr : player->current;
    if (call == nullptr) {
        return TYNC_ERR_INTERNAL;
    }
    if (call->status == TYNC_OK) {
        try {
            s.events.start();
        } catch (const std::system_error &) {
            s.starved = true; // out of threads or memory: the replay ends, blaming nobody
            end_replay(s);
            return TYNC_ERR_INTERNAL;
        }
        s.running = true;
    }
    return call->status;
}

void Replay::shutdown()
{
    State &s = *state_;
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.running) {
            return;
        }
        // Observer calls whose place has been reached and whose registration
        // is made go out before the shutdown returns.
        for (PlayedObserver &observer : s.observers) {
            if (observer.due && observer.stage == PlayedObserver::Stage::waiting) {
                post(s, observer);
            }
        }
    }
    s.events.stop(stop_watch_); // delivers what is queued; its observers may call in
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.running = false;
    ++s.sessions_ended;
    s.registrations.clear();
    s.changed.notify_all();
}

std::int32_t Replay::list_cameras(tync_camera_info *cameras, std::uint32_t capacity, std::uint32_t *found,
                                  std::uint32_t)
{
    const recording::CallLine *call = current();
    if (call == nullptr) {
        return TYNC_ERR_INTERNAL;
    }
    if (call->has_found && found != nullptr) {
        *found = call->found;
    }
    // The recording was checked when read: it holds every record the
    // listing filled, and the capacity is the recorded call's.
    for (std::uint32_t i = 0; cameras != nullptr && i < capacity && i < call->entries.size(); ++i) {
        const recording::Entry &entry = call->entries[i];
        tync_camera_info info = {};
        const char **fields[] = {&info.camera_id, &info.camera_name, &info.model_name, &info.serial_number,
                                 &info.interface_id};
        for (std::size_t f = 0; f < 5; ++f) {
            *fields[f] = entry.fields[f].null ? nullptr : entry.fields[f].value.c_str();
        }
        info.permitted_access = entry.access;
        cameras[i] = info;
    }
    return call->status;
}

std::int32_t Replay::open_camera(const char *, std::uint32_t, tync_handle *camera)
{
    State &s = *state_;
    const std::lock_guard<std::mutex> lock(s.mutex);
    const Player *player = find_player(s);
    const recording::CallLine *call = player == nullptr ? nullptr : player->current;
    if (call == nullptr) {
        return TYNC_ERR_INTERNAL;
    }
    if (call->stored != recording::CallLine::Stored::nothing && camera != nullptr) {
        try {
            *camera = call->stored == recording::CallLine::Stored::handle ? handle_of(s, call->handle_id) : nullptr;
        } catch (const std::bad_alloc &) {
            return TYNC_ERR_OUT_OF_MEMORY;
        }
    }
    return call->status;
}

std::int32_t Replay::register_feature_observer(tync_handle, const char *, tync_observer observer, void *context)
{
    State &s = *state_;
    const std::lock_guard<std::mutex> lock(s.mutex);
    const Player *player = find_player(s);
    const recording::CallLine *call = player == nullptr ? nullptr : player->current;
    if (call == nullptr) {
        return TYNC_ERR_INTERNAL;
    }
    // One answered with a failure is kept too: an observer call recorded
    // unregistered is made to it, for the layer to find it failed.
    if (observer != nullptr) {
        try {
            s.registrations[{call->thread, call->number}] = Observer{observer, context};
        } catch (const std::bad_alloc &) {
            return TYNC_ERR_OUT_OF_MEMORY;
        }
        // Observer calls whose place came before this registration (another
        // thread's call) go out now.
        for (PlayedObserver &waiting : s.observers) {
            if (waiting.due && waiting.stage == PlayedObserver::Stage::waiting &&
                waiting.recorded->thread == call->thread && waiting.recorded->call == call->number) {
                post(s, waiting);
            }
        }
    }
    return call->status;
}

std::int32_t Replay::recorded_status() noexcept
{
    const recording::CallLine *call = current();
    return call == nullptr ? TYNC_ERR_INTERNAL : call->status;
}

void Replay::release_events() noexcept
{
    State &s = *state_;
    const std::lock_guard<std::mutex> lock(s.mutex);
    Player *player = find_player(s);
    if (player == nullptr || player->current == nullptr || s.diverged) {
        return;
    }
    player->current = nullptr; // the call has returned
    post_placed(s, *player, player->began, false);
}

} // namespace replay
} // namespace tync_sim
