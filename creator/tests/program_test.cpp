// creator as a program on a fresh machine set up by `winhost setup`: the
// priority class of a plain and a service start, and the service road with
// a stand-in print service program; the suite's programs started where no
// display answers.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/files/files.h"
#include "platform/mail/tests/smtp_server.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "platform/system/process.h"
#include "platform/testing/machine_test.h"
#include "platform/ui/test_displays.h"
#include "shared/common/crypto.h"

namespace {

namespace fs = std::filesystem;
namespace sys = platform::system;
namespace sp = platform::spooler;
namespace pt = platform::testing;
namespace uit = platform::ui::testing;
using ::testing::HasSubstr;
using platform::testing::built_binary;
using platform::testing::eventually;
using platform::testing::run_program;

const std::string kCreator = "\"C:\\Program Files\\Nuvexa\\creator.exe\"";
const std::string kPrinter = "Nuvexa Postscript Printer";

// Writes one of the suite's machine settings.
void setting(const char* name, const std::string& value) {
    ASSERT_TRUE(platform::registry::shell_reg_write(std::string("HKLM\\SOFTWARE\\Nuvexa\\pdf\\") + name, value));
}

// Mail on, through the loopback server listening at `port`.
void mail_settings(int port) {
    setting("mail", "1");
    setting("server", "127.0.0.1");
    setting("port", std::to_string(port));
    setting("email", "pdf@example.org");
    setting("to", "desk@example.org");
}

class ProgramTest : public platform::testing::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        platform::core::set_clock(nullptr);  // the programs run on real time
        const auto setup = run_program(built_binary("winhost"), {"setup"});
        ASSERT_EQ(setup.exit_code, 0) << setup.out;
        ASSERT_TRUE(platform::registry::shell_reg_write("HKLM\\SOFTWARE\\Nuvexa\\pdf\\debug", "1"));
    }
    void TearDown() override {
        for (auto* p : {&creator_, &merrowin_})
            if (p->valid() && p->running()) p->terminate();
        sp::close_store();
        platform::registry::close_all();
        MachineTest::TearDown();
    }
    void start_creator(const std::string& arguments) {
        creator_ = sys::Process::create(kCreator + (arguments.empty() ? "" : " " + arguments));
        ASSERT_TRUE(creator_.valid()) << "error " << creator_.error();
    }
    static std::string log() {
        auto b = platform::files::read_all("C:\\Program Files\\Nuvexa\\pdf.log");
        return b ? std::string(b->begin(), b->end()) : "";
    }

    sys::Process creator_, merrowin_;
};

TEST_F(ProgramTest, PriorityClassFollowsTheStart) {
    struct Case {
        const char* arguments;
        uint32_t priority;
    } cases[] = {{"", sys::ABOVE_NORMAL_PRIORITY_CLASS}, {"/service", sys::BELOW_NORMAL_PRIORITY_CLASS}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        start_creator(c.arguments);
        EXPECT_TRUE(eventually([&] { return sys::get_priority_class(creator_.id()) == c.priority; }))
            << sys::get_priority_class(creator_.id());
        creator_.terminate();
        creator_.wait(5000);
    }
}

TEST_F(ProgramTest, ServiceModeHandsJobsToTheBatchAndEndsWithThePrintService) {
    const fs::path standin = platform::testing::program_named("process_standin", "merrowin");
    merrowin_ = sys::Process::create_host(standin.string(), {standin.string()});
    ASSERT_TRUE(merrowin_.valid());
    start_creator("/service");

    // Installation ends before the main window is prepared.
    ASSERT_TRUE(eventually([] { return log().find("entering set_inter") != std::string::npos; })) << log();
    auto printer = sp::printer_info(kPrinter);
    ASSERT_TRUE(printer);
    EXPECT_TRUE(printer->Status & sp::PRINTER_STATUS_PAUSED);
    EXPECT_EQ(printer->pDatatype, "NT EMF 1.003");

    const std::string page = (machine_folder() / "page.emf").string();
    auto demo = run_program(built_binary("winhost"), {"emf", "demo", page});
    ASSERT_EQ(demo.exit_code, 0) << demo.out;
    auto print = run_program(built_binary("winhost"), {"print", "--printer", kPrinter, "--document",
                                                       "Quarterly", page});
    ASSERT_EQ(print.exit_code, 0) << print.out;

    ASSERT_TRUE(eventually([] { return log().find("batchmode ready") != std::string::npos; })) << log();
    const std::string text = log();
    EXPECT_THAT(text, HasSubstr("found printout"));
    EXPECT_THAT(text, HasSubstr("call batchmode"));
    EXPECT_THAT(text, HasSubstr("makeit"));
    EXPECT_TRUE(creator_.running());

    merrowin_.terminate();
    merrowin_.wait(5000);
    // One tick (5 s) and the time a batch may still take.
    EXPECT_EQ(creator_.wait(15000), sys::WAIT_OBJECT_0) << log();
}

