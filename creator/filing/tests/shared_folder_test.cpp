// Filing into an output folder that other accounts may write: an owner's
// folder swapped for a link by another account while jobs are filed, the
// information file or the PDF replaced after they were written, and every
// name a run chooses taken before its move.
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "creator/filing/tests/filing_fixture.h"
#include "platform/files/files.h"
#include "platform/mail/tests/smtp_server.h"
#include "shared/common/regi.h"

namespace creator_test {
namespace {

namespace fs = std::filesystem;
namespace files = platform::files;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The account the other process runs as when the test may change accounts
// (it runs as root): nobody's.
constexpr uid_t kOtherAccount = 65534;

// Another account's process that swaps a folder for a symbolic link and
// back as fast as it can: the folder is renamed aside, a link to `target`
// takes its name for a moment, then the folder comes back. It runs until
// the object goes; the link it may leave then is removed.
class Swapper {
public:
    Swapper(const fs::path& folder, const fs::path& target) : folder_(folder) {
        links_ = static_cast<std::atomic<uint64_t>*>(
            ::mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        new (links_) std::atomic<uint64_t>(0);
        const std::string at = folder.string(), to = target.string();
        std::string aside = at + ".away-000000";
        pid_ = ::fork();
        if (pid_ != 0) return;
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kOtherAccount) != 0 || ::setuid(kOtherAccount) != 0))
            ::_exit(5);
        // Only calls into the kernel from here on (the test's process has
        // threads of its own).
        for (unsigned long n = 0;; ++n) {
            for (size_t i = aside.size(), m = n; i-- > aside.size() - 6; m /= 10) aside[i] = static_cast<char>('0' + m % 10);
            if (::rename(at.c_str(), aside.c_str()) == 0) {
                if (::symlink(to.c_str(), at.c_str()) == 0) links_->fetch_add(1);
                ::usleep(250);
                ::unlink(at.c_str());
                ::rename(aside.c_str(), at.c_str());
            }
            ::usleep(250);
        }
    }
    ~Swapper() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        if (fs::is_symlink(folder_, ec)) fs::remove(folder_, ec);
        ::munmap(links_, sizeof(std::atomic<uint64_t>));
    }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;

    bool started() const { return pid_ > 0; }
    // How often a link stood in the folder's place.
    uint64_t links() const { return links_->load(); }

private:
    fs::path folder_;
    pid_t pid_ = -1;
    std::atomic<uint64_t>* links_ = nullptr;
};

// Everything below a host folder, links not followed: path -> link or not.
std::map<fs::path, bool> everything_in(const fs::path& folder) {
    std::map<fs::path, bool> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        found[it->path()] = it->is_symlink();
    return found;
}

using SharedFolderTest = FilingTest;

// One process files 25 jobs into an output folder that every account may
// write, while a process of another account swaps the owner's folder for a
// link to a folder outside as fast as it can: nothing is written outside
// the output folder, and every job is filed once, in the folder it was
// opened in, or kept until a later pass files it.
TEST_F(SharedFolderTest, AnOwnersFolderSwappedForALinkByAnotherAccountTakesNothingOutOfTheOutputFolder) {
    const std::string out = "C:\\filed\\";
    set("pdfpath", out);
    // The other account may pass through the machine's folders on the way
    // and write the output folder; the target of its link is outside.
    const auto traverse = fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(machine_folder(), traverse, fs::perm_options::replace);
    fs::permissions(machine_folder() / "drive_c", traverse, fs::perm_options::replace);
    fs::create_directories(host(out));
    fs::permissions(host(out), fs::perms::all, fs::perm_options::replace);
    const fs::path outside = machine_folder() / "outside";
    fs::create_directories(outside);

    constexpr int kJobs = 25;
    std::map<uint32_t, int> number;  // job id -> the number its page says
    for (int n = 1; n <= kJobs; ++n) number[submit_job("erin", "Letter", {numbered_page(n)})] = n;
    load_window();
    uint64_t links = 0;
    {
        // The owner's folder is made by the first filing; from then on it
        // is swapped.
        Swapper swapper(host(out) / "erin", outside);
        ASSERT_TRUE(swapper.started());
        for (int round = 0; round < 3 && !queued("P").empty(); ++round) pass();
        links = swapper.links();
    }
    // Without the other account, what was kept is filed.
    for (int round = 0; round < 2 && !queued("P").empty(); ++round) pass();
    RecordProperty("links", std::to_string(links));

    EXPECT_THAT(queued("P"), IsEmpty()) << debug_log();
    EXPECT_THAT(everything_in(outside), IsEmpty());
    std::map<int, std::vector<fs::path>> filed;  // the number -> its PDFs
    for (const auto& [path, link] : everything_in(host(out))) {
        EXPECT_FALSE(link) << path;
        if (fs::is_directory(path)) continue;
        const std::string name = path.filename();
        ASSERT_TRUE(name.ends_with(".pdf") || name.ends_with(".ini")) << path;
        ASSERT_EQ(path.parent_path().filename(), "P") << path;
        const uint32_t id = static_cast<uint32_t>(std::stoul(name.substr(0, name.find('_'))));
        ASSERT_TRUE(number.count(id)) << path;
        if (name.ends_with(".pdf")) filed[number[id]].push_back(path);
    }
    ASSERT_EQ(filed.size(), static_cast<size_t>(kJobs));
    for (const auto& [n, pdfs] : filed) {
        ASSERT_EQ(pdfs.size(), 1u) << "job number " << n << " filed " << pdfs.size() << " times";
        const std::string text =
            platform::testing::run_tool("pdftotext " + platform::testing::quoted(pdfs[0].string()) + " -");
        EXPECT_THAT(text, HasSubstr("Job number " + std::to_string(n) + "\n")) << pdfs[0];
    }
}

