// tync-explore on Windows: the client made with CreateProcessW, suspended
// until it is in a job object of its own (every process it starts joins the
// job; closing the job kills what is left of it: JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE),
// its standard error an anonymous pipe that a thread of its own reads to the
// end, which comes once the client and every process that inherited the pipe
// have ended; the job terminated whole at the time bound. Paths, the command
// line and the environment are UTF-16 towards the system, UTF-8 inside.
#include "explore/platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace tync_explore {

struct Child::System {
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    HANDLE pipe = nullptr;   // the read end of its standard error
    HANDLE reader = nullptr; // the thread that reads it: it ends after the pipe's end and the process's
    std::string read;        // what the reader read: the reader's until it has ended
};

Child::Child() : system(std::make_unique<System>()) {}
Child::Child(Child &&) noexcept = default;
Child &Child::operator=(Child &&) noexcept = default;
Child::~Child() = default;

namespace {

std::wstring wide(const std::string &text)
{
    if (text.empty()) {
        return std::wstring();
    }
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size);
    return out;
}

std::string narrow(const wchar_t *text, std::size_t length)
{
    if (length == 0) {
        return std::string();
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], size, nullptr, nullptr);
    return out;
}

std::string narrow(const std::wstring &text)
{
    return narrow(text.data(), text.size());
}

// The system's text for an error code, without its closing period and line end.
std::string why(DWORD error)
{
    wchar_t *text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string out = length > 0 ? narrow(text, length) : "error " + std::to_string(error);
    LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
        out.pop_back();
    }
    return out;
}

// An argument as the C runtime's command-line parsing (CommandLineToArgvW)
// reads it back: quoted when it holds a space, a tab or a quote, or is
// empty, each quote and the backslashes before it escaped. Quoted also when
// it holds a character that cmd.exe reads on its own, so that a printed line
// keeps it.
std::string argument(const std::string &word, const char *special)
{
    if (!word.empty() && word.find_first_of(special) == std::string::npos) {
        return word;
    }
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

constexpr const char *kArgumentSpecial = " \t\n\v\"";
constexpr const char *kShellSpecial = " \t\n\v\"&|<>^()%!,;=";

// The environment block: this process's entries, those named in settings
// replaced by them (names compared as Windows does, case aside), sorted by
// name as CreateProcessW asks.
std::wstring environment_block(const std::vector<std::string> &settings)
{
    std::vector<std::wstring> entries;
    const auto name_of = [](const std::wstring &entry) {
        // An entry of the current folder of a drive (=C:=C:\...) begins with '='.
        return entry.substr(0, entry.find(L'=', 1));
    };
    std::vector<std::wstring> replacing;
    replacing.reserve(settings.size());
    for (const std::string &setting : settings) {
        replacing.push_back(wide(setting));
    }
    wchar_t *block = GetEnvironmentStringsW();
    for (const wchar_t *entry = block; entry != nullptr && *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        const std::wstring text = entry;
        const bool replaced = std::any_of(replacing.begin(), replacing.end(), [&](const std::wstring &setting) {
            return _wcsicmp(name_of(text).c_str(), name_of(setting).c_str()) == 0;
        });
        if (!replaced) {
            entries.push_back(text);
        }
    }
    FreeEnvironmentStringsW(block);
    entries.insert(entries.end(), replacing.begin(), replacing.end());
    std::stable_sort(entries.begin(), entries.end(), [&](const std::wstring &a, const std::wstring &b) {
        return _wcsicmp(name_of(a).c_str(), name_of(b).c_str()) < 0;
    });
    std::wstring out;
    for (const std::wstring &entry : entries) {
        out += entry;
        out += L'\0';
    }
    return out + L'\0';
}

// The reader's thread: the pipe read to its end, then the process awaited,
// so that the thread's end is the run's.
DWORD WINAPI read_to_the_end(void *argument)
{
    auto *system = static_cast<Child::System *>(argument);
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(system->pipe, buffer, sizeof buffer, &got, nullptr) != FALSE) {
        system->read.append(buffer, got);
    }
    WaitForSingleObject(system->process, INFINITE);
    return 0;
}

void close(HANDLE *handle)
{
    if (*handle != nullptr && *handle != INVALID_HANDLE_VALUE) {
        CloseHandle(*handle);
    }
    *handle = nullptr;
}

