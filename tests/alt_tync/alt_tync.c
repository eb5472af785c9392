/*
 * alt_tync: a second, independent implementation of the TynC contract
 * (tync.h), for the tests. It shares no code with the simulated library:
 * its handles are addresses of its own camera records, its event thread is a
 * plain POSIX or Windows thread with a fixed ring of pending events, and its
 * cameras are named ALT-0, ALT-1, ...
 *
 * Environment (read at tync_startup):
 *   ALT_TYNC_CAMERAS=N   cameras to list, 0 to 16 (default 1)
 *   ALT_TYNC_LOG=FILE    append one line per call that reaches it
 *   ALT_TYNC_SELF_CALLS=1  tync_open_camera first calls this library's own
 *                        exported tync_list_cameras, as some libraries do
 *   ALT_TYNC_DELIVERY=WHEN  when its event thread calls observers, within
 *                        the contract: "during" (the command that raised an
 *                        event returns once its observers have returned) or
 *                        "at_shutdown" (every event waits for the shutdown);
 *                        unset, as soon as the thread gets to it
 *   ALT_TYNC_BREAK=WAY   break its own side of the contract in one way:
 *     event_after_shutdown    keep each raised event until the next
 *                             tync_startup, which calls its observers before
 *                             it returns: after the shutdown of the session
 *                             that raised it
 *     event_on_caller_thread  call observers inside tync_run_command
 *     no_handle               tync_open_camera answers 0 and stores null
 *     undocumented_status     tync_run_command answers -42
 *     bad_list                a listing answers 0 with more found than fit,
 *                             and an entry whose ID is null
 *     false_more_data         a listing into an array answers -9 with no
 *                             more found than fit
 *     lose_events             every second event raised is never delivered
 *     observer_after_failure  a registration answers -14 but is kept, and
 *                             its observer called
 *     observers_at_once       each event's observers are called on a thread
 *                             of their own, the event thread not waiting
 *     shared_handle           every camera opened gets ALT-0's handle
 *     startup_status          tync_startup answers -1001, a status of its own
 *     call_back_from_startup  tync_startup first calls the tync_list_cameras
 *                             that the program's global scope finds (POSIX)
 *     null_context            observers are called with a null context
 *     foreign_context         observers are called with a context that is
 *                             not the one registered (an address of its own)
 *     null_feature            observers are called with a null feature name
 *     other_feature           observers are called with the name of the
 *                             camera's other event feature, not the one
 *                             registered
 *     foreign_handle          observers are called with a handle that
 *                             tync_open_camera never stored
 *     observer_past_shutdown  tync_shutdown starts a thread that calls
 *                             every registered observer once, and returns
 *                             once the first of those calls has begun (the
 *                             observer calls alt_tync_observer_began) or
 *                             they have all returned, not waiting for the
 *                             rest (POSIX)
 *     startup_thread_calls    tync_startup starts a thread that calls the
 *                             tync_startup, tync_list_cameras and
 *                             tync_shutdown that the program's global scope
 *                             finds, and joins it before it goes on (POSIX)
 *     shutdown_thread_calls   the same thread, from inside tync_shutdown
 *                             (POSIX); either keeps what those calls
 *                             answered for alt_tync_thread_answers
 *     command_calls_back      tync_run_command first calls the
 *                             tync_set_enum_feature that the program's
 *                             global scope finds, with its own handle of
 *                             the camera, to select AcquisitionStart (POSIX)
 *     calls_back_from_events  the event thread does the same before it
 *                             delivers each event, on the event's camera,
 *                             and the command that raised it returns once
 *                             it has been delivered, so that the call comes
 *                             in the session (POSIX); either keeps the last
 *                             answer for alt_tync_thread_answers, as its
 *                             listing's
 *
 * Unless told to break it, it keeps the contract: its queue of pending
 * events grows as needed, and a command that cannot grow it answers -14
 * before it changes anything.
 */
#if !defined(_WIN32) && !defined(_GNU_SOURCE)
#define _GNU_SOURCE /* dladdr */
#endif
#include "tync.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
typedef CRITICAL_SECTION alt_mutex;
typedef CONDITION_VARIABLE alt_cond;
typedef HANDLE alt_thread;
#define alt_lock EnterCriticalSection
#define alt_unlock LeaveCriticalSection
#define alt_wait(c, m) SleepConditionVariableCS((c), (m), INFINITE)
#define alt_signal WakeAllConditionVariable
#else
#include <dlfcn.h>
#include <pthread.h>
typedef pthread_mutex_t alt_mutex;
typedef pthread_cond_t alt_cond;
typedef pthread_t alt_thread;
#define alt_lock pthread_mutex_lock
#define alt_unlock pthread_mutex_unlock
#define alt_wait pthread_cond_wait
#define alt_signal pthread_cond_broadcast
#endif

