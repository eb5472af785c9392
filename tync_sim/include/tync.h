/*
 * tync.h - the C interface of the TynC camera library.
 *
 * This header is the whole contract between a client and the library: the
 * camera model, the seven operations, the camera information record and the
 * status codes. The simulated library in this folder implements it; the
 * Windows import library is generated from tync.def, which gives each
 * operation its fixed ordinal.
 *
 * ---- Sessions ---------------------------------------------------------------
 *
 * A session runs from a tync_startup that returned 0 to its tync_shutdown.
 * Every other operation works only inside a session, and answers
 * TYNC_ERR_NOT_STARTED before the first startup, from the moment a shutdown
 * begins, and after it. A library may be started again after its shutdown
 * has returned; nothing of the earlier session (handles, settings, observer
 * registrations) carries over.
 *
 * ---- Threads ----------------------------------------------------------------
 *
 * Every operation may be called from any thread. Observers are called on the
 * library's own event thread, one at a time, in the order the events were
 * raised, and never with a lock of the library held. An observer may call
 * the library back: tync_startup answers TYNC_ERR_ALREADY_STARTED,
 * tync_shutdown is ignored, and every other call answers as it would on any
 * thread (TYNC_ERR_NOT_STARTED once the shutdown has begun). An observer
 * that does not return holds up every later event and the shutdown, which
 * waits for it.
 *
 * ---- The camera model ---------------------------------------------------------
 *
 * Each camera has these features, named as in GenICam SFNC:
 *
 *   EventSelector          enumeration: AcquisitionStart (the default),
 *                          AcquisitionEnd, FrameStart, ExposureEnd. Selects
 *                          the event that EventNotification applies to.
 *   EventNotification      enumeration: Off (the default), On, Once (back to
 *                          Off after one event). Each event keeps its own
 *                          value; setting it sets the selected event's.
 *   EventAcquisitionStart, event: signals each time the camera raises that
 *   EventAcquisitionEnd,   event while its notification is On or Once.
 *   EventFrameStart,       Observers register here, and only event features
 *   EventExposureEnd       signal.
 *   AcquisitionStart       command: the camera starts acquiring and raises
 *                          AcquisitionStart. While it acquires, a second start
 *                          succeeds and raises nothing.
 *   AcquisitionStop        command: the camera stops acquiring and raises
 *                          AcquisitionEnd. While it does not acquire, a stop
 *                          succeeds and raises nothing.
 *
 * A camera has no close: the shutdown releases every open camera and every
 * observer registration. Every registration is called when its feature
 * signals; a later one replaces none, and none can be removed.
 *
 * A camera that is unplugged stays open until the shutdown, but every call on
 * its handle answers TYNC_ERR_NOT_FOUND, and so does opening its ID.
 *
 * ---- Lifetimes ------------------------------------------------------------------
 *
 * - Handles: tync_open_camera stores a handle that is valid until the
 *   shutdown of the session that issued it, and in no other session: an old
 *   one is never mistaken for a new one. The simulated library gives every
 *   handle of a process a value of its own for the first 68,719,476,735
 *   sessions (over two years of restarting once a millisecond), and lets one
 *   session open up to 16,777,216 different cameras. Opening a camera that
 *   is open already stores the same handle again.
 * - Strings the client passes in (IDs, feature and entry names) are read
 *   during the call only: the open copies the ID.
 * - Strings the library hands out: those of tync_camera_info stay valid until
 *   the shutdown; the feature name passed to an observer stays valid until
 *   the shutdown too.
 * - The context given at registration is passed back unread; it must stay
 *   valid until tync_shutdown returns.
 *
 * ---- Misuse ---------------------------------------------------------------------
 *
 * A call that breaks this contract (a call outside a session, a stale or
 * unknown handle, a bad argument, a feature used as a type it is not, ...)
 * answers with the status given below. The simulated library also reports it
 * on standard error with a stable ID, such as TYNC-STALE-HANDLE; its README
 * lists the rules. The null handle is not misuse: every call on a camera
 * answers it with TYNC_ERR_BAD_HANDLE.
 */
#ifndef TYNC_H
#define TYNC_H

#include <stdint.h>

