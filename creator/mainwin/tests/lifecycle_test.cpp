// The main window's service-mode switches: the "Service Interactive" box,
// setservice, and the end of the program when the print service program
// is gone.
#include <filesystem>

#include <gtest/gtest.h>

#include "creator/tests/creator_test.h"
#include "platform/core/core.h"
#include "platform/registry/registry.h"
#include "platform/system/process.h"
#include "shared/common/regi.h"

namespace creator_test {
namespace {

namespace reg = platform::registry;
namespace fs = std::filesystem;

// Full registry path of the print service's Type value, which intera_Value writes alongside the
// choice it stores under the settings root.
const std::string kServiceType = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Merrowin\\Type";

// A value that cannot be read comes back as "<absent>", so a test can tell a missing Type from an
// empty one.
std::string service_type() { return reg::shell_reg_read(kServiceType).value_or("<absent>"); }

class LifecycleTest : public CreatorTest {
protected:
    void SetUp() override {
        // The key is created after the base setup, so a Type value written under it has a key to
        // go into.
        CreatorTest::SetUp();
        // The print service's key, as its control program leaves it.
        ASSERT_EQ(reg::create_key(reg::Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\Merrowin"),
                  reg::ERROR_SUCCESS);
    }
};

TEST_F(LifecycleTest, ServiceInteractiveBoxStoresTheChoiceAndTheServiceType) {
    // Checking the box stores interactive and noauto as the same value and sets the service Type
    // to 272.
    window->intera_Value(1);
    EXPECT_EQ(get("interactive"), "1");
    EXPECT_EQ(get("noauto"), "1");
    EXPECT_EQ(service_type(), "272");
    EXPECT_TRUE(window->interactive);

    // Unchecking writes 0 to both choice values but leaves Type at 272, so only the stored choice
    // follows the box back down.
    window->intera_Value(0);
    EXPECT_EQ(get("interactive"), "0");
    EXPECT_EQ(get("noauto"), "0");
    EXPECT_EQ(service_type(), "272");
    EXPECT_FALSE(window->interactive);
}

TEST_F(LifecycleTest, SetInteraWritesOnlyWhenTheBoxChanges) {
    int32_t zero = 0;
    // With the box already clear, a call with 0 writes nothing: the choice and the service Type
    // both stay absent.
    window->set_intera(zero);
    EXPECT_EQ(get("interactive"), "<absent>");
    EXPECT_EQ(service_type(), "<absent>");

    int32_t five = 5;
    // Any nonzero value counts as checked. Here 5 becomes intera 1, followed by the same three
    // writes as intera_Value(1).
    window->set_intera(five);
    EXPECT_EQ(window->intera, 1);
    EXPECT_EQ(get("interactive"), "1");
    EXPECT_EQ(get("noauto"), "1");
    EXPECT_EQ(service_type(), "272");
}

TEST_F(LifecycleTest, ServiceTypeFailingStillStoresTheChoice) {
    // The local-machine hive is made read-only and settings move to the user's key, so the Type
    // write fails while interactive and noauto still land under HKCU.
    platform::core::set_machine_setting("hklm_readonly", "1");
    regi::switch_to_per_user_mode();
    window->intera_Value(1);
    EXPECT_EQ(reg::shell_reg_read("HKCU\\SOFTWARE\\Nuvexa\\pdf\\interactive").value_or(""), "1");
    EXPECT_EQ(reg::shell_reg_read("HKCU\\SOFTWARE\\Nuvexa\\pdf\\noauto").value_or(""), "1");
    EXPECT_EQ(service_type(), "<absent>");
}

TEST_F(LifecycleTest, SetserviceClampsTheIntervalAndSwitchesTheTimer) {
    // A stored 3000 is below the 5000 floor, so switching service on raises both the timer
    // interval and the intervall field to 5000.
    set_dword("intervall", 3000);
    bool on = true, off = false;
    window->setservice(on);
    EXPECT_TRUE(window->service);
    EXPECT_TRUE(window->timer_enabled);
    EXPECT_EQ(window->timer_interval, 5000);
    EXPECT_EQ(window->intervall, 5000);

    // Switching service off stops the timer but keeps its interval.
    window->setservice(off);
    EXPECT_FALSE(window->service);
    EXPECT_FALSE(window->timer_enabled);
    EXPECT_EQ(window->timer_interval, 5000);
}

// killme against real processes of this machine: stand-ins named merrowin
// and creator, one creator inside the machine folder and one outside it.
class KillmeTest : public CreatorTest {
protected:
    void SetUp() override {
        CreatorTest::SetUp();
        const fs::path standin = platform::testing::built_binary("process_standin");
        fs::copy_file(standin, host(kInstall + "creator"));
        // The process id in the folder name keeps test processes running side by side from sharing
        // one folder.
        outside_ = fs::temp_directory_path() / ("creator_outside_" + std::to_string(::getpid()));
        fs::create_directories(outside_);
        fs::copy_file(standin, outside_ / "creator", fs::copy_options::overwrite_existing);
        merrowin_path_ = platform::testing::program_named("process_standin", "merrowin");
    }
    void TearDown() override {
        for (auto* p : {&merrowin_, &inside_, &host_creator_}) {
            if (p->valid() && p->running()) p->terminate();
        }
        fs::remove_all(outside_);
        CreatorTest::TearDown();
    }
    // EXPECT is used here rather than ASSERT because gtest's ASSERT macros can only appear in
    // functions returning void.
    static platform::system::Process start(const fs::path& program) {
        auto p = platform::system::Process::create_host(program.string(), {program.string()});
        EXPECT_TRUE(p.valid()) << program;
        return p;
    }
    void start_all(bool with_merrowin) {
        if (with_merrowin) merrowin_ = start(merrowin_path_);
        inside_ = start(host(kInstall + "creator"));
        host_creator_ = start(outside_ / "creator");
    }
    // True only if the process ends within 5000 ms.
    static bool ended(platform::system::Process& p) {
        return p.wait(5000) == platform::system::WAIT_OBJECT_0;
    }

    fs::path outside_, merrowin_path_;
    platform::system::Process merrowin_, inside_, host_creator_;
};

TEST_F(KillmeTest, PrintServiceRunningEndsNothing) {
    start_all(true);
    window->service = true;
    window->killme();
    // A 300 ms wait that times out shows the creator in the install folder is still running.
    EXPECT_EQ(inside_.wait(300), platform::system::WAIT_TIMEOUT);
    EXPECT_TRUE(host_creator_.running());
}

TEST_F(KillmeTest, PrintServiceGoneEndsTheCreatorProcessesOfThisMachineOnly) {
    start_all(false);
    window->service = true;
    window->killme();
    EXPECT_TRUE(ended(inside_));
    // Only the copy in the install folder ends. The same-named program in the temp folder outlives
    // the wait.
    EXPECT_EQ(host_creator_.wait(300), platform::system::WAIT_TIMEOUT) << "a host program named creator is not ours";
}

TEST_F(KillmeTest, OutsideServiceModeEndsNothing) {
    start_all(false);
    // With service off, killme ends nothing even though no merrowin runs.
    window->service = false;
    window->killme();
    EXPECT_EQ(inside_.wait(300), platform::system::WAIT_TIMEOUT);
}

}  // namespace
}  // namespace creator_test
