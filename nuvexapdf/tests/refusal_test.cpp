// What signit refuses: each False leaves the file as it was and logs its
// cause in words a user understands. Only a plain file is signed (a FIFO, a
// device, a folder or a link is named and left alone at once); a file that
// cannot be read or opened, a certificate that cannot sign, a folder that
// cannot be written are each told as what they are. Files that signers
// killed between writing and renaming left are removed by the next signing
// in their folder.
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "nuvexapdf/tests/sign_test.h"

namespace nuvexapdf_tests {
namespace {

namespace fs = std::filesystem;

// What lies at a path: its kind and, for a plain file, its bytes.
struct Found {
    mode_t kind = 0;
    Bytes bytes;
    bool operator==(const Found&) const = default;
};

Found found_at(const fs::path& p) {
    Found f;
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) return f;
    f.kind = st.st_mode & S_IFMT;
    if (S_ISREG(st.st_mode)) f.bytes = pdftest::read_file(p);
    return f;
}

class RefusalTest : public SignTest {
protected:
    void SetUp() override {
        SignTest::SetUp();
        choose(add_certificate("Ruth Example", "ruth@example.org"));
    }
    // Signs in place through a fresh object with `password`; the file must be
    // left as it was and the log must tell `why`.
    void expect_refused(const std::string& pdf, const std::string& why, const std::string& password = "") {
        const Found before = found_at(host(pdf));
        log_lines().clear();
        auto e = platform::com::make_object<nuvexapdf::edit>();
        e->pdfpath = pdf;
        e->savepath = pdf;
        e->pdfpasswd = password;
        EXPECT_FALSE(e->signit());
        EXPECT_TRUE(found_at(host(pdf)) == before) << "changed";
        EXPECT_TRUE(logged(why)) << ::testing::PrintToString(log_messages());
        // Nothing that guesses at the cause.
        EXPECT_FALSE(logged("no test signature")) << ::testing::PrintToString(log_messages());
        EXPECT_FALSE(logged("does not fill its placeholder")) << ::testing::PrintToString(log_messages());
    }
};

TEST_F(RefusalTest, OnlyAPlainPdfIsSignedAndWhatCannotBeOpenedIsNamed) {
    // One PDF for the target and the cut copy: cairo dates each PDF it makes,
    // so one made again a second later has other bytes.
    const Bytes original = pdftest::cairo_pdf(1);
    const std::string target = put_pdf("target.pdf", original);
    Bytes cut = original;
    cut.resize(cut.size() / 3);
    struct Row {
        const char* name;
        std::function<bool(const fs::path&)> make;  // false: cannot be made here
        std::string why;
        std::string password = "";
    } rows[] = {
        {"fifo.pdf", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, "is a FIFO (a named pipe)"},
        {"device.pdf", [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
         "is a device"},
        {"folder.pdf", [](const fs::path& p) { return fs::create_directory(p); }, "is a folder"},
        {"link.pdf", [&](const fs::path& p) { return ::symlink(host_path(target).c_str(), p.c_str()) == 0; },
         "is a symbolic link"},
        {"dangling.pdf", [](const fs::path& p) { return ::symlink("/nowhere/at/all.pdf", p.c_str()) == 0; },
         "is a symbolic link"},
        {"missing.pdf", [](const fs::path&) { return true; }, "does not exist"},
        {"empty.pdf", [](const fs::path& p) { return pdftest::write_file(p, {}), true; }, "is empty"},
        {"cut.pdf", [&](const fs::path& p) { return pdftest::write_file(p, cut), true; },
         "is no PDF that can be read (damaged, cut short, or no PDF at all)"},
        {"garbage.pdf",
         [](const fs::path& p) { return pdftest::write_file(p, pdftest::as_bytes("Hello, this is plain text.\n")), true; },
         "is no PDF that can be read"},
        {"elsewhere.pdf",
         [&](const fs::path&) { return put_encrypted_pdf("elsewhere.pdf", "secret", 1, ""), true; },
         "is encrypted without this suite's password record, and no password was given to open it"},
        {"wrong.pdf", [&](const fs::path&) { return put_encrypted_pdf("wrong.pdf", "secret", 1, "secret"), true; },
         "is encrypted, and the password given does not open it", "not the password"},
        {"record.pdf", [&](const fs::path&) { return put_encrypted_pdf("record.pdf", "secret", 0, "other"), true; },
         "is encrypted, and neither the password in its record nor the document key opens it"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string pdf = "C:\\out\\" + std::string(r.name);
        if (!r.make(host(pdf))) {
            // A device node needs the right to make one.
            EXPECT_EQ(errno, EPERM) << std::strerror(errno);
            continue;
        }
        expect_refused(pdf, "signing: " + pdf + " " + r.why, r.password);
    }
    // What the link pointed to is as it was, and is signed when named itself.
    EXPECT_EQ(read(target), original);
    EXPECT_TRUE(sign_in_place(target));
}

TEST_F(RefusalTest, ACertificateThatCannotSignIsNamed) {
    const std::string dsa = add_certificate("Uma Example", "", true);
    struct Row {
        const char* what;
        std::string container;
        std::string why;
    } rows[] = {
        {"a DSA key", dsa, "the chosen certificate \"Uma Example\" has a DSA key, and only a certificate with an RSA key signs"},
        {"a container the store does not hold", "{no-such-container}",
         "the chosen certificate is not in the personal store (key container {no-such-container}"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        bo::reset_state_for_tests();
        choose(r.container);
        expect_refused(put_pdf("cert.pdf", pdftest::cairo_pdf(1)), r.why + "");
        EXPECT_TRUE(logged(" - nothing is signed"));
    }
    // Chosen and signed with, then removed from the store: the next run of
    // the same process, which keeps the certificate it chose, names it gone.
    bo::reset_state_for_tests();
    const std::string gone = add_certificate("Gwen Example");
    choose(gone);
    ASSERT_TRUE(sign_in_place(put_pdf("first.pdf", pdftest::cairo_pdf(1))));
    const auto folder = cs::store_folder("My");
    ASSERT_TRUE(folder);
    for (const auto& entry : fs::directory_iterator(host(*folder))) fs::remove(entry.path());
    expect_refused(put_pdf("second.pdf", pdftest::cairo_pdf(1)),
                   "the chosen certificate is not in the personal store (key container " + gone);

    // Chosen, then its file in the store damaged (cut short): the damage
    // is named with the file, not taken for a certificate gone.
    bo::reset_state_for_tests();
    const std::string damaged = add_certificate("Dora Example");
    choose(damaged);
    std::string file;
    for (const auto& entry : fs::directory_iterator(host(*folder))) file = entry.path().filename().string();
    ASSERT_FALSE(file.empty());
    const Bytes whole = pdftest::read_file(host(*folder + file));
    pdftest::write_file(host(*folder + file), Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)));
    expect_refused(put_pdf("third.pdf", pdftest::cairo_pdf(1)),
                   "the chosen certificate (key container " + damaged +
                       ") is not among the certificates the personal store can read, and the store holds a file "
                       "that gives none: " + *folder + file +
                       " (it is damaged: it holds no certificate container that can be read (cut short or "
                       "overwritten?)) - nothing is signed");
    EXPECT_FALSE(logged("removed since it was chosen?"));
}

TEST_F(RefusalTest, ASavePathThatIsNoPlainFileIsNamedAndLeftAlone) {
    // The signed file goes to another name than the PDF: what stands there
    // is replaced only when it is a plain file (a link would be replaced by
    // the file while what it points to stays, a FIFO or a folder cannot
    // take it).
    const std::string pdf = put_pdf("source.pdf", pdftest::cairo_pdf(1));
    const std::string other = put_pdf("other.pdf", pdftest::cairo_pdf(2));
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string why;  // "" = signed there
    } rows[] = {
        {"link.pdf", [&](const fs::path& p) { fs::create_symlink(host(other), p); },
         "is a symbolic link, not the PDF itself (only a plain file is signed)"},
        {"fifo.pdf", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, "is a FIFO (a named pipe), not a PDF file"},
        {"folder.pdf", [](const fs::path& p) { fs::create_directory(p); }, "is a folder, not a PDF file"},
        {"plain.pdf", [](const fs::path& p) { pdftest::write_file(p, pdftest::as_bytes("old content")); }, ""},
        {"empty.pdf", [](const fs::path& p) { pdftest::write_file(p, {}); }, ""},
        {"new.pdf", [](const fs::path&) {}, ""},
    };
    const Bytes source = read(pdf), pointed_to = read(other);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string save = "C:\\out\\" + std::string(r.name);
        r.make(host(save));
        const Found before = found_at(host(save));
        log_lines().clear();
        auto e = platform::com::make_object<nuvexapdf::edit>();
        e->pdfpath = pdf;
        e->savepath = save;
        if (!r.why.empty()) {
            EXPECT_FALSE(e->signit());
            EXPECT_TRUE(found_at(host(save)) == before) << "changed";
            EXPECT_TRUE(logged("signing: " + save + " " + r.why + " - it is not signed"))
                << ::testing::PrintToString(log_messages());
        } else {
            EXPECT_TRUE(e->signit()) << ::testing::PrintToString(log_messages());
            EXPECT_NE(verdict(save).pdfsig.find("Signature is Valid."), std::string::npos);
        }
        // The PDF itself, and what the link points to, stay as they were.
        EXPECT_EQ(read(pdf), source);
        EXPECT_EQ(read(other), pointed_to);
    }
}