// The exit codes by which the loader says the program could not run at all.
const char *not_loaded(DWORD code)
{
    switch (code) {
    case 0xC0000135UL:
        return "a DLL it needs was not found";
    case 0xC0000139UL:
        return "a function it imports was not found in its DLL";
    case 0xC000007BUL:
        return "it, or a DLL it needs, is not a program for this system";
    case 0xC0000142UL:
        return "a DLL it needs failed to start";
    default:
        return nullptr;
    }
}

// Whether the program a command names, found as SearchPathW finds it (with
// .exe first, then as it is), is not a Windows program: its file does not
// begin with an MZ header whose e_lfanew (at 0x3C) points at "PE\0\0".
// False when no such file is found or it cannot be read: then nothing is
// known of it.
bool not_a_windows_program(const std::string &name)
{
    const std::wstring file = wide(name);
    wchar_t path[MAX_PATH + 1];
    DWORD length = SearchPathW(nullptr, file.c_str(), L".exe", MAX_PATH + 1, path, nullptr);
    if (length == 0 || length > MAX_PATH) {
        length = SearchPathW(nullptr, file.c_str(), nullptr, MAX_PATH + 1, path, nullptr);
    }
    if (length == 0 || length > MAX_PATH) {
        return false;
    }
    HANDLE handle = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    unsigned char header[0x40] = {};
    DWORD got = 0;
    const bool read = ReadFile(handle, header, sizeof header, &got, nullptr) != FALSE && got > 0;
    bool pe = false;
    if (read && got == sizeof header && header[0] == 'M' && header[1] == 'Z') {
        const LONG offset = static_cast<LONG>(header[0x3C] | (header[0x3D] << 8U) | (header[0x3E] << 16U) |
                                              (static_cast<unsigned long>(header[0x3F]) << 24U));
        unsigned char signature[4] = {};
        LARGE_INTEGER at = {};
        at.QuadPart = offset;
        pe = offset >= 0 && SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) != FALSE &&
             ReadFile(handle, signature, sizeof signature, &got, nullptr) != FALSE && got == sizeof signature &&
             std::memcmp(signature, "PE\0\0", 4) == 0;
    }
    CloseHandle(handle);
    return read && !pe;
}

const char *exception_name(DWORD code)
{
    switch (code) {
    case 0xC0000005UL:
        return "an access violation";
    case 0xC000001DUL:
        return "an illegal instruction";
    case 0xC0000094UL:
        return "an integer division by zero";
    case 0xC00000FDUL:
        return "a stack overflow";
    case 0xC0000374UL:
        return "a corrupted heap";
    case 0xC0000409UL:
        return "a fast fail, or a stack buffer overrun";
    case 0x80000003UL:
        return "a breakpoint";
    default:
        return "";
    }
}

} // namespace