// Two creators on one machine, each in service mode beside the print
// service, mail on: every job is filed once and mailed, and a creator
// killed while the other works loses and doubles nothing (only a kill in
// the instant between the server's acceptance of a mail and its note in
// the queue may send that mail twice, never zero times).
TEST_F(ProgramTest, TwoCreatorsFileEachJobOnceAndAKilledOneLosesNothing) {
    platform::mail::testing::SmtpServer server;
    ASSERT_TRUE(server.ok()) << server.failure();
    setting("pdfpath", "C:\\Filed\\");
    setting("save2folder", "1");
    mail_settings(server.port());
    setting("intervall", "5000");
    const fs::path standin = platform::testing::program_named("process_standin", "merrowin");
    merrowin_ = sys::Process::create_host(standin.string(), {standin.string()});
    ASSERT_TRUE(merrowin_.valid());
    // One after the other through the installation, then side by side on
    // jobs long enough for a batch to outlast a tick of the other.
    start_creator("/service");
    ASSERT_TRUE(eventually([] { return log().find("entering set_inter") != std::string::npos; })) << log();
    const std::string page = (machine_folder() / "page.emf").string();
    ASSERT_EQ(run_program(built_binary("winhost"), {"emf", "demo", page}).exit_code, 0);
    std::vector<std::string> jobs;
    for (int n = 1; n <= 10; ++n) {
        std::vector<std::string> args{"print", "--printer", kPrinter, "--document", "Letter " + std::to_string(n),
                                      "--user", "alice"};
        args.insert(args.end(), 20, page);
        auto print = run_program(built_binary("winhost"), args);
        ASSERT_EQ(print.exit_code, 0) << print.out;
        jobs.push_back(print.out.substr(0, print.out.find_first_of("\r\n")));
    }
    sys::Process second = sys::Process::create(kCreator + " /service");
    ASSERT_TRUE(second.valid());
    const fs::path filed = host("C:\\Filed\\alice\\" + kPrinter);
    auto names = [&] {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::directory_iterator it(filed, ec), end; !ec && it != end; it.increment(ec))
            out.push_back(it->path().filename().string());
        return out;
    };
    auto pdfs = [&] {
        auto all = names();
        return std::count_if(all.begin(), all.end(), [](const std::string& n) { return n.ends_with(".pdf"); });
    };

    // The first creator is killed as soon as three jobs are filed, and
    // started again: it works beside the second one all the while.
    ASSERT_TRUE(eventually([&] { return pdfs() >= 3; }, 120)) << log();
    creator_.terminate();
    creator_.wait(10000);
    start_creator("/service");

    ASSERT_TRUE(eventually([] { return sp::printer_jobs(kPrinter).empty(); }, 180))
        << sp::printer_jobs(kPrinter).size() << " jobs left\n" << log();
    second.terminate();
    second.wait(10000);
    const auto files = names();
    for (const auto& id : jobs) {
        const auto filed_as = std::count_if(files.begin(), files.end(), [&](const std::string& n) {
            return n.starts_with(id + "_") && n.ends_with(".pdf");
        });
        EXPECT_EQ(filed_as, 1) << "job " << id;
    }
    for (const auto& name : files) EXPECT_TRUE(name.ends_with(".pdf") || name.ends_with(".ini")) << name;
    EXPECT_EQ(files.size(), 2 * jobs.size());

    // Every job mailed: at least one mail with its PDF attached, and no
    // more than the one kill can double.
    ASSERT_TRUE(server.wait_for(jobs.size(), 30000));
    const auto mails = server.messages();
    EXPECT_LE(mails.size(), jobs.size() + 1);
    for (const auto& name : files) {
        if (!name.ends_with(".pdf")) continue;
        const auto with_it =
            std::count_if(mails.begin(), mails.end(), [&](const auto& m) { return !m.attachment(name).empty(); });
        EXPECT_GE(with_it, 1) << name;
    }
}

