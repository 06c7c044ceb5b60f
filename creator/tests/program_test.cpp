// creator as a program on a fresh machine set up by `winhost setup`: the
// priority class of a plain and a service start, and the service road with
// a stand-in print service program.
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "platform/system/process.h"
#include "platform/testing/machine_test.h"

namespace {

namespace fs = std::filesystem;
namespace sys = platform::system;
namespace sp = platform::spooler;
using ::testing::HasSubstr;
using platform::testing::built_binary;
using platform::testing::run_program;

const std::string kCreator = "\"C:\\Program Files\\Nuvexa\\creator.exe\"";
const std::string kPrinter = "Nuvexa Postscript Printer";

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
    // Waits (real time) until `done` holds; false after `seconds`.
    template <class F>
    static bool wait_for(F done, int seconds) {
        for (int i = 0; i < seconds * 10; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return done();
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
        EXPECT_TRUE(wait_for([&] { return sys::get_priority_class(creator_.id()) == c.priority; }, 20))
            << sys::get_priority_class(creator_.id());
        creator_.terminate();
        creator_.wait(5000);
    }
}

TEST_F(ProgramTest, ServiceModeHandsJobsToTheBatchAndEndsWithThePrintService) {
    const fs::path standin = platform::testing::build_dir() / "tests" / "standin" / "merrowin";
    merrowin_ = sys::Process::create_host(standin.string(), {standin.string()});
    ASSERT_TRUE(merrowin_.valid());
    start_creator("/service");

    // Installation ends before the main window is prepared.
    ASSERT_TRUE(wait_for([] { return log().find("entering set_inter") != std::string::npos; }, 30)) << log();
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

    ASSERT_TRUE(wait_for([] { return log().find("batchmode ready") != std::string::npos; }, 40)) << log();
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

}  // namespace
