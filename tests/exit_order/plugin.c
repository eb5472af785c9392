/* A plug-in that starts the library, and shuts it down in its destructor,
 * at the process's exit. Built twice: linked against the library, and not
 * (it then finds the library's operations in the program's global scope). */
#include "tync.h"

#include <dlfcn.h>
#include <string.h>

static void (*shut_down)(void);

#ifdef LINKS_AGAINST_LIBRARY
#define PLUGIN_START linked_plugin_start
#else
#define PLUGIN_START plugin_start
#endif

int PLUGIN_START(void);
int PLUGIN_START(void)
{
#ifdef LINKS_AGAINST_LIBRARY
    shut_down = tync_shutdown;
    return tync_startup(NULL);
#else
    void *found = dlsym(RTLD_DEFAULT, "tync_startup");
    int32_t (*start)(void *) = NULL;
    memcpy(&start, &found, sizeof start); /* POSIX: a function's address fits an object pointer */
    found = dlsym(RTLD_DEFAULT, "tync_shutdown");
    memcpy(&shut_down, &found, sizeof shut_down);
    return start != NULL && shut_down != NULL ? start(NULL) : -1;
#endif
}

__attribute__((destructor)) static void plugin_end(void)
{
    if (shut_down != NULL) {
        shut_down();
    }
}