// The programs started as from a shell whose file-creation mask lets every
// account read what is created: they keep their files private all the same.
class OpenMask {
public:
    OpenMask() : old_(::umask(022)) {}
    ~OpenMask() { ::umask(old_); }
    OpenMask(const OpenMask&) = delete;
    OpenMask& operator=(const OpenMask&) = delete;

private:
    mode_t old_;
};

// What under `root` other accounts may read, write or enter, with its mode;
// symbolic links aside (their own modes mean nothing), and the programs
// that setup links into the install folder from the build (the build's own
// files, holding nothing of the machine). `seen` gets the names of the
// files looked at.
std::vector<std::string> open_to_others(const fs::path& root, std::vector<std::string>& seen) {
    std::vector<std::string> open;
    const fs::path bin = platform::testing::build_dir() / "bin";
    auto look = [&](const fs::path& p) {
        struct stat st{};
        if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
        if (S_ISREG(st.st_mode)) seen.push_back(p.filename().string());
        std::error_code ec;
        if (S_ISREG(st.st_mode) && fs::equivalent(p, bin / p.filename(), ec)) return;
        if ((st.st_mode & 077) == 0) return;
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        open.push_back(p.lexically_relative(root).string() + " " + mode);
    };
    look(root);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) look(it->path());
    return open;
}

class PrivateMachineTest : public platform::testing::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        platform::core::set_clock(nullptr);  // the programs run on real time
    }
    void TearDown() override {
        if (creator_.valid() && creator_.running()) creator_.terminate();
        sp::close_store();
        platform::registry::close_all();
        MachineTest::TearDown();
    }
    static std::string log() {
        auto b = platform::files::read_all("C:\\Program Files\\Nuvexa\\pdf.log");
        return b ? std::string(b->begin(), b->end()) : "";
    }
    sys::Process creator_;
};

