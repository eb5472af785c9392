// A wait of a schedule or of a replay, hidden from ThreadSanitizer. Such a
// wait holds a client's thread until an observer has run, an order that
// tync.h does not promise: a library may call the observer at any moment
// until its shutdown returns. Seen by the tool, the wait would order the
// observer's writes before whatever the client does next, so that a data
// race between the two went unseen in exactly the run meant to show it. In
// a ThreadSanitizer build the waiting thread's synchronisation and memory
// accesses are ignored for as long as an UnseenWait lives; elsewhere it is
// nothing. Made before the wait's lock is taken, it ends after it is let go.
#ifndef TYNC_SIM_SCHEDULE_UNSEEN_WAIT_H
#define TYNC_SIM_SCHEDULE_UNSEEN_WAIT_H

#if defined(__SANITIZE_THREAD__)
#define TYNC_SIM_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TYNC_SIM_THREAD_SANITIZER 1
#endif
#endif

#ifdef TYNC_SIM_THREAD_SANITIZER
// ThreadSanitizer's runtime defines these (its dynamic annotations).
extern "C" void AnnotateIgnoreSyncBegin(const char *file, int line);
extern "C" void AnnotateIgnoreSyncEnd(const char *file, int line);
extern "C" void AnnotateIgnoreReadsBegin(const char *file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char *file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char *file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char *file, int line);
#endif

namespace tync_sim {

class UnseenWait {
public:
#ifdef TYNC_SIM_THREAD_SANITIZER
    UnseenWait()
    {
        AnnotateIgnoreSyncBegin(__FILE__, __LINE__);
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    }
    ~UnseenWait()
    {
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
        AnnotateIgnoreSyncEnd(__FILE__, __LINE__);
    }
#else
    UnseenWait() = default;
    ~UnseenWait() = default;
#endif
    UnseenWait(const UnseenWait &) = delete;
    UnseenWait &operator=(const UnseenWait &) = delete;
};

} // namespace tync_sim

#endif