#define MAX_CAMERAS 16
#define MAX_OBSERVERS 16

enum { EVENT_START, EVENT_END, EVENT_COUNT };
static const char *const event_features[EVENT_COUNT] = {"EventAcquisitionStart", "EventAcquisitionEnd"};
static const char *const selector_entries[EVENT_COUNT] = {"AcquisitionStart", "AcquisitionEnd"};

struct observer_entry {
    int event;
    tync_observer function;
    void *context;
};

struct tync_camera {
    char id[16];
    int open;
    int acquiring;
    int selected;                  /* EventSelector */
    int notification[EVENT_COUNT]; /* 0 Off, 1 On, 2 Once */
    struct observer_entry observers[MAX_OBSERVERS];
    int observer_count;
};

struct pending_event {
    struct tync_camera *camera;
    int event;
};

/* An observer call held back past the shutdown (event_after_shutdown). */
struct late_call {
    struct observer_entry observer;
    tync_handle camera;
};

static struct {
    int initialised;
    alt_mutex mutex;
    alt_cond wake;
    int started;
    int stopping;
    int camera_count;
    const char *breaking;
    const char *delivery;
    long raised;    /* events queued in this session */
    long delivered; /* of those, the ones whose observers have returned */
    FILE *log;
    struct tync_camera cameras[MAX_CAMERAS];
    char ids[MAX_CAMERAS][16];
    struct pending_event *pending; /* a ring of pending_capacity */
    int pending_capacity;
    int pending_first;
    int pending_count;
    long raised_ever; /* events raised in this session, delivered or not */
    struct late_call late[MAX_OBSERVERS];
    int late_count;
    alt_thread thread;
    int past_began; /* observer_past_shutdown: alt_tync_observer_began was called */
    int past_done;  /* observer_past_shutdown: every call has returned */
} alt;

static int breaks(const char *way)
{
    return alt.breaking != NULL && strcmp(alt.breaking, way) == 0;
}

static int delivers(const char *when)
{
    return alt.delivery != NULL && strcmp(alt.delivery, when) == 0;
}

static void log_call(const char *format, const char *text)
{
    if (alt.log != NULL) {
        fprintf(alt.log, format, text != NULL ? text : "(null)");
        fputc('\n', alt.log);
        fflush(alt.log);
    }
}

static void initialise(void)
{
    if (!alt.initialised) {
#ifdef _WIN32
        InitializeCriticalSection(&alt.mutex);
        InitializeConditionVariable(&alt.wake);
#else
        pthread_mutex_init(&alt.mutex, NULL);
        pthread_cond_init(&alt.wake, NULL);
#endif
        alt.initialised = 1;
    }
}

/* A camera record that tync_open_camera never hands out (foreign_handle). */
static struct tync_camera never_opened;

/* Calls one observer for one event of camera, with the arguments the
 * contract gives it, unless told to break them. */
static void call_observer(struct observer_entry observer, struct tync_camera *camera)
{
    tync_handle handle = camera;
    const char *feature = event_features[observer.event];
    void *context = observer.context;
    if (breaks("null_context")) {
        context = NULL;
    } else if (breaks("foreign_context")) {
        context = &alt;
    } else if (breaks("null_feature")) {
        feature = NULL;
    } else if (breaks("other_feature")) {
        feature = event_features[(observer.event + 1) % EVENT_COUNT];
    } else if (breaks("foreign_handle")) {
        handle = &never_opened;
    }
    observer.function(handle, feature, context);
}

struct at_once_call {
    struct observer_entry observer;
    struct tync_camera *camera;
};

#ifdef _WIN32
static DWORD WINAPI call_at_once(LPVOID argument)
#else
static void *call_at_once(void *argument)
#endif
{
    struct at_once_call *call = (struct at_once_call *)argument;
    call_observer(call->observer, call->camera);
    free(call);
#ifdef _WIN32
    return 0;
#else
    return NULL;
#endif
}