// The machine holds the SMTP password beside its key, the document key,
// other users' spool files and filed PDFs: after setup, a certificate, a
// job printed, filed and mailed, nothing in it is open to other accounts.
TEST_F(PrivateMachineTest, NothingTheSuiteCreatesIsOpenToOtherAccounts) {
    platform::mail::testing::SmtpServerOptions options;
    options.user = "clerk";
    options.password = "s3cret";
    platform::mail::testing::SmtpServer server(options);
    ASSERT_TRUE(server.ok()) << server.failure();
    OpenMask open_mask;
    const auto setup = run_program(built_binary("winhost"), {"setup"});
    ASSERT_EQ(setup.exit_code, 0) << setup.out;
    EXPECT_THAT(setup.out, ::testing::Not(HasSubstr("open to other accounts")));
    setting("debug", "1");
    setting("pdfpath", "C:\\Filed\\");
    setting("save2folder", "1");
    mail_settings(server.port());
    setting("smtpuser", "clerk");
    setting("smtppass", crypto::encipher("s3cret", crypto::smtp_key()));
    setting("intervall", "2000");
    const auto cert = run_program(built_binary("winhost"), {"cert", "create", "Clerk"});
    ASSERT_EQ(cert.exit_code, 0) << cert.out;
    sys::Process install = sys::Process::create(kCreator + " install");
    ASSERT_TRUE(install.valid()) << "error " << install.error();
    ASSERT_EQ(install.wait(60000), sys::WAIT_OBJECT_0);
    ASSERT_TRUE(sp::printer_info(kPrinter));
    const std::string page = (machine_folder() / "page.emf").string();
    ASSERT_EQ(run_program(built_binary("winhost"), {"emf", "demo", page}).exit_code, 0);
    const auto print =
        run_program(built_binary("winhost"), {"print", "--printer", kPrinter, "--document", "Offer", "--user", "alice", page});
    ASSERT_EQ(print.exit_code, 0) << print.out;

    // The walks meet what matters: the hives with the SMTP password and the
    // keys, the certificate, the spool file, then the filed PDF and the log.
    auto met = [](const std::vector<std::string>& seen, const std::string& ending) {
        return std::any_of(seen.begin(), seen.end(), [&](const std::string& n) { return n.ends_with(ending); });
    };
    std::vector<std::string> seen;
    EXPECT_THAT(open_to_others(machine_folder(), seen), ::testing::IsEmpty()) << "with the job queued";
    for (const char* ending : {".hive", ".p12", ".SPL", "pdf.log"}) EXPECT_TRUE(met(seen, ending)) << ending;
    creator_ = sys::Process::create(kCreator + " auto");
    ASSERT_TRUE(creator_.valid()) << "error " << creator_.error();
    ASSERT_TRUE(server.wait_for(1, 90000)) << log();
    ASSERT_TRUE(platform::testing::eventually([] { return sp::printer_jobs(kPrinter).empty(); })) << log();
    creator_.terminate();
    creator_.wait(10000);
    EXPECT_EQ(server.messages().at(0).auth_user, "clerk");

    seen.clear();
    EXPECT_THAT(open_to_others(machine_folder(), seen), ::testing::IsEmpty()) << "once filed and mailed";
    for (const char* ending : {".hive", ".p12", ".pdf", ".ini", "pdf.log", "user.ini"})
        EXPECT_TRUE(met(seen, ending)) << ending;
}

// The displays a program may be started on where nobody sees its windows.
enum class Screen { Offscreen, Absent, Silent };

struct Unattended {
    const char* name;
    const char* arguments;
    Screen screen;
};

void PrintTo(const Unattended& u, std::ostream* os) { *os << u.name; }

class UnattendedCreatorTest : public ProgramTest, public ::testing::WithParamInterface<Unattended> {};

// `creator auto` and the service's creator, signing on and no certificate
// chosen, on the offscreen platform, with a display that is not there, or
// with one that accepts the connection and never answers (as a stopped X
// server): nobody can answer the certificate window, so the job is filed
// unsigned in the first pass, with a log line, instead of the run waiting
// for good; the creator goes on.
TEST_P(UnattendedCreatorTest, FilesUnsignedWhenNobodyCanChooseACertificate) {
    setting("pdfpath", "C:\\Filed\\");
    setting("save2folder", "1");
    setting("sign", "1");
    setting("intervall", "5000");
    uit::SilentDisplay silent;
    ASSERT_TRUE(silent.ok()) << silent.failure();
    const std::optional<std::string> unset;
    std::optional<std::string> qpa = unset, display = unset;
    switch (GetParam().screen) {
        case Screen::Offscreen: qpa = "offscreen"; break;
        case Screen::Absent: display = uit::absent_display(); break;
        case Screen::Silent: display = silent.name(); break;
    }
    const std::string arguments = GetParam().arguments;
    if (arguments == "/service") {
        const fs::path standin = platform::testing::program_named("process_standin", "merrowin");
        merrowin_ = sys::Process::create_host(standin.string(), {standin.string()});
        ASSERT_TRUE(merrowin_.valid());
    }
    {
        pt::ScopedEnvironment env({{"QT_QPA_PLATFORM", qpa}, {"DISPLAY", display}, {"WAYLAND_DISPLAY", unset}});
        start_creator(arguments);
    }
    ASSERT_TRUE(eventually([] { return log().find("entering set_inter") != std::string::npos; })) << log();
    const std::string page = (machine_folder() / "page.emf").string();
    ASSERT_EQ(run_program(built_binary("winhost"), {"emf", "demo", page}).exit_code, 0);
    auto print = run_program(built_binary("winhost"),
                             {"print", "--printer", kPrinter, "--document", "Unsigned", "--user", "alice", page});
    ASSERT_EQ(print.exit_code, 0) << print.out;

    const fs::path folder = host("C:\\Filed\\alice\\" + kPrinter);
    fs::path filed;
    auto filed_pdf = [&] {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".pdf") filed = it->path();
        return !filed.empty();
    };
    ASSERT_TRUE(eventually([&] { return filed_pdf() && sp::printer_jobs(kPrinter).empty(); }, 90)) << log();
    EXPECT_THAT(log(), HasSubstr("nobody is there to choose one - nothing is signed"));
    int status = 0;
    EXPECT_THAT(platform::testing::run_tool("pdfsig " + platform::testing::quoted(filed.string()), &status),
                HasSubstr("does not contain any signatures"));
    EXPECT_TRUE(creator_.running());
}