#if defined(_WIN32) && !defined(TYNC_BUILDING_LIBRARY)
#define TYNC_API __declspec(dllimport)
#elif defined(__GNUC__) && defined(TYNC_BUILDING_LIBRARY)
#define TYNC_API __attribute__((visibility("default")))
#else
#define TYNC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes: 0 is success, every other value a failure. ---------- */

#define TYNC_OK 0
#define TYNC_ERR_INTERNAL (-1)      /* the library failed inside */
#define TYNC_ERR_NOT_STARTED (-2)   /* called outside a session: before tync_startup, or once tync_shutdown has begun */
#define TYNC_ERR_NOT_FOUND (-3)     /* no such camera or feature, or the camera was unplugged */
#define TYNC_ERR_BAD_HANDLE (-4)    /* null handle, or not a camera open in this session */
#define TYNC_ERR_BAD_PARAMETER (-5) /* an argument out of its range */
#define TYNC_ERR_WRONG_TYPE (-6)    /* the feature is not of the type the call needs */
#define TYNC_ERR_INVALID_VALUE (-7) /* the enumeration has no such entry */
#define TYNC_ERR_ALREADY_STARTED (-8)
#define TYNC_ERR_MORE_DATA (-9)      /* more cameras found than the array holds */
#define TYNC_ERR_OUT_OF_MEMORY (-14) /* an allocation failed */
#define TYNC_ERR_BAD_SCENARIO (-90)  /* simulator only: TYNC_SIM could not be read */
#define TYNC_ERR_BAD_NEXT (-91)      /* simulator only: the library TYNC_NEXT names cannot be used */

/*
 * Every operation that returns a status may also return TYNC_ERR_INTERNAL
 * and TYNC_ERR_OUT_OF_MEMORY. The simulated library can be told to fail any
 * operation with any nonzero code (TYNC_SIM's fail.* keys); an operation that
 * fails that way does nothing else and writes no output.
 */

/* ---- Types ------------------------------------------------------------- */

/*
 * An open camera: an opaque value, never to be dereferenced. Valid from a
 * successful tync_open_camera until the shutdown of that session.
 */
typedef struct tync_camera *tync_handle;

/*
 * Called on the library's event thread when an observed feature signals,
 * with the camera's handle, the feature's name and the context given at
 * registration.
 */
typedef void (*tync_observer)(tync_handle camera, const char *feature, void *context);

/* Bits of tync_camera_info.permitted_access, and the access tync_open_camera takes. */
#define TYNC_ACCESS_FULL 1u /* the camera may be opened for control */

/*
 * One listed camera. Exactly 80 bytes on every 64-bit platform; the library
 * owns the strings, which stay valid until tync_shutdown.
 */
typedef struct tync_camera_info {
    const char *camera_id;     /* unique ID, as tync_open_camera takes it */
    const char *camera_name;   /* name to show to a person */
    const char *model_name;    /* the camera's model */
    const char *serial_number; /* the camera's serial number */
    const char *interface_id;  /* the interface the camera is reached through */
    uint32_t permitted_access; /* TYNC_ACCESS_* bits */
    uint32_t reserved_flags;   /* zero */
    uint64_t reserved[4];      /* zero */
} tync_camera_info;

#ifdef __cplusplus
static_assert(sizeof(tync_camera_info) == 80, "tync_camera_info must be 80 bytes");
#else
_Static_assert(sizeof(tync_camera_info) == 80, "tync_camera_info must be 80 bytes");
#endif

/* ---- Operations (ordinal in tync.def in brackets) ----------------------- */

/*
 * [54] Starts the library and begins a session. reserved must be null.
 *   TYNC_OK                   started
 *   TYNC_ERR_ALREADY_STARTED  a session is running (also when called from an observer)
 *   TYNC_ERR_BAD_PARAMETER    reserved is not null
 *   TYNC_ERR_BAD_SCENARIO     simulator only: TYNC_SIM is malformed
 *   TYNC_ERR_BAD_NEXT         simulator only: the library TYNC_NEXT names cannot be used
 * Only a startup that returned TYNC_OK is paired with a tync_shutdown.
 */