// What the mail sends is what the run wrote: the information file or the
// PDF replaced after it was written (by a link to a file only root may
// read, or by a file of another's) changes nothing the mail holds, and
// nothing is written through the link.
TEST_F(SharedFolderTest, TheMailHoldsTheRunsOwnFilesWhateverStandsUnderTheirNamesLater) {
    platform::mail::testing::SmtpServer server;
    ASSERT_TRUE(server.ok()) << server.failure();
    use_mail(server.port());
    use_watching_log();
    const fs::path secret = machine_folder() / "secret.txt";
    std::ofstream(secret) << "TOPSECRET";
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    const std::string folder = kOut + "clerk\\P\\";
    struct Case {
        const char* name;
        const char* after;  // the step after which the file is replaced
        const char* ext;    // the file replaced
        bool link;          // by a link to the secret, else by a file of another's
    } cases[] = {
        {"the information file, by a link", ": information file ", ".ini", true},
        {"the information file, by another's file", ": information file ", ".ini", false},
        {"the PDF, by a link", " filed as ", ".pdf", true},
        {"the PDF, by another's file", " filed as ", ".pdf", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t id = submit_job("clerk", "Offer", {numbered_page(++n)});
        const std::string stem = folder + std::to_string(id) + "_" + stamp();
        bool replaced = false;
        g_on_line = [&](const std::string& line) {
            if (replaced || line.find("job " + std::to_string(id) + c.after) == std::string::npos) return;
            const fs::path at = host(stem + c.ext);
            fs::remove(at);
            if (c.link)
                fs::create_symlink(secret, at);
            else
                std::ofstream(at) << "[PDF]\r\njobid=999\r\nTOPSECRET=1\r\n";
            replaced = true;
        };
        load_window();
        make_first();
        g_on_line = nullptr;
        ASSERT_TRUE(replaced);
        ASSERT_TRUE(server.wait_for(static_cast<size_t>(n), 20000)) << debug_log();
        const auto mail = server.messages().back();
        EXPECT_THAT(mail.body, HasSubstr("jobid=" + std::to_string(id)));
        EXPECT_THAT(mail.raw, Not(HasSubstr("TOPSECRET")));
        const std::string name = std::to_string(id) + "_" + stamp();
        ASSERT_THAT(mail.attachment_names, ElementsAre(name + ".ini", name + ".pdf"));
        EXPECT_THAT(mail.attachment(name + ".ini"), HasSubstr("recipient=desk@example.org"));
        const std::string pdf_text = platform::testing::run_tool(
            "pdftotext " + platform::testing::quoted(mail.attachment_path(name + ".pdf").string()) + " -");
        EXPECT_THAT(pdf_text, HasSubstr("Job number " + std::to_string(n) + "\n"));
        // The information file's name is the run's again: the link or the
        // other file was replaced, never written through.
        EXPECT_THAT(read(stem + ".ini"), HasSubstr("jobid=" + std::to_string(id)));
        std::ifstream in(secret);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "TOPSECRET");
        EXPECT_THAT(queued("P"), IsEmpty());
    }
}

// A name another process takes before the move, at every try: the job
// stays queued as it was, nothing is logged as filed, written beside it or
// mailed, and the next pass files it under a free name.
TEST_F(SharedFolderTest, ANameTakenBeforeEveryMoveKeepsTheJob) {
    platform::mail::testing::SmtpServer server;
    ASSERT_TRUE(server.ok()) << server.failure();
    use_mail(server.port());
    use_watching_log();
    const std::string folder = kOut + "clerk\\P\\";
    const uint32_t id = submit_job("clerk", "Raced", {numbered_page(3)});
    const std::string moving = "job " + std::to_string(id) + " is being filed as ";
    std::vector<std::string> taken;
    g_on_line = [&](const std::string& line) {
        if (const auto at = line.find(moving); at != std::string::npos) {
            taken.push_back(line.substr(at + moving.size()));
            ASSERT_TRUE(files::write_all_atomic(taken.back(), "another process's file"));
        }
    };
    load_window();
    make_first();
    g_on_line = nullptr;

    ASSERT_GE(taken.size(), 2u);
    const std::string log = debug_log();
    EXPECT_THAT(log, HasSubstr("job " + std::to_string(id) + " not filed: copy to " + taken.back() +
                               " failed: a file of that name is already there"));
    EXPECT_THAT(log, Not(HasSubstr("job " + std::to_string(id) + " filed as ")));
    EXPECT_THAT(log, Not(HasSubstr("job " + std::to_string(id) + ": information file")));
    EXPECT_THAT(queued("P"), ElementsAre(id));
    EXPECT_EQ(files_in(folder).size(), taken.size());
    for (const auto& pdf : taken) EXPECT_EQ(read(pdf), "another process's file");
    EXPECT_THAT(files_in(regi::get_temp_folder()), IsEmpty());
    EXPECT_FALSE(server.wait_for(1, 1000));

    make_first();
    EXPECT_THAT(queued("P"), IsEmpty());
    ASSERT_TRUE(server.wait_for(1, 20000));
    EXPECT_EQ(files_in(folder).size(), taken.size() + 2);
}

}  // namespace
}  // namespace creator_test
