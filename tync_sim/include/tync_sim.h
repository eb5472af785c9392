/**
 * @file tync_sim.h
 * @brief What only the simulated TynC library adds to the contract of tync.h.
 *
 * The simulated library keeps tync.h as every TynC library does. Beside it,
 * it reads its settings from the environment when tync_startup() runs
 * (TYNC_SIM: the simulated cameras, injected failures, misuse checks and
 * replay; TYNC_SIM_TRACE: the call trace; TYNC_RECORD: a recording of the
 * run; TYNC_NEXT: another TynC library to stand in front of as a layer),
 * reports misuse with stable IDs on standard error, and answers a startup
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

#endif /* TYNC_SIM_H */