// Drops the thread's right to pass over access rights (root's), so that a
// folder without write permission refuses it as it refuses any other user;
// gives it back at the end.
class AsAnyUser {
public:
    AsAnyUser() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped_ = syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~AsAnyUser() {
        if (dropped_) syscall(SYS_capset, &header_, saved_);
    }
    AsAnyUser(const AsAnyUser&) = delete;
    AsAnyUser& operator=(const AsAnyUser&) = delete;

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

TEST_F(RefusalTest, AFileOrFolderThatCannotBeWrittenIsNamed) {
    fs::create_directories(host("C:\\locked"));
    const std::string in_locked = "C:\\locked\\doc.pdf";
    write_file(in_locked, pdftest::cairo_pdf(1));
    fs::permissions(host("C:\\locked"), fs::perms::owner_read | fs::perms::owner_exec);
    {
        AsAnyUser user;
        expect_refused(in_locked, "the signed PDF cannot be written to " + in_locked + " (its folder cannot be written to)");
    }
    fs::permissions(host("C:\\locked"), fs::perms::owner_all);

    const std::string read_only = put_pdf("read-only.pdf", pdftest::cairo_pdf(1));
    ASSERT_TRUE(platform::files::SetReadOnly(read_only, true));
    expect_refused(read_only, "the signed PDF cannot be written to " + read_only + " (the file is read-only)");
    ASSERT_TRUE(platform::files::SetReadOnly(read_only, false));
    EXPECT_TRUE(sign_in_place(read_only));
}

TEST_F(RefusalTest, TheNextSigningRemovesWhatKilledSignersLeft) {
    // A signer killed between writing its signed copy and renaming it over
    // the file leaves "<name>.~<process id>-<n>" beside it.
    platform::testing::BackgroundProgram ended("/bin/sleep", {"60"});
    ASSERT_TRUE(ended.started());
    const std::string dead = std::to_string(ended.pid());
    ASSERT_TRUE(ended.kill());
    const std::string alive = std::to_string(::getpid());
    fs::create_directories(host("C:\\other"));
    struct Row {
        std::string path;
        bool removed;
    } rows[] = {
        {"C:\\out\\doc.pdf.~" + dead + "-1", true},       // the file's own, of an ended signer
        {"C:\\out\\report.pdf.~" + dead + "-3", true},    // another file's of that folder
        {"C:\\out\\doc.pdf.~" + alive + "-2", false},     // of a signer still at work
        {"C:\\other\\doc.pdf.~" + dead + "-1", false},    // in another folder
        {"C:\\out\\doc.pdf.bak", false},                  // no writer's name
    };
    for (const auto& r : rows) write_file(r.path, pdftest::cairo_pdf(1));
    const std::string pdf = put_pdf("doc.pdf", pdftest::cairo_pdf(1));
    ASSERT_TRUE(sign_in_place(pdf));
    for (const auto& r : rows) EXPECT_EQ(exists(r.path), !r.removed) << r.path;
    EXPECT_NE(verdict(pdf).pdfsig.find("Signature is Valid."), std::string::npos);
}

}  // namespace
}  // namespace nuvexapdf_tests
