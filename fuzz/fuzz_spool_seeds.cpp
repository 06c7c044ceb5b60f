// Writes seed spool files for fuzz_spool_split into a folder: pages of the
// project's writer behind a spooler part, with spooler records between them,
// and a page that carries another metafile in a comment.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gdi/emf_writer.h"

using namespace platform::gdi;

namespace {

using Bytes = std::vector<uint8_t>;

void save(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
}

Bytes text_page(const std::string& text) {
    EmfWriter w(2540, 2540, 100);
    w.text_out(10, 10, text);
    return w.finish();
}

// A leading part, then each page behind an 8-byte spooler record.
Bytes spool(const std::vector<Bytes>& pages) {
    Bytes b(64, 0);
    b[2] = 1;
    for (const auto& p : pages) {
        for (uint32_t v : {0x0Cu, static_cast<uint32_t>(p.size())})
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        b.insert(b.end(), p.begin(), p.end());
    }
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_spool_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    save(dir, "one.spl", spool({text_page("one")}));
    save(dir, "three.spl", spool({text_page("one"), text_page("two"), text_page("three")}));
    save(dir, "bare.spl", text_page("no spooler part"));
    EmfWriter w(2540, 2540, 100);
    w.text_out(10, 10, "outer");
    w.comment_multiformats(text_page("inner"), {0, 0, 100, 100});
    save(dir, "nested.spl", spool({w.finish(), text_page("after")}));
    return 0;
}
