/**
 * @file tync.h
 * @brief The C interface of the TynC camera library.
 *
 * This header is the whole contract between a client and a TynC library:
 * the camera model, the operations, the camera information record and
 * the status codes. Every TynC library keeps it, the vendor's and the
 * simulated one alike; what only the simulated library does (its settings,
 * its misuse checks, its layer, its own status codes) is in tync_sim.h and
 * its documentation. On Windows the library exports each operation by the
 * fixed ordinal given in brackets below.
 *
 * @par Language and platform
 * The header compiles as C89 and later and as C++98 and later. The library
 * and its record are for 64-bit platforms only: a 32-bit compiler stops at
 * the size check of tync_camera_info.
 *
 * @par Sessions
 * A session runs from a tync_startup() that returned #TYNC_OK to its
 * tync_shutdown(). Every other operation works only inside a session, and
 * answers #TYNC_ERR_NOT_STARTED before the first startup, from the moment a
 * shutdown begins, and after it. A library may be started again after its
 * shutdown has returned; nothing of the earlier session carries over:
 * handles, feature values, acquisition states and observer registrations
 * all begin afresh.
 *
 * @par Threads
 * Every operation may be called from any thread. Observers are called on
 * the library's own event thread, one at a time, in the order the events
 * were raised, and never with a lock of the library held. An observer may
 * call the library back: tync_startup() answers #TYNC_ERR_ALREADY_STARTED,
 * tync_shutdown() is ignored, and every other call answers as it would on
 * any thread (#TYNC_ERR_NOT_STARTED once the shutdown has begun). An
 * observer that does not return holds up every later event and the
 * shutdown, which waits for it. When tync_shutdown() returns, everything an
 * observer did before returning is visible to the thread that called it:
 * the return synchronises with every observer call of the session. The
 * other way round, everything the client did before the call that
 * registered an observer, or before the command that raised an event, is
 * visible to the observer when it is called for that event.
 *
 * A call already running on another thread when tync_shutdown() begins
 * ends as it would have; an event it raised is delivered before the
 * shutdown returns.
 *
 * @par The camera model
 * Each camera has these features, named as in GenICam SFNC. Each camera
 * keeps its own values; a newly opened camera (the first open of its ID in a
 * session) is idle, not acquiring, with EventSelector at AcquisitionStart
 * and the notification of every event Off.
 * - EventSelector: enumeration of AcquisitionStart (the default),
 *   AcquisitionEnd, FrameStart, ExposureEnd. Selects the event that
 *   EventNotification applies to.
 * - EventNotification: enumeration of Off (the default), On, Once (back to
 *   Off after one event). Each event of each camera keeps its own value;
 *   setting EventNotification sets the value of the event that the camera's
 *   EventSelector selects. The pair of calls (select, then set) is not
 *   atomic: two threads that configure the same camera must serialise the
 *   pair themselves.
 * - EventAcquisitionStart, EventAcquisitionEnd, EventFrameStart,
 *   EventExposureEnd: event features. Each signals when the camera raises
 *   its event while that event's notification is On or Once. Observers
 *   register here, and only event features signal.
 * - AcquisitionStart: command. The camera starts acquiring and raises
 *   AcquisitionStart. While it acquires, a second start succeeds and raises
 *   nothing.
 * - AcquisitionStop: command. The camera stops acquiring and raises
 *   AcquisitionEnd. While it does not acquire, a stop succeeds and raises
 *   nothing.
 *
 * @par Events
 * A library keeps every event raised until it is delivered, however far the
 * commands run ahead of the observers: the contract sets no bound on the
 * events waiting. A command whose event the library has no room to keep
 * answers #TYNC_ERR_OUT_OF_MEMORY and changes nothing.
 * A command's change of state and the raising of its event happen together:
 * the events of one camera are delivered in the order of the commands that
 * raised them. When an event is raised, the observers then registered on
 * its feature are taken: one registered later is not called for it, even if
 * the event has not been delivered yet. Every registration is called, once
 * for each event: registering the same observer and context twice on the
 * same feature makes it called twice (the simulated library reports this as
 * a probable mistake). Registrations last until the shutdown and none can be
 * removed. An event raised for a camera that is then unplugged is still
 * delivered.
 *
 * @par Cameras
 * A camera has no close: the shutdown releases every open camera and every
 * observer registration. A camera that is unplugged stays open until the
 * shutdown, but every call on its handle answers #TYNC_ERR_NOT_FOUND, and so
 * does opening its ID.
 *
 * @par Lifetimes
 * - Handles: tync_open_camera() stores a handle that is valid until the
 *   shutdown of the session that issued it, and in no other session.
 *   Opening a camera that is open already stores the same handle again.
 * - Strings the client passes in (IDs, feature and entry names) are read
 *   during the call only: the open copies the ID.
 * - Strings the library hands out: those of tync_camera_info stay valid
 *   until the shutdown; the feature name passed to an observer stays valid
 *   until the shutdown too.
 * - The context given at registration is passed back unread; it must stay
 *   valid until tync_shutdown() returns.
 *
 * @par Misuse
 * A call that breaks this contract (a call outside a session, a stale or
 * unknown handle, a bad argument, a feature used as a type it is not, ...)
 * answers with the status given below. The null handle is not misuse: every
 * call on a camera answers it with #TYNC_ERR_BAD_HANDLE.
 *
 * @par Statuses
 * 0 is success, every other value a failure. Every operation that returns
 * a status may also return #TYNC_ERR_INTERNAL and #TYNC_ERR_OUT_OF_MEMORY,
 * and a careful client treats any nonzero value it does not know as a
 * failure: a library made to fail on purpose (for tests) may answer any
 * nonzero value.
 */