/* observers_at_once: the call on a thread of its own, which the event
 * thread does not wait for; the shutdown joins them all. Past MAX_AT_ONCE,
 * calls are made in place. Used by the event thread only, and by the
 * shutdown once that thread has ended. */
#define MAX_AT_ONCE 256
static alt_thread at_once_threads[MAX_AT_ONCE];
static int at_once_count;

static void start_at_once(struct observer_entry observer, struct tync_camera *camera)
{
    struct at_once_call *call = (struct at_once_call *)malloc(sizeof *call);
    if (call == NULL || at_once_count == MAX_AT_ONCE) {
        free(call);
        call_observer(observer, camera);
        return;
    }
    call->observer = observer;
    call->camera = camera;
#ifdef _WIN32
    HANDLE thread = CreateThread(NULL, 0, call_at_once, call, 0, NULL);
    const int made = thread != NULL;
#else
    pthread_t thread;
    const int made = pthread_create(&thread, NULL, call_at_once, call) == 0;
#endif
    if (!made) {
        free(call);
        call_observer(observer, camera);
        return;
    }
    at_once_threads[at_once_count++] = thread;
}

static void join_at_once(void)
{
    for (int i = 0; i < at_once_count; ++i) {
#ifdef _WIN32
        WaitForSingleObject(at_once_threads[i], INFINITE);
        CloseHandle(at_once_threads[i]);
#else
        pthread_join(at_once_threads[i], NULL);
#endif
    }
    at_once_count = 0;
}

/* Calls the observers of one event; the camera's list is copied first. */
static void deliver(struct pending_event event)
{
    struct observer_entry observers[MAX_OBSERVERS];
    int count = 0;
    for (int i = 0; i < event.camera->observer_count; ++i) {
        if (event.camera->observers[i].event == event.event) {
            observers[count++] = event.camera->observers[i];
        }
    }
    for (int i = 0; i < count; ++i) {
        if (breaks("observers_at_once")) {
            start_at_once(observers[i], event.camera);
        } else {
            call_observer(observers[i], event.camera);
        }
    }
}

#ifndef _WIN32
static void select_through_front(tync_handle camera);
#endif

#ifdef _WIN32
static DWORD WINAPI event_thread(LPVOID unused)
#else
static void *event_thread(void *unused)
#endif
{
    (void)unused;
    alt_lock(&alt.mutex);
    for (;;) {
        while ((alt.pending_count == 0 || delivers("at_shutdown")) && !alt.stopping) {
            alt_wait(&alt.wake, &alt.mutex);
        }
        if (alt.pending_count == 0) {
            break;
        }
        struct pending_event event = alt.pending[alt.pending_first];
        alt.pending_first = (alt.pending_first + 1) % alt.pending_capacity;
        --alt.pending_count;
        alt_unlock(&alt.mutex);
#ifndef _WIN32
        if (breaks("calls_back_from_events")) {
            select_through_front(event.camera);
        }
#endif
        deliver(event);
        alt_lock(&alt.mutex);
        ++alt.delivered;
        alt_signal(&alt.wake);
    }
    alt_unlock(&alt.mutex);
#ifdef _WIN32
    return 0;
#else
    return NULL;
#endif
}

static struct tync_camera *camera_of(tync_handle handle)
{
    for (int i = 0; i < alt.camera_count; ++i) {
        if (handle == &alt.cameras[i] && alt.cameras[i].open) {
            return &alt.cameras[i];
        }
    }
    return NULL;
}

#ifndef _WIN32
/* observer_past_shutdown: the calls the thread makes after the shutdown. */
struct past_calls {
    struct late_call calls[MAX_CAMERAS * MAX_OBSERVERS];
    int count;
};

static void *call_past_shutdown(void *argument)
{
    struct past_calls *past = (struct past_calls *)argument;
    for (int i = 0; i < past->count; ++i) {
        call_observer(past->calls[i].observer, (struct tync_camera *)past->calls[i].camera);
    }
    free(past);
    alt_lock(&alt.mutex);
    alt.past_done = 1;
    alt_signal(&alt.wake);
    alt_unlock(&alt.mutex);
    return NULL;
}

/* Starts the thread and waits until its first observer call has begun, or
 * all have returned; called with the mutex held. */