INSTANTIATE_TEST_SUITE_P(Displays, UnattendedCreatorTest,
                         ::testing::Values(Unattended{"AutoOffscreen", "auto", Screen::Offscreen},
                                           Unattended{"AutoDisplayNotThere", "auto", Screen::Absent},
                                           Unattended{"AutoDisplayNeverAnswers", "auto", Screen::Silent},
                                           Unattended{"ServiceDisplayNotThere", "/service", Screen::Absent},
                                           Unattended{"ServiceDisplayNeverAnswers", "/service", Screen::Silent}),
                         [](const ::testing::TestParamInfo<Unattended>& info) { return std::string(info.param.name); });

// Started from a shell whose display is not there or never answers, each
// program whose purpose is its window ends after its bounded wait with exit
// code 1, naming the display, instead of living on where nobody can see or
// end it.
TEST_F(ProgramTest, WindowProgramsEndWhereNoDisplayAnswers) {
    uit::SilentDisplay silent;
    ASSERT_TRUE(silent.ok()) << silent.failure();
    const std::string absent = uit::absent_display();
    const struct Display {
        const char* what;
        std::string name;
        std::string why;
    } displays[] = {
        {"a display that is not there", absent, "DISPLAY=" + absent + ": no X server accepts a connection there"},
        {"a display that never answers", silent.name(), "DISPLAY=" + silent.name() + ": no answer within 3 seconds"},
    };
    const struct Program {
        const char* name;
        std::vector<std::string> arguments;
    } programs[] = {
        {"monitor", {}},
        {"dovrel", {}},
        {"servotane", {}},
        {"selcarvo", {}},
        {"creator", {}},
        {"creator", {"settings"}},
        {"creator", {"/letter"}},
    };
    // All at once: each waits its bounded time side by side.
    struct Started {
        const Display* display;
        const Program* program;
        std::unique_ptr<pt::BackgroundProgram> run;
    };
    std::vector<Started> started;
    const auto begun = std::chrono::steady_clock::now();
    for (const Display& d : displays) {
        pt::ScopedEnvironment env({{"QT_QPA_PLATFORM", std::nullopt}, {"DISPLAY", d.name}, {"WAYLAND_DISPLAY", std::nullopt}});
        for (const Program& p : programs)
            started.push_back({&d, &p, std::make_unique<pt::BackgroundProgram>(built_binary(p.name), p.arguments)});
    }
    for (const Started& s : started) {
        SCOPED_TRACE(std::string(s.display->what) + ": " + s.program->name + " " +
                     (s.program->arguments.empty() ? "" : s.program->arguments[0]));
        // A guard against running on, not a measure of time: one minute for
        // them all.
        EXPECT_EQ(s.run->wait_until(begun + std::chrono::seconds(60)), 1) << s.run->output();
        EXPECT_THAT(s.run->output(), HasSubstr(std::string(s.program->name) +
                                               ": the window cannot be shown: no display answers (" + s.display->why +
                                               ")"));
    }
    RecordProperty("seconds until all ended",
                   std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count()));
}

}  // namespace
