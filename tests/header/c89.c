/* tync.h compiles as C89, as it promises: a client in the oldest C. */
#include "tync.h"
#include "tync_sim.h"

int tync_header_c89(void);

int tync_header_c89(void)
{
    tync_camera_info info;
    info.permitted_access = TYNC_ACCESS_FULL;
    return (int)sizeof info + TYNC_ERR_BAD_SCENARIO;
}