static void leave_observer_calls_running(void)
{
    struct past_calls *past = (struct past_calls *)calloc(1, sizeof *past);
    if (past == NULL) {
        return;
    }
    for (int c = 0; c < alt.camera_count; ++c) {
        for (int i = 0; alt.cameras[c].open && i < alt.cameras[c].observer_count; ++i) {
            past->calls[past->count].observer = alt.cameras[c].observers[i];
            past->calls[past->count].camera = &alt.cameras[c];
            ++past->count;
        }
    }
    alt.past_began = alt.past_done = 0;
    pthread_t thread;
    if (pthread_create(&thread, NULL, call_past_shutdown, past) != 0) {
        free(past);
        return;
    }
    pthread_detach(thread);
    while (!alt.past_began && !alt.past_done) {
        alt_wait(&alt.wake, &alt.mutex);
    }
}

/* Not part of tync.h: an observer of a client of this library says that
 * it has begun (observer_past_shutdown). */
TYNC_API void alt_tync_observer_began(void);
TYNC_API void alt_tync_observer_began(void)
{
    alt_lock(&alt.mutex);
    alt.past_began = 1;
    alt_signal(&alt.wake);
    alt_unlock(&alt.mutex);
}
#endif

#ifndef _WIN32
/* What the calls of the last thread of startup_thread_calls or
 * shutdown_thread_calls answered; written by that thread, read once it has
 * been joined. */
static int32_t thread_answers[2] = {1, 1};

/* The entry point named name that the program's global scope finds, into
 * *function: null when it is this library's own. Looked up from the
 * program's handle, since this library may be loaded with its own symbols
 * first (RTLD_DEEPBIND), which RTLD_DEFAULT would find; and told from this
 * library's own by the file that holds it, since without RTLD_DEEPBIND this
 * library's own references to the name are bound to the one in front. */
static void front_entry(const char *name, void *function, size_t size)
{
    void *program = dlopen(NULL, RTLD_NOW);
    void *found = program != NULL ? dlsym(program, name) : NULL;
    if (program != NULL) {
        dlclose(program);
    }
    Dl_info found_in;
    Dl_info self;
    if (found != NULL && dladdr(found, &found_in) != 0 && dladdr((void *)&thread_answers, &self) != 0 &&
        found_in.dli_fbase == self.dli_fbase) {
        found = NULL;
    }
    memcpy(function, &found, size); /* POSIX: a function's address fits an object pointer */
}

typedef int32_t (*list_function)(tync_camera_info *, uint32_t, uint32_t *, uint32_t);

static void *call_front(void *unused)
{
    (void)unused;
    int32_t (*startup)(void *) = NULL;
    list_function list = NULL;
    void (*shutdown)(void) = NULL;
    front_entry("tync_startup", &startup, sizeof startup);
    front_entry("tync_list_cameras", &list, sizeof list);
    front_entry("tync_shutdown", &shutdown, sizeof shutdown);
    if (startup != NULL) {
        thread_answers[0] = startup(NULL);
    }
    if (list != NULL) {
        uint32_t known = 0;
        thread_answers[1] = list(NULL, 0, &known, sizeof(tync_camera_info));
    }
    if (shutdown != NULL) {
        shutdown();
    }
    return NULL;
}

typedef int32_t (*set_function)(tync_handle, const char *, const char *);

/* command_calls_back, calls_back_from_events: selects AcquisitionStart on
 * camera, this library's own handle, through the library in front. */
static void select_through_front(tync_handle camera)
{
    set_function set = NULL;
    front_entry("tync_set_enum_feature", &set, sizeof set);
    if (set != NULL) {
        thread_answers[1] = set(camera, "EventSelector", "AcquisitionStart");
    }
}

/* Calls the library in front (the entry points that the program's global
 * scope finds, when they are not this library's own) from a thread of this
 * library's own, and waits for that thread to end. */
static void call_front_from_a_thread(void)
{
    pthread_t thread;
    thread_answers[0] = thread_answers[1] = 1;
    if (pthread_create(&thread, NULL, call_front, NULL) == 0) {
        pthread_join(thread, NULL);
    }
}

/* For the tests: what the last thread's tync_startup and tync_list_cameras
 * answered (1 when not called). */
TYNC_API void alt_tync_thread_answers(int32_t *startup, int32_t *list);
TYNC_API void alt_tync_thread_answers(int32_t *startup, int32_t *list)
{
    *startup = thread_answers[0];
    *list = thread_answers[1];
}
#endif

