// Filing into an output folder that other accounts may write: an owner's
// folder swapped for a link by another account while jobs are filed, the
// information file or the PDF replaced after they were written, and every
// name a run chooses taken before its move.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "creator/filing/filing.h"
#include "creator/filing/tests/filing_fixture.h"
#include "platform/com/com.h"
#include "platform/files/files.h"
#include "platform/files/work_files.h"
#include "platform/mail/tests/smtp_server.h"
#include "shared/common/regi.h"
#include "shared/printers/printers.h"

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

// In a child made by fork: goes on as the other account when the test runs
// as root. Only calls into the kernel from here on (the test's process has
// threads of its own), on what was prepared before the fork.
void become_other_account() {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kOtherAccount) != 0 || ::setuid(kOtherAccount) != 0))
        ::_exit(5);
}

// Runs `act` in a process of the other account and waits for it; true when
// `act` returned true there.
bool as_other_account(const std::function<bool()>& act) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        become_other_account();
        ::_exit(act() ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file the other account makes at `path` with `mode` (set-id bits too).
bool others_file(const fs::path& path, mode_t mode) {
    const std::string at = path.string();
    return as_other_account([&] {
        const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool ok = fd >= 0 && ::write(fd, "another account's\n", 18) == 18 && ::fchmod(fd, mode) == 0;
        return ::close(fd) == 0 && ok;
    });
}

// A file the other account makes at `path` and holds locked, as a handle
// with no sharing holds a file, until the object goes.
class OthersLock {
public:
    explicit OthersLock(const fs::path& path) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        const std::string at = path.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            become_other_account();
            const int fd = ::open(at.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            const char locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
            if (::write(ready[1], &locked, 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        if (pid_ > 0 && ::read(ready[0], &locked_, 1) != 1) locked_ = 0;
        ::close(ready[0]);
    }
    ~OthersLock() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    OthersLock(const OthersLock&) = delete;
    OthersLock& operator=(const OthersLock&) = delete;
    bool locked() const { return locked_ == 1; }

private:
    pid_t pid_ = -1;
    char locked_ = 0;
};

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
        become_other_account();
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

// Another account that takes a run's work files and folders in a folder
// ("<name>.~<process id>-<n>") the moment the run makes them: in the
// run's own thread, right after each is made (through the file layer's
// seam for tests), every other one is renamed aside by a process of the
// other account and one of its own takes the name (a file of its own text
// for a file, a folder of its own for a folder). It acts until the object
// goes.
class WorkFileTaker {
public:
    static constexpr std::string_view kTheirs = "not the job's PDF: another's\n";

    explicit WorkFileTaker(const fs::path& folder) {
        files::set_work_file_hook_for_tests([this, in = folder.lexically_normal()](const std::string& made) {
            const fs::path path(made);
            if (path.parent_path().lexically_normal() != in || path.filename().string().find(".~") == std::string::npos)
                return;
            if (seen_++ % 2 == 1) return;
            const std::string at = made, aside = (in / ("aside-" + std::to_string(seen_))).string();
            const bool taken = as_other_account([&] {
                struct stat st{};
                if (::lstat(at.c_str(), &st) != 0 || ::rename(at.c_str(), aside.c_str()) != 0) return false;
                if (S_ISDIR(st.st_mode)) return ::mkdir(at.c_str(), 0777) == 0;
                const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                const bool written = fd >= 0 && ::write(fd, kTheirs.data(), kTheirs.size()) ==
                                                    static_cast<ssize_t>(kTheirs.size());
                return ::close(fd) == 0 && written;
            });
            if (taken) ++taken_;
        });
    }
    ~WorkFileTaker() { files::set_work_file_hook_for_tests(nullptr); }
    WorkFileTaker(const WorkFileTaker&) = delete;
    WorkFileTaker& operator=(const WorkFileTaker&) = delete;

    // How many work files and folders it took.
    uint64_t taken() const { return taken_; }

private:
    uint64_t seen_ = 0;
    uint64_t taken_ = 0;
};

// Everything below a host folder, links not followed: path -> link or not.
std::map<fs::path, bool> everything_in(const fs::path& folder) {
    std::map<fs::path, bool> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        found[it->path()] = it->is_symlink();
    return found;
}

class SharedFolderTest : public FilingTest {
protected:
    // Makes the output folder `out` one that every account may write, and
    // lets other accounts pass through the machine's folders on the way.
    void share(const std::string& out) {
        const auto traverse = fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec;
        fs::permissions(machine_folder(), traverse, fs::perm_options::replace);
        fs::permissions(machine_folder() / "drive_c", traverse, fs::perm_options::replace);
        fs::create_directories(host(out));
        fs::permissions(host(out), fs::perms::all, fs::perm_options::replace);
    }
};

// One process files 25 jobs into an output folder that every account may
// write, while a process of another account swaps the owner's folder for a
// link to a folder outside as fast as it can: nothing is written outside
// the output folder, and every job is filed once, in the folder it was
// opened in, or kept until a later pass files it.
TEST_F(SharedFolderTest, AnOwnersFolderSwappedForALinkByAnotherAccountTakesNothingOutOfTheOutputFolder) {
    const std::string out = "C:\\filed\\";
    set("pdfpath", out);
    // The other account may write the output folder; the target of its
    // link is outside.
    share(out);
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

// Another account puts files of its own, 0644 or set-id 6777, under the
// names of the information file and the failed mail's message once the run
// has chosen them: the run's files take those names all the same, owned by
// the run, with the mode the suite gives its files, not the other's.
TEST_F(SharedFolderTest, FilesAnotherAccountPutsUnderTheNamesLendTheSuitesFilesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "another account's files take root to make";
    use_watching_log();
    set_dword("nosort", 1);
    const std::string out = "C:\\filed\\";
    set("pdfpath", out);
    share(out);
    use_mail(1);  // nothing listens there: the mail fails, and its message is kept
    set_dword("makeini", 1);
    const std::pair<const char*, mode_t> cases[] = {{"Mu", 0644}, {"Lambda", 06777}};
    for (const auto& [title, mode] : cases) {
        SCOPED_TRACE(title);
        const uint32_t id = submit_job("clerk", title, {numbered_page(1)});
        bool put = false;
        g_on_line = [&, title = std::string(title), mode = mode](const std::string& line) {
            if (put || line.find("job " + std::to_string(id) + " is being filed as ") == std::string::npos) return;
            put = others_file(host(out + title + ".ini"), mode) && others_file(host(out + title + ".eml"), mode);
        };
        load_window();
        make_first();
        g_on_line = nullptr;
        ASSERT_TRUE(put);
        EXPECT_THAT(queued("P"), IsEmpty()) << debug_log();
        for (const char* ext : {".ini", ".eml"}) {
            SCOPED_TRACE(ext);
            struct stat st{};
            ASSERT_EQ(::stat(host(out + title + ext).c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, ::geteuid());
            EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << (st.st_mode & 07777);
        }
        EXPECT_THAT(read(out + std::string(title) + ".ini"), HasSubstr("jobid=" + std::to_string(id)));
        EXPECT_THAT(read(out + std::string(title) + ".eml"), HasSubstr(std::string(title) + ".pdf"));
    }
}

// The output folder lies on another file system than the temporary folder,
// so the run's PDF comes there as a copy before it takes its final name;
// another account takes every other work file and folder a run makes
// there, the moment it is made, and puts its own in its place. Every PDF
// filed is its job's own (its page's text), each job is filed once, and
// what was kept meanwhile is filed when the other account stops.
TEST_F(SharedFolderTest, ACopyFromAnotherFileSystemCannotBeSwappedForAnothersFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "another account takes root to be";
    const fs::path elsewhere = fs::path("/dev/shm") / ("nuvexa-shared-" + std::to_string(::getpid()));
    fs::create_directories(elsewhere);
    struct stat here{}, there{};
    ASSERT_EQ(::stat(host(regi::get_temp_folder()).c_str(), &here), 0);
    ASSERT_EQ(::stat(elsewhere.c_str(), &there), 0);
    if (here.st_dev == there.st_dev) {
        fs::remove_all(elsewhere);
        GTEST_SKIP() << "no second file system at hand";
    }
    fs::permissions(elsewhere, fs::perms::all, fs::perm_options::replace);
    fs::create_directory_symlink(elsewhere, machine_folder() / "drive_d");
    set("pdfpath", "D:\\");
    set_dword("nosort", 1);

    constexpr int kJobs = 12;
    std::map<uint32_t, int> number;  // job id -> the number its page says
    for (int n = 1; n <= kJobs; ++n)
        number[submit_job("erin", "Job" + std::to_string(n), {numbered_page(n)})] = n;
    load_window();
    uint64_t taken = 0;
    {
        WorkFileTaker taker(elsewhere);
        for (int round = 0; round < 3 && !queued("P").empty(); ++round) pass();
        taken = taker.taken();
    }
    for (int round = 0; round < 2 && !queued("P").empty(); ++round) pass();
    RecordProperty("taken", std::to_string(taken));
    EXPECT_GT(taken, 0u);

    EXPECT_THAT(queued("P"), IsEmpty()) << debug_log();
    std::map<int, int> filed;  // the number -> its PDFs
    for (const auto& entry : fs::directory_iterator(elsewhere)) {
        const std::string name = entry.path().filename();
        if (!name.ends_with(".pdf")) continue;
        // "Job<n>.pdf", or "Job<n>_<id>.pdf" when the name was taken.
        const int n = std::stoi(name.substr(3));
        ++filed[n];
        const std::string text =
            platform::testing::run_tool("pdftotext " + platform::testing::quoted(entry.path().string()) + " -");
        EXPECT_THAT(text, HasSubstr("Job number " + std::to_string(n) + "\n")) << name;
    }
    EXPECT_EQ(filed.size(), static_cast<size_t>(kJobs));
    for (const auto& [n, pdfs] : filed) EXPECT_EQ(pdfs, 1) << "job number " << n;
    fs::remove(machine_folder() / "drive_d");
    fs::remove_all(elsewhere);
}

// What another account can put in a shared output folder holds no job for
// ever unsaid and keeps none from being filed: a job none of whose names
// is free is converted once and kept, told once with a warning in the
// event log, as a job whose owner's folder is another account's or a FIFO;
// a locked file under the information file's name, or FIFOs at the
// writer's temporary names, keep nothing from being filed and mailed.
TEST_F(SharedFolderTest, WhatAnotherAccountLeavesInTheFolderHoldsNoJobUnsaid) {
    if (::geteuid() != 0) GTEST_SKIP() << "another account takes root to be";
    platform::mail::testing::SmtpServer server;
    ASSERT_TRUE(server.ok()) << server.failure();
    use_mail(server.port());
    use_watching_log();
    set_dword("makeini", 1);
    const std::string out = "C:\\filed\\";
    set("pdfpath", out);
    share(out);
    const std::string pid = std::to_string(::getpid());
    struct Case {
        const char* name;
        const char* owner;
        const char* title;
        bool sorted;
        // Before the pass, or at the first log line of the job holding
        // `at`: what the other account does, given the job and the path of
        // its files without extension (once chosen).
        const char* at;
        std::function<bool(uint32_t, const std::string&)> act;
        const char* told;  // "" when filed and mailed
    };
    std::unique_ptr<OthersLock> lock;
    const Case cases[] = {
        {"every name taken", "clerk", "Every", false, " converted into ",
         [&](uint32_t id, const std::string&) {
             std::vector<std::string> names = {host(out + "Every.pdf").string(),
                                               host(out + "Every_" + std::to_string(id) + ".pdf").string()};
             for (int n = 2; n <= 9999; ++n)
                 names.push_back(host(out + "Every_" + std::to_string(id) + "_" + std::to_string(n) + ".pdf").string());
             return as_other_account([&] {
                 for (const auto& name : names) {
                     const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                     if (fd < 0 || ::close(fd) != 0) return false;
                 }
                 return true;
             });
         },
         "the folder C:\\filed\\ holds no free name for its files"},
        {"a locked file under the information file's name", "clerk", "Locked", false, " is being filed as ",
         [&](uint32_t, const std::string& stem) {
             lock = std::make_unique<OthersLock>(host(stem + ".ini"));
             return lock->locked();
         },
         ""},
        {"FIFOs at the writer's temporary names", "clerk", "Piped", false, " is being filed as ",
         [&](uint32_t, const std::string& stem) {
             std::vector<std::string> names;
             for (int n = 1; n <= 3000; ++n)
                 names.push_back(host(stem + ".ini").string() + ".~" + pid + "-" + std::to_string(n));
             return as_other_account([&] {
                 for (const auto& name : names)
                     if (::mkfifo(name.c_str(), 0666) != 0) return false;
                 return true;
             });
         },
         ""},
        {"another account's owner folder, 0700", "mallory", "Theirs", true, "",
         [&](uint32_t, const std::string&) {
             const std::string at = host(out + "mallory").string();
             return as_other_account([&] { return ::mkdir(at.c_str(), 0700) == 0; });
         },
         "the folder C:\\filed\\mallory belongs to another account"},
        {"a FIFO as the owner's folder", "trudy", "Blocked", true, "",
         [&](uint32_t, const std::string&) {
             const std::string at = host(out + "trudy").string();
             return as_other_account([&] { return ::mkfifo(at.c_str(), 0666) == 0; });
         },
         "a FIFO stands where the folder C:\\filed\\trudy belongs"},
    };
    size_t mailed = 0;
    int page = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_dword("nosort", c.sorted ? 0 : 1);
        const uint32_t id = submit_job(c.owner, c.title, {numbered_page(++page)});
        bool acted = false;
        const std::string moving = "job " + std::to_string(id) + " is being filed as ";
        if (*c.at == 0) {
            acted = c.act(id, "");
        } else {
            g_on_line = [&](const std::string& line) {
                if (acted || line.find("job " + std::to_string(id) + c.at) == std::string::npos) return;
                const auto at = line.find(moving);
                // The PDF's path without ".pdf", once it is chosen.
                const std::string stem =
                    at == std::string::npos ? "" : line.substr(at + moving.size(), line.size() - at - moving.size() - 4);
                acted = c.act(id, stem);
            };
        }
        load_window();
        for (int round = 0; round < 3; ++round) pass();
        g_on_line = nullptr;
        lock.reset();
        ASSERT_TRUE(acted) << debug_log();
        if (*c.told == 0) {
            EXPECT_THAT(queued("P"), IsEmpty()) << debug_log();
            ASSERT_TRUE(server.wait_for(++mailed, 20000)) << debug_log();
            EXPECT_THAT(server.messages().back().body, HasSubstr("jobid=" + std::to_string(id)));
            EXPECT_THAT(read(out + c.title + ".ini"), HasSubstr("jobid=" + std::to_string(id)));
            EXPECT_EQ(conversions_of(id), 1u);
            continue;
        }
        EXPECT_THAT(queued("P"), ElementsAre(id));
        EXPECT_EQ(count_of(debug_log(), "job " + std::to_string(id) + " kept in the queue: " + c.told), 1u)
            << debug_log();
        EXPECT_THAT(warnings_for(id), ElementsAre(HasSubstr(c.told)));
        // Converted once when the names were taken meanwhile; not at all
        // when the folder could not be used from the start.
        EXPECT_EQ(conversions_of(id), c.sorted ? 0u : 1u);
        if (c.sorted) {
            EXPECT_THAT(everything_in(host(out + c.owner)), IsEmpty());
        }
        CPrinterJobs jobs("P");
        ASSERT_TRUE(jobs.ControlCancel(id));
    }
    EXPECT_EQ(server.messages().size(), mailed);
}

// The same from an account that is not root, for which another account's
// owner folder of mode 0700 cannot even be entered: the road runs as
// nobody's account on a machine of its own, and root's folder stands where
// the owner's belongs. The job is kept, told once with the warning naming
// the folder.
TEST_F(SharedFolderTest, AnOwnersFolderTheAccountCannotEnterKeepsTheJobAsAnothersDoes) {
    if (::geteuid() != 0) GTEST_SKIP() << "another account takes root to be";
    const std::string out = "C:\\filed\\";
    set("pdfpath", out);
    set_dword("nosort", 0);
    const uint32_t id = submit_job("mallory", "Theirs");
    fs::create_directories(host(out));
    // The machine is the other account's now; only the owner's folder is
    // root's, and closed.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(machine_folder(), ec), end; !ec && it != end; it.increment(ec))
        ASSERT_EQ(::lchown(it->path().c_str(), kOtherAccount, kOtherAccount), 0) << it->path();
    ASSERT_EQ(::lchown(machine_folder().c_str(), kOtherAccount, kOtherAccount), 0);
    fs::create_directory(host(out + "mallory"));
    fs::permissions(host(out + "mallory"), fs::perms::owner_all, fs::perm_options::replace);
    const int status = in_own_process([&] {
        become_other_account();
        load_window();
        pass();
        pass();
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    const std::string told = "the folder " + out + "mallory belongs to another account";
    EXPECT_THAT(queued("P"), ElementsAre(id));
    EXPECT_EQ(count_of(debug_log(), "job " + std::to_string(id) + " kept in the queue: " + told), 1u) << debug_log();
    EXPECT_THAT(warnings_for(id), ElementsAre(HasSubstr(told)));
    EXPECT_TRUE(fs::is_empty(host(out + "mallory")));
}

// A Temp folder another account made, or one other accounts may reach, is
// not the account's own: the job is kept, told once with a warning in the
// event log, and nothing is written in the folder, by creator or by the
// engine; the account's own Temp folder serves again once it is there.
TEST_F(SharedFolderTest, ATempFolderThatIsNotTheAccountsOwnIsNeverWrittenIn) {
    if (::geteuid() != 0) GTEST_SKIP() << "another account's folder takes root to make";
    const std::string temp = regi::get_temp_folder();
    const fs::path at = host(temp);
    struct Case {
        const char* name;
        uid_t owner;
        fs::perms mode;
        const char* told;
    } cases[] = {
        {"another account's, 0777", kOtherAccount, fs::perms::all, "it belongs to another account"},
        {"the account's own, 0755", 0, fs::perms(0755), "other accounts may reach it (mode 0755)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(at);
        fs::create_directory(at);
        fs::permissions(at, c.mode, fs::perm_options::replace);
        ASSERT_EQ(::chown(at.c_str(), c.owner, c.owner), 0);
        const uint32_t id = submit_job("clerk", "Private");
        load_window();
        pass();
        pass();
        const std::string why = "the temporary folder " + temp + " is not the account's own: " + c.told;
        EXPECT_THAT(queued("P"), ElementsAre(id));
        EXPECT_EQ(count_of(debug_log(), "job " + std::to_string(id) + " kept in the queue: " + why), 1u) << debug_log();
        EXPECT_THAT(warnings_for(id), ElementsAre(HasSubstr(why)));
        EXPECT_EQ(conversions_of(id), 0u);
        // The engine, asked directly, writes nothing there either.
        const auto converted = window->engine().call(
            "convert_job2pdf", {platform::com::Variant("P"), platform::com::Variant("emf"),
                                platform::com::Variant(std::to_string(id)), platform::com::Variant(temp + "direct.pdf")});
        EXPECT_FALSE(converted.ok() && converted.value.to_bool().value_or(false));
        EXPECT_THAT(debug_log(), HasSubstr("spl2pdf: the temporary folder " + temp + " is not the account's own: " + c.told));
        EXPECT_THAT(everything_in(at), IsEmpty());
        CPrinterJobs jobs("P");
        ASSERT_TRUE(jobs.ControlCancel(id));
    }
    // The account's own Temp folder again: the next job is filed.
    fs::remove_all(at);
    fs::create_directory(at);
    const uint32_t id = submit_job("clerk", "Private");
    load_window();
    pass();
    EXPECT_THAT(queued("P"), IsEmpty()) << debug_log();
    EXPECT_TRUE(files::FileExists(kOut + "clerk\\P\\" + std::to_string(id) + "_" + stamp() + ".pdf"));
}

// With saving off, the PDF is removed after its mail only while it is the
// run's own: a file another account put under its name after the mail
// stays as it is.
TEST_F(SharedFolderTest, AfterTheMailOnlyTheRunsOwnPdfIsRemoved) {
    platform::mail::testing::SmtpServer server;
    ASSERT_TRUE(server.ok()) << server.failure();
    use_mail(server.port());
    use_watching_log();
    set_dword("save2folder", 0);
    submit_job("clerk", "Mailed", {numbered_page(1)});
    const std::string sent = "mail of ";
    std::string pdf;
    g_on_line = [&](const std::string& line) {
        const auto at = line.find(sent);
        if (!pdf.empty() || at == std::string::npos) return;
        pdf = line.substr(at + sent.size(), line.find(" sent to ") - at - sent.size());
        fs::remove(host(pdf));
        std::ofstream(host(pdf)) << "another account's file";
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(host(pdf).c_str(), kOtherAccount, kOtherAccount), 0);
        }
    };
    load_window();
    make_first();
    g_on_line = nullptr;
    ASSERT_FALSE(pdf.empty()) << debug_log();
    ASSERT_TRUE(server.wait_for(1, 20000));
    EXPECT_THAT(queued("P"), IsEmpty());
    EXPECT_EQ(read(pdf), "another account's file");
    EXPECT_THAT(files_in(kOut + "clerk\\P\\"), ElementsAre(creator::file_name_of(pdf)));
}

}  // namespace
}  // namespace creator_test
