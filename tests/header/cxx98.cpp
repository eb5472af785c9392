// tync.h compiles as C++98, as it promises: a client in the oldest C++.
#include "tync.h"
#include "tync_sim.h"

int tync_header_cxx98();

int tync_header_cxx98()
{
    tync_camera_info info = tync_camera_info();
    info.permitted_access = TYNC_ACCESS_FULL;
    return static_cast<int>(sizeof info) + TYNC_ERR_BAD_NEXT;
}