bool start(const std::vector<std::string> &command, const std::vector<std::string> &settings,
           const std::string &out_path, Child *child, std::string *problem)
{
    // A path names one file, which is looked at before it runs: Wine would
    // start a program of its own system, outside any job. A bare name is
    // left to CreateProcessW's search, and looked at only when it fails.
    if (command[0].find_first_of("\\/:") != std::string::npos && not_a_windows_program(command[0])) {
        *problem = "cannot run " + command[0] + ": it is not a Windows program";
        return false;
    }
    std::wstring line;
    for (const std::string &word : command) {
        line += (line.empty() ? L"" : L" ") + wide(argument(word, kArgumentSpecial));
    }
    std::wstring env = environment_block(settings);

    SECURITY_ATTRIBUTES inherited = {};
    inherited.nLength = sizeof inherited;
    inherited.bInheritHandle = TRUE;
    HANDLE out = CreateFileW(wide(out_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &inherited,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        *problem = "cannot make " + out_path + ": " + why(GetLastError());
        return false;
    }
    // Only the handles made here for this child are inheritable, and only
    // until it is made: a client started later never holds this one's pipe.
    HANDLE err_read = nullptr;
    HANDLE err_write = nullptr;
    if (CreatePipe(&err_read, &err_write, &inherited, 0) == FALSE) {
        *problem = "no pipe could be made: " + why(GetLastError());
        CloseHandle(out);
        return false;
    }
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE in = nullptr;
    HANDLE own_in = GetStdHandle(STD_INPUT_HANDLE);
    if (own_in == nullptr || own_in == INVALID_HANDLE_VALUE ||
        DuplicateHandle(GetCurrentProcess(), own_in, GetCurrentProcess(), &in, 0, TRUE, DUPLICATE_SAME_ACCESS) ==
            FALSE) {
        in = CreateFileW(L"nul", // the null device
                         GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
    }

    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job == nullptr ||
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) == FALSE) {
        *problem = "no job object could be made: " + why(GetLastError());
        close(&job);
        close(&in);
        close(&err_read);
        close(&err_write);
        close(&out);
        return false;
    }

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err_write;
    PROCESS_INFORMATION made = {};
    const BOOL created =
        CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                       &env[0], nullptr, &startup, &made);
    const DWORD error = GetLastError();
    close(&in);
    close(&err_write);
    close(&out);
    if (created == FALSE) {
        *problem = "cannot run " + command[0] + ": " +
                   (error == ERROR_BAD_EXE_FORMAT || not_a_windows_program(command[0]) ? "it is not a Windows program"
                                                                                       : why(error));
        close(&job);
        close(&err_read);
        return false;
    }
    if (AssignProcessToJobObject(job, made.hProcess) == FALSE) {
        const DWORD assign_error = GetLastError();
        // Wine starts a program of its own system outside Windows: no job
        // can hold it.
        *problem = not_a_windows_program(command[0])
                       ? "cannot run " + command[0] + ": it is not a Windows program"
                       : "cannot put " + command[0] + " in a job object: " + why(assign_error);
        TerminateProcess(made.hProcess, 1);
        WaitForSingleObject(made.hProcess, INFINITE);
        CloseHandle(made.hThread);
        CloseHandle(made.hProcess);
        close(&job);
        close(&err_read);
        return false;
    }
    Child::System &system = *child->system;
    system.process = made.hProcess;
    system.job = job;
    system.pipe = err_read;
    system.reader = CreateThread(nullptr, 0, read_to_the_end, &system, 0, nullptr);
    if (system.reader == nullptr) {
        *problem = "no thread could be made: " + why(GetLastError());
        TerminateJobObject(job, 1);
        WaitForSingleObject(made.hProcess, INFINITE);
        CloseHandle(made.hThread);
        close(&system.process);
        close(&system.job);
        close(&system.pipe);
        return false;
    }
    ResumeThread(made.hThread);
    CloseHandle(made.hThread);
    child->id = made.dwProcessId;
    return true;
}

std::vector<std::size_t> wait_for_ends(const std::vector<Child *> &children,
                                       std::chrono::steady_clock::time_point until)
{
    // One handle a child, its reader's thread: at most 64 (MAXIMUM_WAIT_OBJECTS), --jobs's bound.
    std::vector<HANDLE> readers;
    readers.reserve(children.size());
    for (const Child *child : children) {
        readers.push_back(child->system->reader);
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    const DWORD bound = static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
    std::vector<std::size_t> ended;
    if (readers.empty() ||
        WaitForMultipleObjects(static_cast<DWORD>(readers.size()), readers.data(), FALSE, bound) == WAIT_TIMEOUT) {
        return ended;
    }
    for (std::size_t i = 0; i < readers.size(); ++i) {
        if (WaitForSingleObject(readers[i], 0) == WAIT_OBJECT_0) {
            ended.push_back(i);
        }
    }
    return ended;
}

void kill_group(Child *child)
{
    TerminateJobObject(child->system->job, 1);
}

Ending collect(Child *child)
{
    Child::System &system = *child->system;
    WaitForSingleObject(system.reader, INFINITE);
    child->output += system.read;
    DWORD code = 0;
    GetExitCodeProcess(system.process, &code);
    close(&system.reader);
    close(&system.pipe);
    close(&system.process);
    close(&system.job); // kills what is left of the job
    system = Child::System();
    Ending ending;
    ending.code = code;
    if (const char *loader = not_loaded(code)) {
        ending.kind = Ending::Kind::not_started;
        ending.name = loader;
    } else if ((code & 0xF0000000UL) == 0xC0000000UL || code == 0x80000003UL) {
        ending.kind = Ending::Kind::exception;
        ending.name = exception_name(code);
    }
    return ending;
}

std::vector<std::string> arguments(int, char **)
{
    int count = 0;
    wchar_t **words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 0; words != nullptr && i < count; ++i) {
        out.push_back(narrow(words[i], std::wcslen(words[i])));
    }
    LocalFree(words);
    return out;
}