TYNC_API int32_t tync_startup(void *reserved);

/*
 * [53] Ends the session: from the moment it begins every other call answers
 * TYNC_ERR_NOT_STARTED. It delivers every event already raised, stops the
 * event thread, then releases every camera and observer registration. Once it
 * has returned no observer runs any more. Ignored when the library is not
 * started, and when called from an observer (it would wait for itself).
 */
TYNC_API void tync_shutdown(void);

/*
 * [5] Lists the known cameras. entry_size must be sizeof(tync_camera_info).
 * With a null array and capacity 0, stores only the number of cameras in
 * *found (0 with no camera) and returns TYNC_OK. With an array, fills up to
 * capacity entries, stores the number of cameras found, and returns
 * TYNC_ERR_MORE_DATA when that is more than capacity, the array then being
 * filled completely; entries past those filled are not written.
 *   TYNC_OK, TYNC_ERR_MORE_DATA  *found written
 *   TYNC_ERR_NOT_STARTED         outside a session
 *   TYNC_ERR_BAD_PARAMETER       found is null, entry_size is wrong, or a null
 *                                array with a capacity other than 0
 * On any other status *found and the array are left as they were.
 */
TYNC_API int32_t tync_list_cameras(tync_camera_info *cameras, uint32_t capacity, uint32_t *found, uint32_t entry_size);

/*
 * [4] Opens the camera with this ID (the ID is copied) and stores its handle
 * in *camera. access must be TYNC_ACCESS_FULL.
 *   TYNC_OK                 opened, or open already: *camera is its handle
 *   TYNC_ERR_NOT_STARTED    outside a session
 *   TYNC_ERR_NOT_FOUND      no camera has this ID
 *   TYNC_ERR_BAD_PARAMETER  id or camera is null, or access is not TYNC_ACCESS_FULL
 * On any status but TYNC_OK, *camera is left as it was.
 */
TYNC_API int32_t tync_open_camera(const char *id, uint32_t access, tync_handle *camera);

/*
 * [23] Selects an entry of an enumeration feature.
 *   TYNC_OK                 the feature now holds that entry
 *   TYNC_ERR_NOT_STARTED    outside a session
 *   TYNC_ERR_BAD_HANDLE     the handle is null, or not open in this session
 *   TYNC_ERR_NOT_FOUND      no such feature, or the camera was unplugged
 *   TYNC_ERR_WRONG_TYPE     the feature is not an enumeration
 *   TYNC_ERR_INVALID_VALUE  the enumeration has no such entry
 *   TYNC_ERR_BAD_PARAMETER  feature or entry is null
 */
TYNC_API int32_t tync_set_enum_feature(tync_handle camera, const char *feature, const char *entry);

/*
 * [34] Calls observer(camera, feature, context) on the event thread each time
 * the event feature signals, until tync_shutdown. context is passed back
 * unread and may be null.
 *   TYNC_OK                 registered
 *   TYNC_ERR_NOT_STARTED    outside a session
 *   TYNC_ERR_BAD_HANDLE     the handle is null, or not open in this session
 *   TYNC_ERR_NOT_FOUND      no such feature, or the camera was unplugged
 *   TYNC_ERR_WRONG_TYPE     the feature is not an event feature
 *   TYNC_ERR_BAD_PARAMETER  feature or observer is null
 */
TYNC_API int32_t tync_register_feature_observer(tync_handle camera, const char *feature, tync_observer observer,
                                                void *context);

/*
 * [16] Runs a command feature. Observers of an event that the command raises
 * are called later, on the event thread: the call does not wait for them.
 *   TYNC_OK                 run
 *   TYNC_ERR_NOT_STARTED    outside a session
 *   TYNC_ERR_BAD_HANDLE     the handle is null, or not open in this session
 *   TYNC_ERR_NOT_FOUND      no such feature, or the camera was unplugged
 *   TYNC_ERR_WRONG_TYPE     the feature is not a command
 *   TYNC_ERR_BAD_PARAMETER  feature is null
 */
TYNC_API int32_t tync_run_command(tync_handle camera, const char *feature);

#ifdef __cplusplus
}
#endif

#endif /* TYNC_H */
