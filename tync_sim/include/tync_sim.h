/**
 * @file tync_sim.h
 * @brief What only the simulated TynC library adds to the contract of tync.h.
 *
 * The simulated library keeps tync.h as every TynC library does. Beside it,
 * it reads its settings from the environment when tync_startup() runs
 * (TYNC_SIM: the simulated cameras, injected failures, misuse checks and
 * replay; TYNC_SIM_TRACE: the call trace; TYNC_RECORD: a recording of the
 * run; TYNC_NEXT: another TynC library to stand in front of as a layer),
 * reports misuse with stable IDs on standard error (or to a handler the
 * client installs, tync_sim_set_report_handler()), and answers a startup
 * whose settings cannot be used with one of the statuses below. docs/ in its
 * source tree describes each of these: docs/simulator.md, docs/checks.md and
 * docs/layer.md.
 *
 * @par Handles
 * The simulated library gives every handle of a process a value of its own
 * for the first 68,719,476,735 sessions (over two years of restarting once a
 * millisecond), and lets one session open up to 16,777,216 different
 * cameras; the next open answers #TYNC_ERR_OUT_OF_MEMORY.
 *
 * @par Injected failures
 * TYNC_SIM's fail.* keys make any operation but tync_shutdown() answer a
 * chosen nonzero code, which may be one no real library returns. A call
 * failed that way does nothing else and writes nothing, but for an injected
 * #TYNC_ERR_MORE_DATA from tync_list_cameras(), which behaves as the status
 * does by contract, so that a client's grow-and-list-again path can be
 * tried: the listing is made and fills the array completely, and *found
 * holds the number of cameras, or capacity + 1 when there are no more than
 * capacity (4294967295 when capacity is that). A listing with a null array,
 * or one that finds fewer cameras than the array holds, cannot truly answer
 * it, and answers as it would without it.
 */
#ifndef TYNC_SIM_H
#define TYNC_SIM_H

#include "tync.h"

/** @name Statuses of the simulated library's tync_startup()
 * @{ */
#define TYNC_ERR_BAD_SCENARIO (-90) /**< TYNC_SIM could not be read, or the recording its replay= names. */
#define TYNC_ERR_BAD_NEXT (-91)     /**< The library TYNC_NEXT names cannot be used. */
/** @} */

#ifdef __cplusplus
extern "C" {
#endif

/** @name Which side of the contract a report blames (tync_sim_report::side)
 * @{ */
#define TYNC_SIM_SIDE_CLIENT 0  /**< The client broke the contract. */
#define TYNC_SIM_SIDE_LIBRARY 1 /**< The library below the layer broke it (a TYNC-LIB- rule). */
#define TYNC_SIM_SIDE_REPLAY 2  /**< A replay went another way than its recording. */
/** @} */

/**
 * @brief One report of the library's checks, as a report handler gets it.
 *
 * Every string is valid during the handler's call only.
 */
typedef struct tync_sim_report {
    const char *rule;    /**< The rule's stable ID, e.g. "TYNC-ALREADY-STARTED" (docs/checks.md). */
    const char *call;    /**< The call as the trace writes it, with its status, e.g. "startup null -> -8". */
    const char *problem; /**< What the call in hand did wrong. */
    const char *fix;     /**< How to fix it: the rule's fix. */
    int side;            /**< Whose fault it is: a TYNC_SIM_SIDE_ value. */
} tync_sim_report;

/**
 * @brief What the library calls with each report, in place of writing it to standard error.
 * @param report  the report, valid during the call only
 * @param context the context given to tync_sim_set_report_handler(), unread
 */
typedef void (*tync_sim_report_handler)(const tync_sim_report *report, void *context);

/**
 * @brief Sends every later report of the process to handler instead of standard error.
 *
 * Reports are made on the thread of the call or observer call they are
 * about, the library's event thread included, and a handler may be called
 * on several threads at once. It must return, must not throw, and must not
 * call the library. The trace (TYNC_SIM_TRACE) still gets every report;
 * checks.mute and checks.limit apply to the handler
 * as to standard error, and with checks=abort the process ends after the
 * handler returns. A report already under way when the handler is changed
 * may still reach the one it replaced.
 * @param handler the function to call, or null for standard error again
 * @param context passed back unread; may be null
 * @retval TYNC_OK installed
 */
TYNC_API int32_t tync_sim_set_report_handler(tync_sim_report_handler handler, void *context);

#ifdef __cplusplus
}
#endif

#endif /* TYNC_SIM_H */
