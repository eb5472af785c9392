/*
 * tync.h - the C interface of the TynC camera library.
 *
 * This header is the whole contract between a client and the library: the
 * seven operations, the camera information record and the status codes. The
 * simulated library in this folder implements it; the Windows import library
 * is generated from tync.def, which gives each operation its fixed ordinal.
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
#define TYNC_ERR_NOT_STARTED (-2)   /* called before tync_startup or after tync_shutdown */
#define TYNC_ERR_NOT_FOUND (-3)     /* no such camera or feature */
#define TYNC_ERR_BAD_HANDLE (-4)    /* null or unknown camera handle */
#define TYNC_ERR_BAD_PARAMETER (-5) /* an argument out of its range */
#define TYNC_ERR_WRONG_TYPE (-6)    /* the feature is not of the type the call needs */
#define TYNC_ERR_INVALID_VALUE (-7) /* the enumeration has no such entry */
#define TYNC_ERR_ALREADY_STARTED (-8)
#define TYNC_ERR_MORE_DATA (-9)      /* more cameras found than the array holds */
#define TYNC_ERR_OUT_OF_MEMORY (-14) /* an allocation failed */
#define TYNC_ERR_BAD_SCENARIO (-90)  /* simulator only: TYNC_SIM could not be read */

/* ---- Types ------------------------------------------------------------- */

/* An open camera. Valid from a successful tync_open_camera until tync_shutdown. */
typedef struct tync_camera *tync_handle;

/*
 * Called on the library's own event thread when an observed feature signals,
 * with the camera, the feature's name and the context given at registration.
 */
typedef void (*tync_observer)(tync_handle camera, const char *feature, void *context);

/* Bits of tync_camera_info.permitted_access. */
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

/* [54] Starts the library. reserved must be null. */
TYNC_API int32_t tync_startup(void *reserved);

/*
 * [53] Delivers every event already raised, stops the event thread, then
 * releases every camera and observer registration. Once it has returned no
 * observer runs any more. Ignored when called from an observer.
 */
TYNC_API void tync_shutdown(void);

/*
 * [5] Lists the known cameras. With a null array and capacity 0, stores only
 * the number of cameras in *found. With an array, fills up to capacity
 * entries, stores the number of cameras found, and returns TYNC_ERR_MORE_DATA
 * when that is more than capacity. entry_size must be sizeof(tync_camera_info).
 */
TYNC_API int32_t tync_list_cameras(tync_camera_info *cameras, uint32_t capacity, uint32_t *found,
                                   uint32_t entry_size);

/* [4] Opens the camera with this ID. access is TYNC_ACCESS_FULL. */
TYNC_API int32_t tync_open_camera(const char *id, int32_t access, tync_handle *camera);

/* [23] Selects an entry of an enumeration feature. */
TYNC_API int32_t tync_set_enum_feature(tync_handle camera, const char *feature, const char *entry);

/*
 * [34] Calls observer(camera, feature, context) on the event thread each time
 * the feature signals, until tync_shutdown.
 */
TYNC_API int32_t tync_register_feature_observer(tync_handle camera, const char *feature,
                                                tync_observer observer, void *context);

/* [16] Runs a command feature. */
TYNC_API int32_t tync_run_command(tync_handle camera, const char *feature);

#ifdef __cplusplus
}
#endif

#endif /* TYNC_H */