#ifndef TYNC_H
#define TYNC_H

#include <stdint.h>

/** @cond TYNC_INTERNAL */
#if defined(_WIN32) && !defined(TYNC_BUILDING_LIBRARY)
#define TYNC_API __declspec(dllimport)
#elif defined(__GNUC__) && defined(TYNC_BUILDING_LIBRARY)
#define TYNC_API __attribute__((visibility("default")))
#else
#define TYNC_API
#endif
/** @endcond */

#ifdef __cplusplus
extern "C" {
#endif

/** @name Status codes
 * @{ */
#define TYNC_OK 0                     /**< Success. */
#define TYNC_ERR_INTERNAL (-1)        /**< The library failed inside. */
#define TYNC_ERR_NOT_STARTED (-2)     /**< Called outside a session, or once its shutdown has begun. */
#define TYNC_ERR_NOT_FOUND (-3)       /**< No such camera or feature, or the camera was unplugged. */
#define TYNC_ERR_BAD_HANDLE (-4)      /**< A null handle, or one that is not a camera open in this session. */
#define TYNC_ERR_BAD_PARAMETER (-5)   /**< An argument out of its range. */
#define TYNC_ERR_WRONG_TYPE (-6)      /**< The feature is not of the type the call needs. */
#define TYNC_ERR_INVALID_VALUE (-7)   /**< The enumeration has no such entry. */
#define TYNC_ERR_ALREADY_STARTED (-8) /**< A session is running already. */
#define TYNC_ERR_MORE_DATA (-9)       /**< More cameras found than the array holds. */
#define TYNC_ERR_OUT_OF_MEMORY (-14)  /**< An allocation failed. */
/** @} */

/**
 * @brief An open camera: an opaque value, never to be dereferenced.
 *
 * Valid from a successful tync_open_camera() until the shutdown of that
 * session.
 */
typedef struct tync_camera *tync_handle;

/**
 * @brief What the library calls when an observed feature signals.
 *
 * Called on the library's event thread, never inside a call of the client.
 * @param camera  the handle of the camera whose feature signalled: the one
 *                tync_open_camera() stored, as the registration passed it
 * @param feature the feature's name, valid until the shutdown
 * @param context the context given at registration, unread
 */
typedef void (*tync_observer)(tync_handle camera, const char *feature, void *context);

/** @brief Bit of tync_camera_info::permitted_access, and the access tync_open_camera() takes: control of the camera. */
#define TYNC_ACCESS_FULL 1u

/**
 * @brief One listed camera: 80 bytes.
 *
 * The library owns the strings, which stay valid until tync_shutdown().
 * None of them is null, and camera_id is never empty; the others may be.
 */
typedef struct tync_camera_info {
    const char *camera_id;     /**< Unique ID, as tync_open_camera() takes it. */
    const char *camera_name;   /**< Name to show to a person. */
    const char *model_name;    /**< The camera's model. */
    const char *serial_number; /**< The camera's serial number. */
    const char *interface_id;  /**< The interface the camera is reached through. */
    /** TYNC_ACCESS_* bits: what an open may take now. A camera without
     * #TYNC_ACCESS_FULL (one in use elsewhere) cannot be opened: which
     * failure its open answers is the library's own (a careful client takes
     * any nonzero status as the failure it is). The simulated cameras always
     * permit it. */
    uint32_t permitted_access;
    uint32_t reserved_flags; /**< Zero. */
    uint64_t reserved[4];    /**< Zero. */
} tync_camera_info;

/** @cond TYNC_INTERNAL */
/* The record is 80 bytes, and the library and its record are 64-bit only:
 * a 32-bit compiler stops here. */
#if defined(__cplusplus) && __cplusplus >= 201103L
static_assert(sizeof(tync_camera_info) == 80, "tync.h is for 64-bit platforms only: tync_camera_info must be 80 bytes");
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(tync_camera_info) == 80,
               "tync.h is for 64-bit platforms only: tync_camera_info must be 80 bytes");
