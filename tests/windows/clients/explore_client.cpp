// The clients of tync-explore.exe's own tests under Wine:
//   explore_client hang NAME     never ends, and starts a child that never ends
//                                either ("explore_client child NAME"), for the
//                                time bound, which must end both: waits until
//                                the child holds the mutex NAME, says so on
//                                standard output, then waits for the child
//   explore_client child NAME    takes the mutex NAME and waits for ever
//   explore_client gone NAME     exits 0 once no process holds the mutex NAME
//                                (it was abandoned, or no longer exists), 1 when
//                                its holder is still there after 60 s
//   explore_client echo ARGS...  writes each argument on a line of its own on
//                                standard output, and exits 3 (a failure, so
//                                that the runner keeps the output)
//   explore_client exit CODE     ends with the exit code CODE (hexadecimal with
//                                0x), as the system ends a process that crashed
//                                or that it could not load
// The child inherits the client's standard handles (its standard error is
// the runner's pipe). Exit status 2: the child could not be started.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

int hang(const wchar_t *name)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring ready_name = std::wstring(name) + L"-ready";
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
    std::wstring line = L"\"" + std::wstring(self) + L"\" child " + name;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    if (ready == nullptr ||
        CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child) == FALSE) {
        std::fputs("the child could not be started\n", stderr);
        return 2;
    }
    const HANDLE either[] = {ready, child.hProcess};
    if (WaitForMultipleObjects(2, either, FALSE, INFINITE) != WAIT_OBJECT_0) {
        std::fputs("the child ended before it took the mutex\n", stderr);
        return 2;
    }
    std::printf("the child holds the mutex\n");
    std::fflush(stdout);
    WaitForSingleObject(child.hProcess, INFINITE);
    return 0;
}

int child(const wchar_t *name)
{
    HANDLE mutex = CreateMutexW(nullptr, TRUE, name);
    const std::wstring ready_name = std::wstring(name) + L"-ready";
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready_name.c_str());
    if (mutex == nullptr || ready == nullptr) {
        return 2;
    }
    SetEvent(ready);
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WaitForSingleObject(never, INFINITE);
    return 0;
}

int gone(const wchar_t *name)
{
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name);
    if (mutex == nullptr) {
        return 0; // no handle of it is left: its holder has ended
    }
    // Abandoned: its holder ended holding it. The bound is reached only
    // when the holder was never killed.
    const DWORD waited = WaitForSingleObject(mutex, 60000);
    return waited == WAIT_ABANDONED ? 0 : 1;
}

int echo(int argc, wchar_t **argv)
{
    for (int i = 2; i < argc; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string word(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, &word[0], size, nullptr, nullptr);
        std::printf("%s\n", word.c_str());
    }
    return 3;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc == 3 && std::wcscmp(argv[1], L"hang") == 0) {
        return hang(argv[2]);
    }
    if (argc >= 2 && std::wcscmp(argv[1], L"echo") == 0) {
        return echo(argc, argv);
    }
    if (argc == 3 && std::wcscmp(argv[1], L"exit") == 0) {
        ExitProcess(static_cast<UINT>(std::wcstoul(argv[2], nullptr, 0)));
    }
    if (argc == 3 && std::wcscmp(argv[1], L"child") == 0) {
        return child(argv[2]);
    }
    if (argc == 3 && std::wcscmp(argv[1], L"gone") == 0) {
        return gone(argv[2]);
    }
    std::fputs("usage: explore_client hang NAME | child NAME | gone NAME | echo ARGS... | exit CODE\n", stderr);
    return 2;
}
