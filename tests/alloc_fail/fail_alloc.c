/*
 * An LD_PRELOAD interposer that fails one heap allocation of a program's
 * run: with FAIL_ALLOC_AT=N, the N-th call of malloc, calloc, realloc or an
 * aligned allocation counted from the entry of main returns null (with errno
 * ENOMEM); every other call is served. With FAIL_ALLOC_COUNT=FILE it writes
 * the number of allocations it counted to FILE when the process exits, so
 * that a sweep knows how far to go.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *pointer, size_t size);
extern void *__libc_memalign(size_t alignment, size_t size);

static atomic_long counted;
static long fail_at;     /* 0: fail none */
static atomic_int armed; /* set on entry to main */

/* True when this allocation is the one to fail. */
static int fails(void)
{
    if (!atomic_load(&armed)) {
        return 0;
    }
    const long n = atomic_fetch_add(&counted, 1) + 1;
    if (n == fail_at) {
        errno = ENOMEM;
        return 1;
    }
    return 0;
}

void *malloc(size_t size)
{
    return fails() ? NULL : __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    return fails() ? NULL : __libc_calloc(count, size);
}

void *realloc(void *pointer, size_t size)
{
    return fails() ? NULL : __libc_realloc(pointer, size);
}

void *memalign(size_t alignment, size_t size)
{
    return fails() ? NULL : __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size)
{
    return fails() ? NULL : __libc_memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size)
{
    if (fails()) {
        return ENOMEM;
    }
    void *pointer = __libc_memalign(alignment, size);
    if (pointer == NULL) {
        return ENOMEM;
    }
    *out = pointer;
    return 0;
}

/* Counting starts at main, after the loader and the runtimes set up. */
typedef int (*main_fn)(int, char **, char **);
typedef int (*start_main_fn)(main_fn, int, char **, void (*)(void), void (*)(void), void (*)(void), void *);
static main_fn real_main;

static int armed_main(int argc, char **argv, char **envp)
{
    const char *at = getenv("FAIL_ALLOC_AT");
    fail_at = at != NULL ? atol(at) : 0;
    atomic_store(&armed, 1);
    return real_main(argc, argv, envp);
}

int __libc_start_main(main_fn main, int argc, char **argv, void (*init)(void), void (*fini)(void),
                      void (*rtld_fini)(void), void *stack_end)
{
    const start_main_fn next = (start_main_fn)dlsym(RTLD_NEXT, "__libc_start_main");
    real_main = main;
    return next(armed_main, argc, argv, init, fini, rtld_fini, stack_end);
}

__attribute__((destructor)) static void write_count(void)
{
    const char *path = getenv("FAIL_ALLOC_COUNT");
    if (path == NULL) {
        return;
    }
    char text[32];
    const int length = snprintf(text, sizeof text, "%ld\n", atomic_load(&counted));
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (write(fd, text, (size_t)length) < 0) {
            /* nothing to do: the sweep then finds no count */
        }
        close(fd);
    }
}