#else
typedef char tync_is_for_64_bit_platforms_only[sizeof(tync_camera_info) == 80 ? 1 : -1];
#endif
/** @endcond */

/**
 * @brief [54] Starts the library and begins a session.
 * @param reserved must be null
 * @retval TYNC_OK                  started
 * @retval TYNC_ERR_ALREADY_STARTED a session is running (also when called from an observer)
 * @retval TYNC_ERR_BAD_PARAMETER   reserved is not null
 * @return one of the above, or a status of the library's own (tync_sim.h lists the simulated library's)
 *
 * Only a startup that returned #TYNC_OK is paired with a tync_shutdown().
 */
TYNC_API int32_t tync_startup(void *reserved);

/**
 * @brief [53] Ends the session.
 *
 * From the moment it begins every other call answers #TYNC_ERR_NOT_STARTED.
 * It delivers every event already raised, stops the event thread, then
 * releases every camera and observer registration. Once it has returned no
 * observer runs any more. Ignored when the library is not started, and when
 * called from an observer (it would wait for itself).
 */
TYNC_API void tync_shutdown(void);

/**
 * @brief [5] Lists the known cameras.
 *
 * With a null array and capacity 0, stores only the number of cameras in
 * *found (0 with no camera) and returns #TYNC_OK. With an array, fills up to
 * capacity entries, stores the number of cameras found, and returns
 * #TYNC_ERR_MORE_DATA when that is more than capacity, the array then being
 * filled completely; entries past those filled are not written. A client
 * that gets #TYNC_ERR_MORE_DATA and needs every camera grows its array to
 * *found and lists again (cameras may have been plugged in between); one
 * that needs only some may keep those the array holds. A non-null array
 * with capacity 0 is an array that holds nothing: nothing is written to it,
 * *found is stored, and the status is #TYNC_ERR_MORE_DATA when any camera
 * is known (#TYNC_OK when none is).
 * @param cameras    the array to fill, or null with capacity 0
 * @param capacity   the array's number of entries
 * @param found      where the number of cameras found is stored
 * @param entry_size must be sizeof(tync_camera_info)
 * @retval TYNC_OK                *found written, and the array filled with every camera
 * @retval TYNC_ERR_MORE_DATA     *found written, and the array filled completely
 * @retval TYNC_ERR_NOT_STARTED   outside a session
 * @retval TYNC_ERR_BAD_PARAMETER found is null, entry_size is wrong, or a null array with a capacity other than 0
 * @return one of the above; on any other status *found and the array are left as they were
 */
