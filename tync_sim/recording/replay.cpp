// Replaying a recording (replay.h).
#include "recording/replay.h"

#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "cameras/event_thread.h"

namespace tync_sim {
namespace replay {

namespace {

struct State {
    std::mutex mutex;
    std::string path;                                            // the recording loaded
    std::list<recording::File> files;                            // every recording loaded: their strings stay valid
    const recording::File *file = nullptr;                       // the one being replayed
    std::vector<std::vector<const recording::Call *>> by_thread; // per recorded thread, in order
    std::vector<std::size_t> next;                               // per recorded thread: its next call
    std::vector<bool> taken;                                     // per recorded thread: a thread of this run plays it
    unsigned generation = 0; // counts loads, so that a thread's match of an earlier one is void
    bool diverged = false;
    bool running = false;
    std::map<std::string, int> cameras; // a handle is the address of its camera's node here
    std::map<std::pair<unsigned, unsigned>, Observer> registrations; // by the registering call
    // Observer calls whose registration this run has not made yet (the
    // recording put them after another thread's call): delivered after it.
    std::multimap<std::pair<unsigned, unsigned>, const recording::Observer *> waiting;
    EventThread events;
};

State &state()
{
    static State *instance = new State; // never destroyed, like the library
    return *instance;
}

// This thread's place in the replay.
struct Player {
    unsigned generation = 0;
    unsigned thread = 0; // the recorded thread it plays, from 1; 0: none yet
    const recording::Call *current = nullptr;
};
thread_local Player player;

Player &this_player(const State &s)
{
    if (player.generation != s.generation) {
        player = Player();
        player.generation = s.generation;
    }
    return player;
}

tync_handle handle_of(State &s, const std::string &camera_id)
{
    return static_cast<tync_handle>(static_cast<void *>(&s.cameras[camera_id]));
}

std::string describe(const recording::Call *call)
{
    if (call == nullptr) {
        return "no more calls for this thread";
    }
    std::string text = call->text;
    if (call->has_status) {
        text += " -> " + std::to_string(call->status);
    }
    return text + " (line " + std::to_string(call->line) + ")";
}

} // namespace

bool load(const std::string &path, std::string *problem)
{
    State &s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (s.file != nullptr && path == s.path) {
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *problem = "cannot be read";
        return false;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *problem = "cannot be read";
        return false;
    }
    recording::File file;
    std::size_t line = 0;
    std::string reason;
    if (!recording::parse(text, &file, &line, &reason)) {
        *problem = "line " + std::to_string(line) + ": " + reason;
        return false;
    }
    s.files.push_back(std::move(file));
    s.file = &s.files.back();
    s.path = path;
    s.by_thread.assign(s.file->threads, {});
    for (const recording::Call &call : s.file->calls) {
        s.by_thread[call.thread - 1].push_back(&call);
    }
    s.next.assign(s.file->threads, 0);
    s.taken.assign(s.file->threads, false);
    ++s.generation;
    s.diverged = false;
    return true;
}

Match match(const std::string &call, std::string *recorded)
{
    State &s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    Player &me = this_player(s);
    me.current = nullptr;
    if (s.diverged) {
        return Match::after_divergence;
    }
    if (me.thread == 0) {
        for (unsigned t = 0; t < s.by_thread.size() && me.thread == 0; ++t) {
            if (!s.taken[t] && s.next[t] < s.by_thread[t].size() && s.by_thread[t][s.next[t]]->text == call) {
                s.taken[t] = true;
                me.thread = t + 1;
            }
        }
        if (me.thread == 0) {
            s.diverged = true;
            *recorded = "no thread of the recording whose next call is this one";
            return Match::diverged;
        }
    }
    const unsigned t = me.thread - 1;
    const recording::Call *expected = s.next[t] < s.by_thread[t].size() ? s.by_thread[t][s.next[t]] : nullptr;
    if (expected == nullptr || expected->text != call) {
        s.diverged = true;
        *recorded = describe(expected);
        return Match::diverged;
    }
    ++s.next[t];
    me.current = expected;
    return Match::same;
}

const recording::Call *current()
{
    State &s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    return this_player(s).current;
}

bool answered(std::int32_t status, std::string *recorded)
{
    State &s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    const recording::Call *call = this_player(s).current;
    if (call == nullptr || s.diverged || !call->has_status || call->status == status) {
        return true;
    }
    s.diverged = true;
    *recorded = describe(call);
    return false;
}

std::int32_t startup(void *)
{
    State &s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    const recording::Call *call = this_player(s).current;
    if (call == nullptr) {
        return TYNC_ERR_INTERNAL;
    }
    if (call->status == TYNC_OK) {
        try {
            s.events.start();
        } catch (const std::system_error &) {
            return TYNC_ERR_INTERNAL;
        }
        s.running = true;
    }
    return call->status;
}

void shutdown()
{
    State &s = state();
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.running) {
            return;
        }
        s.running = false;
    }
    s.events.stop(); // delivers what is queued; its observers may call in
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.cameras.clear();
    s.registrations.clear();
    s.waiting.clear();
}

