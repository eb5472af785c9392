// The next library: loading it, and finding its operations (by name on ELF
// platforms, by the ordinals of tync.def on Windows).
#include "layer/next_library.h"

#include "calls/operations.h"
#include "output/output_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#endif

#include <algorithm>

namespace tync_sim {

namespace {

#ifdef _WIN32
HMODULE this_module()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&this_module), &module);
    return module;
}

bool is_absolute(const std::string &path)
{
    return (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
           (path.size() > 1 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/'));
}
#else
// The file this library was loaded from.
std::string this_file()
{
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void *>(&this_file), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    return info.dli_fname;
}

bool is_absolute(const std::string &path)
{
    return !path.empty() && path[0] == '/';
}

// A library whose calls to its own exported names could bind to ours (ELF
// looks symbols up in the program's global scope first) is loaded with its
// own symbols first. Sanitizers cannot follow RTLD_DEEPBIND.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kDeepBind = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kDeepBind = 0;
#else
constexpr int kDeepBind = RTLD_DEEPBIND;
#endif
#else
constexpr int kDeepBind = RTLD_DEEPBIND;
#endif
#endif

// Finds the operation by the ordinal tync.def gives it on Windows, and by
// its name, tync_<operation>, elsewhere.
// The address range of the code of the loaded library that holds address:
// on Windows the module's whole image; on ELF platforms, from the start of
// its first executable segment to the end of its last.
struct CodeRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};

#ifdef _WIN32
CodeRange code_of(void *library, const void *)
{
    CodeRange range;
    const auto base = reinterpret_cast<std::uintptr_t>(library);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) {
        return range;
    }
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + static_cast<std::uintptr_t>(dos->e_lfanew));
    if (nt->Signature != IMAGE_NT_SIGNATURE) {
        return range;
    }
    range.begin = base;
    range.end = base + nt->OptionalHeader.SizeOfImage;
    return range;
}
#else
struct CodeSearch {
    std::uintptr_t address = 0;
    CodeRange range;
};

int find_code(dl_phdr_info *info, std::size_t, void *data)
{
    auto *search = static_cast<CodeSearch *>(data);
    bool holds = false;
    CodeRange range;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) {
            continue;
        }
        const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        const std::uintptr_t end = begin + segment.p_memsz;
        holds = holds || (search->address >= begin && search->address < end);
        range.begin = range.begin == 0 ? begin : std::min(range.begin, begin);
        range.end = std::max(range.end, end);
    }
    if (!holds) {
        return 0;
    }
    search->range = range;
    return 1; // found: the search ends
}

CodeRange code_of(void *, const void *address)
{
    CodeSearch search;
    search.address = reinterpret_cast<std::uintptr_t>(address);
    dl_iterate_phdr(find_code, &search);
    return search.range;
}
#endif

template <typename Function> void find(void *library, Operation operation, Function *out, std::string *missing)
{
    const OperationInfo &info = kOperations[static_cast<int>(operation)];
    const std::string name = std::string("tync_") + info.name;
#ifdef _WIN32
    FARPROC found = GetProcAddress(static_cast<HMODULE>(library), MAKEINTRESOURCEA(info.ordinal));
    *out = reinterpret_cast<Function>(reinterpret_cast<void *>(found));
#else
    *out = reinterpret_cast<Function>(dlsym(library, name.c_str()));
#endif
    if (*out == nullptr && missing->empty()) {
        *missing = name;
    }
}

} // namespace

bool NextLibrary::this_library_is(const std::string &path)
{
    if (path.empty()) {
        return false;
    }
#ifdef _WIN32
    // Compared as files: a module looked up by a full path may be found by
    // its base name alone, which a copy in another folder shares.
    wchar_t file[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(this_module(), file, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return false;
    }
    std::string self;
    for (const wchar_t *p = file; *p != L'\0'; ++p) {
        if (*p > 0x7f) {
            return false; // the comparison below takes UTF-8; this path is not worth the conversion
        }
        self += static_cast<char>(*p);
    }
    return same_file(self, path);
#else
    const std::string self = this_file();
    return !self.empty() && same_file(self, path);
#endif
}

bool NextLibrary::load(const std::string &path, std::string *problem)
{
    if (loaded_) {
        if (path == path_) {
            return true;
        }
        *problem = "it names another library than the one this process loaded at its first tync_startup, " + path_ +
                   ". Keep TYNC_NEXT the same for the whole process";
        return false;
    }
    if (!is_absolute(path)) {
        *problem = "it is not an absolute path, and a search for a library by name can load a planted file. Give "
                   "the full path of the TynC library to put this one in front of";
        return false;
    }
    if (this_library_is(path)) {
        *problem = "it names this library itself. Name the other TynC library, e.g. the vendor's TynC.dll in its "
                   "own folder";
        return false;
    }
#ifdef _WIN32
    const std::wstring wide = widen(path);
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
        *problem = "there is no such file. Give the full path of an existing TynC library";
        return false;
    }
    std::string not_regular;
    if (!is_regular_file(path, &not_regular)) {
        // Loading a FIFO would wait for a writer; a folder never loads.
        *problem = "it " + not_regular + ". Give the full path of a TynC library file";
        return false;
    }
    void *library = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
        *problem = "it does not load as a library (error " + std::to_string(GetLastError()) +
                   "). Give the full path of a 64-bit TynC DLL";
        return false;
    }
    if (static_cast<HMODULE>(library) == this_module()) {
        *problem = "it leads back to this library. Name the other TynC library";
        return false;
    }
#else
    struct stat info = {};
    if (stat(path.c_str(), &info) != 0) {
        *problem = "there is no such file. Give the full path of an existing TynC library";
        return false;
    }
    std::string not_regular;
    if (!is_regular_file(path, &not_regular)) {
        // Loading a FIFO would wait for a writer; a folder never loads.
        *problem = "it " + not_regular + ". Give the full path of a TynC library file";
        return false;
    }
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | kDeepBind);
    if (library == nullptr) {
        const char *why = dlerror(); // NOLINT(concurrency-mt-unsafe): read at once, under the library's lock
        *problem = "it does not load as a library (" + std::string(why != nullptr ? why : "unknown error") +
                   "). Give the full path of a TynC shared library";
        return false;
    }
#endif
    std::string missing;
    NextOperations found;
#define TYNC_SIM_FIND_OPERATION(name, ...) find(library, Operation::name, &found.name, &missing);
    TYNC_SIM_OPERATIONS(TYNC_SIM_FIND_OPERATION)
#undef TYNC_SIM_FIND_OPERATION
    if (!missing.empty()) {
        *problem = "it lacks the operation " + missing + ". Give the full path of a TynC library";
        return false; // left loaded: unloading a library that may have started threads is not safe
    }
    // A copy of this library says so by this name: it then acts as the
    // simulated cameras behind this one. Asked of the library itself, since
    // under RTLD_LOCAL (ctypes' default, and most plug-in loaders') neither
    // copy can find the other's symbols, and on Windows a module's name does
    // not tell a copy from the original.
#ifdef _WIN32
    void *handshake = reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), "tync_sim_behind_layer"));
#else
    void *handshake = dlsym(library, "tync_sim_behind_layer");
#endif
    if (handshake != nullptr) {
        reinterpret_cast<void (*)()>(handshake)();
    }
    operations_ = found;
    const CodeRange code = code_of(library, reinterpret_cast<const void *>(found.startup));
    code_begin_.store(code.begin, std::memory_order_relaxed);
    code_end_.store(code.end, std::memory_order_relaxed);
    path_ = path;
    loaded_ = true;
    return true;
}

} // namespace tync_sim