TYNC_API int32_t tync_startup(void *reserved)
{
    initialise();
    const char *breaking = getenv("ALT_TYNC_BREAK");
#ifndef _WIN32
    if (breaking != NULL && strcmp(breaking, "startup_thread_calls") == 0) {
        call_front_from_a_thread();
    }
    if (breaking != NULL && strcmp(breaking, "call_back_from_startup") == 0) {
        list_function front = NULL;
        front_entry("tync_list_cameras", &front, sizeof front);
        if (front != NULL) {
            uint32_t known = 0;
            front(NULL, 0, &known, sizeof(tync_camera_info));
        }
    }
#endif
    if (breaking != NULL && strcmp(breaking, "startup_status") == 0) {
        return -1001;
    }
    const char *path = getenv("ALT_TYNC_LOG");
    alt_lock(&alt.mutex);
    if (alt.started) {
        alt_unlock(&alt.mutex);
        return TYNC_ERR_ALREADY_STARTED;
    }
    if (reserved != NULL) {
        alt_unlock(&alt.mutex);
        return TYNC_ERR_BAD_PARAMETER;
    }
    if (alt.log != NULL) {
        fclose(alt.log);
        alt.log = NULL;
    }
    if (path != NULL && path[0] != '\0') {
        alt.log = fopen(path, "a");
    }
    log_call("startup%s", "");
    const char *count = getenv("ALT_TYNC_CAMERAS");
    alt.camera_count = count != NULL ? atoi(count) : 1;
    if (alt.camera_count < 0 || alt.camera_count > MAX_CAMERAS) {
        alt.camera_count = 1;
    }
    alt.breaking = getenv("ALT_TYNC_BREAK");
    alt.delivery = getenv("ALT_TYNC_DELIVERY");
    alt.raised = alt.delivered = alt.raised_ever = 0;
    memset(alt.cameras, 0, sizeof alt.cameras);
    for (int i = 0; i < alt.camera_count; ++i) {
        snprintf(alt.ids[i], sizeof alt.ids[i], "ALT-%d", i);
        memcpy(alt.cameras[i].id, alt.ids[i], sizeof alt.ids[i]);
    }
    alt.pending_first = alt.pending_count = 0;
    alt.stopping = 0;
#ifdef _WIN32
    alt.thread = CreateThread(NULL, 0, event_thread, NULL, 0, NULL);
    const int made = alt.thread != NULL;
#else
    const int made = pthread_create(&alt.thread, NULL, event_thread, NULL) == 0;
#endif
    if (!made) {
        alt_unlock(&alt.mutex);
        return TYNC_ERR_INTERNAL;
    }
    alt.started = 1;
    struct late_call late[MAX_OBSERVERS];
    const int late_count = alt.late_count;
    memcpy(late, alt.late, sizeof late);
    alt.late_count = 0;
    alt_unlock(&alt.mutex);
    for (int i = 0; i < late_count; ++i) {
        late[i].observer.function(late[i].camera, event_features[late[i].observer.event], late[i].observer.context);
    }
    return TYNC_OK;
}

TYNC_API void tync_shutdown(void)
{
    initialise();
    alt_lock(&alt.mutex);
    if (!alt.started) {
        alt_unlock(&alt.mutex);
        return;
    }
    log_call("shutdown%s", "");
    alt.started = 0;
    alt.stopping = 1;
    alt_signal(&alt.wake);
    alt_unlock(&alt.mutex);
#ifdef _WIN32
    WaitForSingleObject(alt.thread, INFINITE);
    CloseHandle(alt.thread);
#else
    pthread_join(alt.thread, NULL);
#endif
    join_at_once();
#ifndef _WIN32
    if (breaks("shutdown_thread_calls")) {
        call_front_from_a_thread();
    }
    if (breaks("observer_past_shutdown")) {
        alt_lock(&alt.mutex);
        leave_observer_calls_running();
        alt_unlock(&alt.mutex);
    }
#endif
}