bool environment(const char *name, std::string *value)
{
    const std::wstring key = wide(name);
    const DWORD size = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return false;
        }
        value->clear(); // set, and empty
        return true;
    }
    std::wstring text(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(key.c_str(), &text[0], size);
    text.resize(length);
    *value = narrow(text);
    return true;
}

bool stderr_is_terminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

std::string temporary_folder()
{
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, path);
    std::string folder = length > 0 && length <= MAX_PATH ? narrow(path, length) : ".";
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) {
        folder.pop_back(); // C:\ stays whole
    }
    return folder;
}

std::string joined(const std::string &folder, const std::string &name)
{
    const bool separated = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
    return folder + (separated ? "" : "\\") + name;
}

std::string system_path(const std::string &path)
{
    std::string out = path;
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

bool make_folder(const std::string &path, bool *made, std::string *problem)
{
    *made = CreateDirectoryW(wide(path).c_str(), nullptr) != FALSE;
    if (!*made && GetLastError() != ERROR_ALREADY_EXISTS) {
        *problem = "cannot make " + path + ": " + why(GetLastError());
        return false;
    }
    return true;
}

bool make_new_folder(const std::string &parent, const std::string &prefix, std::string *made, std::string *problem)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    LARGE_INTEGER counter = {};
    QueryPerformanceCounter(&counter);
    unsigned long long state = static_cast<unsigned long long>(counter.QuadPart) ^
                               (static_cast<unsigned long long>(GetCurrentProcessId()) << 32U);
    DWORD error = ERROR_ALREADY_EXISTS;
    // A name another folder has already is drawn again; CreateDirectoryW
    // makes one folder or fails, so that no two sweeps share one.
    for (int attempt = 0; attempt < 1000 && error == ERROR_ALREADY_EXISTS; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            name += kLetters[(state >> 33U) % (sizeof kLetters - 1)];
        }
        const std::string folder = joined(parent, name);
        if (CreateDirectoryW(wide(folder).c_str(), nullptr) != FALSE) {
            *made = folder;
            return true;
        }
        error = GetLastError();
    }
    *problem = "cannot make a folder for the recordings in " + parent + ": " + why(error);
    return false;
}

void remove_file(const std::string &path)
{
    DeleteFileW(wide(path).c_str());
}

void remove_empty_folder(const std::string &path)
{
    RemoveDirectoryW(wide(path).c_str());
}

std::vector<std::string> names_in(const std::string &folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found = {};
    HANDLE listing = FindFirstFileW(wide(joined(folder, "*")).c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        names.push_back(narrow(found.cFileName, std::wcslen(found.cFileName)));
    } while (FindNextFileW(listing, &found) != FALSE);
    FindClose(listing);
    return names;
}

std::FILE *open_file(const std::string &path, const char *mode)
{
    return _wfopen(wide(path).c_str(), wide(mode).c_str());
}

std::string shell_word(const std::string &word)
{
    std::string quoted = argument(word, kShellSpecial);
    if (word.find('"') == std::string::npos) {
        return quoted; // its quotes pair up: cmd.exe takes what they hold as it is
    }
    // A quote of its own, escaped for the program (\"), would leave cmd.exe
    // counting the quotes out of step: each character that cmd.exe reads,
    // quotes included, is escaped for it with ^ instead.
    std::string out;
    for (const char c : quoted) {
        if (std::strchr("()%!^\"<>&|", c) != nullptr) {
            out += '^';
        }
        out += c;
    }
    return out;
}

std::string shell_line(const std::string &name, const std::string &value, const std::string &command_line)
{
    // cmd.exe, in a cmd of its own so that the variable stays with this line:
    // cmd /c strips the outer quotes and runs the rest.
    return "cmd /c \"set \"" + name + "=" + value + "\" && " + command_line + "\"";
}

} // namespace tync_explore