TYNC_API int32_t tync_list_cameras(tync_camera_info *cameras, uint32_t capacity, uint32_t *found, uint32_t entry_size);

/**
 * @brief [4] Opens the camera with this ID and stores its handle in *camera.
 *
 * The ID is copied. A careful client presets *camera to null and checks it
 * after a #TYNC_OK as well: a faulty library may answer #TYNC_OK without
 * storing a handle (the simulated one can be made to, and its layer reports
 * it).
 * @param id     the camera's ID, e.g. a tync_camera_info::camera_id
 * @param access must be #TYNC_ACCESS_FULL
 * @param camera where the handle is stored
 * @retval TYNC_OK                opened, or open already: *camera is its handle
 * @retval TYNC_ERR_NOT_STARTED   outside a session
 * @retval TYNC_ERR_NOT_FOUND     no camera has this ID, or the camera was unplugged
 * @retval TYNC_ERR_BAD_PARAMETER id or camera is null, or access is not #TYNC_ACCESS_FULL
 * @return one of the above; on any status but #TYNC_OK, *camera is left as it was
 */
TYNC_API int32_t tync_open_camera(const char *id, uint32_t access, tync_handle *camera);

/**
 * @brief [23] Selects an entry of an enumeration feature.
 * @param camera  an open camera
 * @param feature the enumeration's name, e.g. "EventNotification"
 * @param entry   the entry's name, e.g. "On"
 * @retval TYNC_OK                the feature now holds that entry
 * @retval TYNC_ERR_NOT_STARTED   outside a session
 * @retval TYNC_ERR_BAD_HANDLE    the handle is null, or not open in this session
 * @retval TYNC_ERR_NOT_FOUND     no such feature, or the camera was unplugged
 * @retval TYNC_ERR_WRONG_TYPE    the feature is not an enumeration
 * @retval TYNC_ERR_INVALID_VALUE the enumeration has no such entry
 * @retval TYNC_ERR_BAD_PARAMETER feature or entry is null
 * @return one of the above
 */
TYNC_API int32_t tync_set_enum_feature(tync_handle camera, const char *feature, const char *entry);

/**
 * @brief [34] Calls an observer each time an event feature signals, until tync_shutdown().
 *
 * The observer is called as observer(camera, feature, context) on the
 * event thread.
 * @param camera   an open camera
 * @param feature  the event feature's name, e.g. "EventAcquisitionStart"
 * @param observer the function to call
 * @param context  passed back unread; may be null
 * @retval TYNC_OK                registered
 * @retval TYNC_ERR_NOT_STARTED   outside a session
 * @retval TYNC_ERR_BAD_HANDLE    the handle is null, or not open in this session
 * @retval TYNC_ERR_NOT_FOUND     no such feature, or the camera was unplugged
 * @retval TYNC_ERR_WRONG_TYPE    the feature is not an event feature
 * @retval TYNC_ERR_BAD_PARAMETER feature or observer is null
 * @return one of the above
 */
TYNC_API int32_t tync_register_feature_observer(tync_handle camera, const char *feature, tync_observer observer,
                                                void *context);

/**
 * @brief [16] Runs a command feature.
 *
 * Observers of an event that the command raises are called later, on the
 * event thread: the call does not wait for them.
 * @param camera  an open camera
 * @param feature the command's name, e.g. "AcquisitionStart"
 * @retval TYNC_OK                run
 * @retval TYNC_ERR_NOT_STARTED   outside a session
 * @retval TYNC_ERR_BAD_HANDLE    the handle is null, or not open in this session
 * @retval TYNC_ERR_NOT_FOUND     no such feature, or the camera was unplugged
 * @retval TYNC_ERR_WRONG_TYPE    the feature is not a command
 * @retval TYNC_ERR_BAD_PARAMETER feature is null
 * @return one of the above
 */
TYNC_API int32_t tync_run_command(tync_handle camera, const char *feature);

#ifdef __cplusplus
}
#endif

#endif /* TYNC_H */