TYNC_API int32_t tync_list_cameras(tync_camera_info *cameras, uint32_t capacity, uint32_t *found, uint32_t entry_size)
{
    initialise();
    alt_lock(&alt.mutex);
    log_call("list_cameras%s", "");
    int32_t status = TYNC_OK;
    if (!alt.started) {
        status = TYNC_ERR_NOT_STARTED;
    } else if (found == NULL || entry_size != sizeof(tync_camera_info) || (cameras == NULL && capacity != 0)) {
        status = TYNC_ERR_BAD_PARAMETER;
    } else {
        const uint32_t known = (uint32_t)alt.camera_count;
        const uint32_t filled = cameras == NULL ? 0 : (known < capacity ? known : capacity);
        for (uint32_t i = 0; i < filled; ++i) {
            memset(&cameras[i], 0, sizeof cameras[i]);
            cameras[i].camera_id = breaks("bad_list") ? NULL : alt.ids[i];
            cameras[i].camera_name = alt.ids[i];
            cameras[i].model_name = "ALT camera";
            cameras[i].serial_number = alt.ids[i] + 4;
            cameras[i].interface_id = "ALT-IF";
            cameras[i].permitted_access = TYNC_ACCESS_FULL;
        }
        *found = breaks("bad_list") && cameras != NULL ? capacity + 1 : known;
        status = cameras != NULL && known > capacity && !breaks("bad_list") ? TYNC_ERR_MORE_DATA : TYNC_OK;
        if (cameras != NULL && breaks("false_more_data")) {
            status = TYNC_ERR_MORE_DATA;
        }
    }
    alt_unlock(&alt.mutex);
    return status;
}

TYNC_API int32_t tync_open_camera(const char *id, uint32_t access, tync_handle *camera)
{
    initialise();
    const char *self_calls = getenv("ALT_TYNC_SELF_CALLS");
    if (self_calls != NULL && strcmp(self_calls, "1") == 0) {
        uint32_t known = 0;
        tync_list_cameras(NULL, 0, &known, sizeof(tync_camera_info));
    }
    alt_lock(&alt.mutex);
    log_call("open_camera %s", id);
    int32_t status = TYNC_ERR_NOT_FOUND;
    if (!alt.started) {
        status = TYNC_ERR_NOT_STARTED;
    } else if (id == NULL || camera == NULL || access != TYNC_ACCESS_FULL) {
        status = TYNC_ERR_BAD_PARAMETER;
    } else if (breaks("no_handle")) {
        *camera = NULL;
        status = TYNC_OK;
    } else {
        for (int i = 0; i < alt.camera_count; ++i) {
            if (strcmp(alt.cameras[i].id, id) == 0) {
                const int given = breaks("shared_handle") ? 0 : i;
                alt.cameras[given].open = 1;
                *camera = &alt.cameras[given];
                status = TYNC_OK;
            }
        }
    }
    alt_unlock(&alt.mutex);
    return status;
}

static int event_of_feature(const char *feature)
{
    for (int e = 0; e < EVENT_COUNT; ++e) {
        if (strcmp(feature, event_features[e]) == 0) {
            return e;
        }
    }
    return -1;
}

TYNC_API int32_t tync_set_enum_feature(tync_handle camera, const char *feature, const char *entry)
{
    initialise();
    alt_lock(&alt.mutex);
    log_call("set_enum_feature %s", feature);
    struct tync_camera *open = camera_of(camera);
    int32_t status = TYNC_ERR_INVALID_VALUE;
    if (!alt.started) {
        status = TYNC_ERR_NOT_STARTED;
    } else if (open == NULL) {
        status = TYNC_ERR_BAD_HANDLE;
    } else if (feature == NULL || entry == NULL) {
        status = TYNC_ERR_BAD_PARAMETER;
    } else if (strcmp(feature, "EventSelector") == 0) {
        for (int e = 0; e < EVENT_COUNT; ++e) {
            if (strcmp(entry, selector_entries[e]) == 0) {
                open->selected = e;
                status = TYNC_OK;
            }
        }
    } else if (strcmp(feature, "EventNotification") == 0) {
        static const char *const values[] = {"Off", "On", "Once"};
        for (int v = 0; v < 3; ++v) {
            if (strcmp(entry, values[v]) == 0) {
                open->notification[open->selected] = v;
                status = TYNC_OK;
            }
        }
    } else if (event_of_feature(feature) >= 0 || strncmp(feature, "Acquisition", 11) == 0) {
        status = TYNC_ERR_WRONG_TYPE;
    } else {
        status = TYNC_ERR_NOT_FOUND;
    }
    alt_unlock(&alt.mutex);
    return status;
}

