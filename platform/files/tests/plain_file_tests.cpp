// A file that must be a plain file is opened at once or refused at once,
// whatever stands under its name, with words that say what does.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "platform/files/plain_file.h"
#include "platform/testing/machine_test.h"

namespace fs = std::filesystem;

namespace {

class PlainFileTest : public platform::testing::MachineTest {};

bool write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return true;
}

}  // namespace

TEST_F(PlainFileTest, OnlyAPlainFileNamedItselfIsOpened) {
    const fs::path target = host("C:\\Docs\\target.pdf");
    write(target, "%PDF-1.4 target");
    struct Row {
        const char* name;
        std::function<bool(const fs::path&)> make;  // false: cannot be made here
        std::string why;                            // "": opened
        std::string why_empty_too;                  // what the same name gives when empty files are taken
    } rows[] = {
        {"plain.pdf", [](const fs::path& p) { return write(p, "%PDF-1.4 plain"); }, "", ""},
        {"empty.pdf", [](const fs::path& p) { return write(p, ""); }, "is empty", ""},
        {"fifo.pdf", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
         "is a FIFO (a named pipe), not a PDF file", "is a FIFO (a named pipe), not a PDF file"},
        {"folder.pdf", [](const fs::path& p) { return fs::create_directory(p); }, "is a folder, not a PDF file",
         "is a folder, not a PDF file"},
        {"link.pdf", [&](const fs::path& p) { return ::symlink(target.c_str(), p.c_str()) == 0; },
         "is a symbolic link, not the PDF itself", "is a symbolic link, not the PDF itself"},
        {"dangling.pdf", [](const fs::path& p) { return ::symlink("/nowhere/at/all.pdf", p.c_str()) == 0; },
         "is a symbolic link, not the PDF itself", "is a symbolic link, not the PDF itself"},
        {"missing.pdf", [](const fs::path&) { return true; }, "does not exist", "does not exist"},
        {"socket.pdf",
         [](const fs::path& p) {
             const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             if (p.string().size() >= sizeof a.sun_path) return false;
             std::strcpy(a.sun_path, p.c_str());
             const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
             ::close(s);
             return bound;
         },
         "is a socket, not a PDF file", "is a socket, not a PDF file"},
        {"device.pdf", [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
         "is a device, not a PDF file", "is a device, not a PDF file"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = "C:\\Docs\\" + std::string(r.name);
        if (!r.make(host(path))) {
            // A device node needs the right to make one, a socket a short path.
            continue;
        }
        for (bool empty_too : {false, true}) {
            const std::string& want = empty_too ? r.why_empty_too : r.why;
            std::string why = "unset";
            const int fd = platform::files::open_plain_file(host(path), why, empty_too);
            EXPECT_EQ(why, want);
            EXPECT_EQ(fd >= 0, want.empty());
            if (fd >= 0) {
                // What was opened is the file under the name, read as it is.
                char head[8] = {};
                EXPECT_EQ(::read(fd, head, 5), r.name == std::string("plain.pdf") ? 5 : 0);
                ::close(fd);
            }
            EXPECT_EQ(platform::files::not_a_plain_file(path, empty_too), want);
        }
    }
    // What the link led to is as it was.
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "%PDF-1.4 target");
}
