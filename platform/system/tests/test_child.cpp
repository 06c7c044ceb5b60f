// A small program the tests start as "C:\Program Files\Nuvexa\child.exe".
//   child sleep        waits until it is ended
//   child exit N       ends with exit code N
//   child fds          records the numbers of its open descriptors
//   child <anything>   records its arguments (also when used as the
//                      document opener)
// Records go to <machine>/child-record.txt, one item per line, replacing
// the file through a rename so a reader never sees half of it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

void record(const std::vector<std::string>& items) {
    const char* machine = std::getenv("NUVEXA_MACHINE");
    if (!machine) return;
    std::filesystem::path file = std::filesystem::path(machine) / "child-record.txt";
    std::filesystem::path tmp = file;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const auto& i : items) out << i << "\n";
    }
    std::filesystem::rename(tmp, file);
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "sleep") {
        for (;;) ::pause();
    }
    if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
    if (mode == "fds") {
        std::vector<std::string> fds;
        for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) fds.push_back(e.path().filename().string());
        record(fds);
        return 0;
    }
    std::vector<std::string> items;
    for (int i = 1; i < argc; ++i) items.emplace_back(argv[i]);
    record(items);
    return 0;
}
