// Helpers the tests share: reading a file into lines, a scratch path, and
// the number of threads the process runs.
#ifndef SORVANE_TESTS_TEST_UTIL_H
#define SORVANE_TESTS_TEST_UTIL_H

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// 1 in a build under AddressSanitizer or ThreadSanitizer, which g++ and clang
// say in different ways; else 0.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SORVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SORVANE_SANITIZED 1
#endif
#endif
#ifndef SORVANE_SANITIZED
#define SORVANE_SANITIZED 0
#endif

namespace test_util {

// The lines of a file, without their line feeds; none when it cannot be read.
inline std::vector<std::string> read_lines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream file(path, std::ios::binary);
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The whole of a file; empty when it cannot be read.
inline std::string read_file(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A path in the temporary folder, unique to this process and name.
inline std::string temp_path(const std::string &name)
{
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/sorvane-" + std::to_string(getpid()) + "-" +
           name;
}

// Threads of this process, as the kernel lists them.
inline int thread_count()
{
    int count = 0;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(dir)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(dir);
    }
    return count;
}

} // namespace test_util

#endif