std::int32_t list_cameras(tync_camera_info *cameras, std::uint32_t capacity, std::uint32_t *found, std::uint32_t)
{
    State &s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    const recording::Call *call = this_player(s).current;
    if (call == nullptr) {
        return TYNC_ERR_INTERNAL;
    }
    if (call->has_found && found != nullptr) {
        *found = call->found;
    }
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

std::int32_t open_camera(const char *, std::uint32_t, tync_handle *camera)
{
    State &s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    const recording::Call *call = this_player(s).current;
    if (call == nullptr) {
        return TYNC_ERR_INTERNAL;
    }
    if (call->stored != recording::Call::Stored::nothing && camera != nullptr) {
        try {
            *camera = call->stored == recording::Call::Stored::handle ? handle_of(s, call->handle_id) : nullptr;
        } catch (const std::bad_alloc &) {
            return TYNC_ERR_OUT_OF_MEMORY;
        }
    }
    return call->status;
}

std::int32_t set_enum_feature(tync_handle, const char *, const char *)
{
    const recording::Call *call = current();
    return call == nullptr ? TYNC_ERR_INTERNAL : call->status;
}

std::int32_t register_feature_observer(tync_handle, const char *, tync_observer observer, void *context)
{
    State &s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    const Player &me = this_player(s);
    if (me.current == nullptr) {
        return TYNC_ERR_INTERNAL;
    }
    if (me.current->status == TYNC_OK && observer != nullptr) {
        try {
            s.registrations[{me.current->thread, me.current->number}] = Observer{observer, context};
        } catch (const std::bad_alloc &) {
            return TYNC_ERR_OUT_OF_MEMORY;
        }
    }
    return me.current->status;
}

std::int32_t run_command(tync_handle, const char *)
{
    const recording::Call *call = current();
    return call == nullptr ? TYNC_ERR_INTERNAL : call->status;
}

void release_events() noexcept
{
    State &s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    Player &me = this_player(s);
    const recording::Call *call = me.current;
    me.current = nullptr; // each call's observers are delivered once
    if (call == nullptr || !s.running || s.diverged) {
        return;
    }
    try {
        std::vector<const recording::Observer *> due;
        for (const recording::Observer &observer : call->observers_after) {
            due.push_back(&observer);
        }
        const auto made = s.waiting.equal_range({call->thread, call->number});
        for (auto waiting = made.first; waiting != made.second; ++waiting) {
            due.push_back(waiting->second);
        }
        s.waiting.erase(made.first, made.second);
        PreparedDelivery ready;
        for (const recording::Observer *observer : due) {
            const auto registered = s.registrations.find({observer->thread, observer->call});
            if (registered == s.registrations.end()) {
                s.waiting.emplace(std::make_pair(observer->thread, observer->call), observer);
                continue;
            }
            ready.push_back(
                Delivery{handle_of(s, observer->camera_id), observer->feature.c_str(), {registered->second}, {}, true});
        }
        s.events.post(&ready);
    } catch (const std::bad_alloc &) {
        // The observer calls are lost, as a dropped event is.
    }
}

} // namespace replay
} // namespace tync_sim