TYNC_API int32_t tync_register_feature_observer(tync_handle camera, const char *feature, tync_observer observer,
                                                void *context)
{
    initialise();
    alt_lock(&alt.mutex);
    log_call("register_feature_observer %s", feature);
    struct tync_camera *open = camera_of(camera);
    int32_t status = TYNC_OK;
    if (!alt.started) {
        status = TYNC_ERR_NOT_STARTED;
    } else if (open == NULL) {
        status = TYNC_ERR_BAD_HANDLE;
    } else if (feature == NULL || observer == NULL) {
        status = TYNC_ERR_BAD_PARAMETER;
    } else if (event_of_feature(feature) < 0) {
        status = strncmp(feature, "Event", 5) == 0 || strncmp(feature, "Acquisition", 11) == 0 ? TYNC_ERR_WRONG_TYPE
                                                                                               : TYNC_ERR_NOT_FOUND;
    } else if (open->observer_count == MAX_OBSERVERS) {
        status = TYNC_ERR_OUT_OF_MEMORY;
    } else {
        struct observer_entry *entry = &open->observers[open->observer_count++];
        entry->event = event_of_feature(feature);
        entry->function = observer;
        entry->context = context;
        if (breaks("observer_after_failure")) {
            status = TYNC_ERR_OUT_OF_MEMORY;
        }
    }
    alt_unlock(&alt.mutex);
    return status;
}

/* Doubles the ring of pending events, keeping their order; 0 when out of memory. */
static int grow_pending(void)
{
    const int capacity = alt.pending_capacity == 0 ? 64 : alt.pending_capacity * 2;
    struct pending_event *grown = (struct pending_event *)malloc(sizeof *grown * (size_t)capacity);
    if (grown == NULL) {
        return 0;
    }
    for (int i = 0; i < alt.pending_count; ++i) {
        grown[i] = alt.pending[(alt.pending_first + i) % alt.pending_capacity];
    }
    free(alt.pending);
    alt.pending = grown;
    alt.pending_capacity = capacity;
    alt.pending_first = 0;
    return 1;
}

TYNC_API int32_t tync_run_command(tync_handle camera, const char *feature)
{
    initialise();
#ifndef _WIN32
    if (breaks("command_calls_back")) {
        select_through_front(camera);
    }
#endif
    alt_lock(&alt.mutex);
    log_call("run_command %s", feature);
    struct tync_camera *open = camera_of(camera);
    int32_t status = TYNC_OK;
    int raised = -1;
    if (!alt.started) {
        status = TYNC_ERR_NOT_STARTED;
    } else if (open == NULL) {
        status = TYNC_ERR_BAD_HANDLE;
    } else if (feature == NULL) {
        status = TYNC_ERR_BAD_PARAMETER;
    } else if (strcmp(feature, "AcquisitionStart") != 0 && strcmp(feature, "AcquisitionStop") != 0) {
        status = strncmp(feature, "Event", 5) == 0 ? TYNC_ERR_WRONG_TYPE : TYNC_ERR_NOT_FOUND;
    } else if (breaks("undocumented_status")) {
        status = -42;
    } else if (alt.pending_count == alt.pending_capacity && !grow_pending()) {
        status = TYNC_ERR_OUT_OF_MEMORY;
    } else {
        const int starts = strcmp(feature, "AcquisitionStart") == 0;
        const int event = starts ? EVENT_START : EVENT_END;
        if (open->acquiring != starts) {
            open->acquiring = starts;
            if (open->notification[event] != 0) {
                raised = event;
                if (open->notification[event] == 2) {
                    open->notification[event] = 0;
                }
            }
        }
    }
    if (raised >= 0 && breaks("event_after_shutdown")) {
        for (int i = 0; i < open->observer_count && alt.late_count < MAX_OBSERVERS; ++i) {
            if (open->observers[i].event == raised) {
                alt.late[alt.late_count].observer = open->observers[i];
                alt.late[alt.late_count].camera = open;
                ++alt.late_count;
            }
        }
    } else if (raised >= 0 && breaks("lose_events") && ++alt.raised_ever % 2 == 0) {
        /* lost */
    } else if (raised >= 0 && !breaks("event_on_caller_thread")) {
        alt.pending[(alt.pending_first + alt.pending_count) % alt.pending_capacity] =
            (struct pending_event){open, raised};
        ++alt.pending_count;
        const long mine = ++alt.raised;
        alt_signal(&alt.wake);
        while ((delivers("during") || breaks("calls_back_from_events")) && alt.delivered < mine) {
            alt_wait(&alt.wake, &alt.mutex);
        }
    }
    alt_unlock(&alt.mutex);
    if (raised >= 0 && breaks("event_on_caller_thread")) {
        deliver((struct pending_event){open, raised});
    }
    return status;
}
