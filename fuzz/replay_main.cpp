// Replays fuzz inputs through the fuzz target without libFuzzer, so that any
// compiler's build runs the committed corpus as an ordinary test.
//   fuzz_replay FILE_OR_DIRECTORY...
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Feeds the bytes of each input, named directly or found in a named directory, to the linked fuzz
// target. A failed check there aborts the process, so the closing summary prints only if none
// failed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

int replay_file(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat info;
        if (stat(argv[i], &info) != 0) {
            std::fprintf(stderr, "fuzz_replay: cannot read %s\n", argv[i]);
            return 1;
        }
        if (!S_ISDIR(info.st_mode)) {
            replayed += replay_file(argv[i]);
            continue;
        }
        DIR *dir = opendir(argv[i]);
        // With a null dir the loop ends at once and adds nothing to the count.
        while (const dirent *entry = dir != nullptr ? readdir(dir) : nullptr) {
            // Skips "." and ".." and, with them, hidden files.
            if (entry->d_name[0] != '.') {
                replayed += replay_file(std::string(argv[i]) + "/" + entry->d_name);
            }
        }
        if (dir != nullptr) {
            closedir(dir);
        }
    }
    std::fprintf(stderr, "fuzz_replay: %d inputs replayed, every check held\n", replayed);
    // Zero inputs count as failure, so an empty corpus directory cannot pass the test.
    return replayed > 0 ? 0 : 1;
}
