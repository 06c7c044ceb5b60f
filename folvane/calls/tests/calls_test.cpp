// The printer installation class through COM, in both libraries that carry
// it: folvane.calls and nuvexa_printer.calls behave alike in everything but
// their spool-folder procedures (tested apart).
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>

#include "folvane/calls/tests/calls_fixture.h"
#include "platform/core/core.h"

namespace calls_tests {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A call with every argument passed by reference.
com::Result call(const com::ObjectRef& o, std::string_view member, std::vector<com::Variant*> refs = {}) {
    // Each variant is passed by reference, so values that the class fills in land in the caller's
    // variants.
    std::vector<com::Variant> args;
    for (com::Variant* v : refs) args.push_back(com::Variant::ref(*v));
    return o.call(member, std::move(args));
}

// Joins the expected event groups in order into one list.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string inf_command(const std::string& inf) {
    // INF installs run with window style 1 and do not wait.
    return "run 1 nowait %SystemRoot%\\System32\\InfDefaultInstall.exe \"" + inf + "\"";
}

class CallsTest : public CallsFixture, public ::testing::WithParamInterface<Library> {
protected:
    void SetUp() override {
        CallsFixture::SetUp();
        // The base SetUp asserts; after a fatal failure, installing or creating the library would
        // act on an incomplete machine.
        if (HasFatalFailure()) return;
        install_library(GetParam());
        calls = create(GetParam());
        ASSERT_TRUE(calls);
    }
    void TearDown() override {
        // The COM object is released before the fixture resets the state it was created with.
        calls.reset();
        CallsFixture::TearDown();
    }
    com::ObjectRef calls;
};

TEST_P(CallsTest, InstallPrinterWithoutArgumentsAddsTheSuitePrinterAndPreparesIt) {
    // With DefaultSpooldir set, installation also writes this folder as the printer's spool folder
    // under all three keys checked below.
    write(kSettings + "printer\\DefaultSpooldir", "C:\\Spool\\Nuvexa\\");
    com::Result r = calls.call("install_printer");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.value, com::Variant(true));

    auto p = sp::printer_info(kSuitePrinter);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->pDriverName, "Nuvexa Postscript Printer");
    EXPECT_EQ(p->pPortName, "LPT2:");
    EXPECT_EQ(p->pComment, "Nuvexa Postscript Printer");
    EXPECT_EQ(p->pPrintProcessor, "WinPrint");
    EXPECT_EQ(p->pDatatype, "RAW");
    EXPECT_EQ(p->Priority, 1u);
    EXPECT_EQ(p->DefaultPriority, 1u);

    // The expected order is: both INF installs, the three preparation commands, then the spooler
    // stop and start.
    EXPECT_EQ(runner.events(),
              concat({{inf_command(kInstall + "printer\\nuvexa.inf"), inf_command(kInstall + "printer\\oxbrine.inf")},
                      prepare_commands(kSuitePrinter),
                      spooler_restart()}));
    EXPECT_EQ(read(kPoolingSwitch), "1");
    for (const std::string& key : {kSettings + "printer\\" + kSuitePrinter + "\\", kSystemPrintersA + kSuitePrinter + "\\",
                                   kSystemPrintersB + kSuitePrinter + "\\"})
        EXPECT_EQ(read(key + "SpoolDirectory"), "C:\\Spool\\Nuvexa\\") << key;
    EXPECT_EQ(calls.get("lasterror").value, com::Variant(""));

    // A second installation finds the printer there.
    runner.clear();
    // The printer already exists, so adding it fails and returns False. That is a plain spooler
    // failure, so lasterror stays "".
    r = calls.call("install_printer");
    EXPECT_EQ(r.value, com::Variant(false));
    EXPECT_EQ(calls.get("lasterror").value, com::Variant(""));
    // Five is the two INF commands plus the three preparation commands.
    EXPECT_EQ(runner.commands().size(), 5u);  // the preparation runs all the same
}

TEST_P(CallsTest, InstallPrinterFillsTheCallersEmptyArgumentsIn) {
    // The printmonitor setting supplies the printer name used when the name argument is empty.
    write(kSettings + "printmonitor", "Office PDF");
    // Only the empty name and driver are filled in; the given port and comment are kept, and the
    // empty server stays empty.
    com::Variant name(""), driver(""), port("LPT1:"), server(""), comment("shared by the office");
    com::Result r = call(calls, "install_printer", {&name, &driver, &port, &server, &comment});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.value, com::Variant(true));
    EXPECT_EQ(name, com::Variant("Office PDF"));
    EXPECT_EQ(driver, com::Variant("Nuvexa Postscript Printer"));
    EXPECT_EQ(port, com::Variant("LPT1:"));
    EXPECT_EQ(server, com::Variant(""));
    EXPECT_EQ(comment, com::Variant("shared by the office"));

    auto p = sp::printer_info("Office PDF");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->pPortName, "LPT1:");
    EXPECT_EQ(p->pComment, "shared by the office");
    // The preparation commands use the filled-in name.
    EXPECT_THAT(runner.commands(), ::testing::Contains(::testing::HasSubstr("/n \"Office PDF\" status pause")));
}

TEST_P(CallsTest, InfCommandsTakeTheirFolderFromTheSettingCommon) {
    struct Case {
        const char* common;
        std::string folder;
    };
    // A folder without a trailing backslash gets one, and an empty one becomes "\", so "" leads to
    // "\printer\nuvexa.inf".
    for (const Case& c : {Case{"D:\\Setup", "D:\\Setup\\"}, Case{"D:\\Setup\\", "D:\\Setup\\"}, Case{"", "\\"}}) {
        SCOPED_TRACE(c.common);
        write(kSettings + "common", c.common);
        runner.clear();
        com::Variant name("Some Printer");
        call(calls, "install_printer", {&name});
        const auto commands = runner.commands();
        ASSERT_GE(commands.size(), 2u);
        // commands() strips the "run 1 nowait " prefix, so it is put back before comparing with
        // inf_command.
        EXPECT_EQ("run 1 nowait " + commands[0], inf_command(c.folder + "printer\\nuvexa.inf"));
        EXPECT_EQ("run 1 nowait " + commands[1], inf_command(c.folder + "printer\\oxbrine.inf"));
    }
}

TEST_P(CallsTest, PrinterNameWithAQuoteIsRefusedBeforeAnyPrinterCommand) {
    // A name holding quotes is refused: only the two INF commands run, set_default_settings still
    // restarts the spooler, and testpage runs nothing.
    com::Variant name("Evil\" /k /n \"Other");
    com::Result r = call(calls, "install_printer", {&name});
    EXPECT_EQ(r.value, com::Variant(false));
    EXPECT_EQ(runner.commands().size(), 2u);  // the two INF commands only
    runner.clear();

    EXPECT_TRUE(call(calls, "set_default_settings", {&name}).ok());
    EXPECT_EQ(runner.events(), spooler_restart());
    runner.clear();
    EXPECT_TRUE(call(calls, "testpage", {&name}).ok());
    EXPECT_TRUE(runner.events().empty());
}

TEST_P(CallsTest, DeletePrinter) {
    add_printer("Old Printer");
    add_printer(kSuitePrinter);
    com::Variant name("Old Printer");
    EXPECT_EQ(call(calls, "delete_printer", {&name}).value, com::Variant(true));
    EXPECT_FALSE(printer_exists("Old Printer"));
    // A printer that is not there: False, and no error text.
    EXPECT_EQ(call(calls, "delete_printer", {&name}).value, com::Variant(false));
    EXPECT_EQ(calls.get("lasterror").value, com::Variant(""));

    // An empty name means the suite's printer, and is filled in.
    com::Variant empty("");
    EXPECT_EQ(call(calls, "delete_printer", {&empty}).value, com::Variant(true));
    EXPECT_EQ(empty, com::Variant(kSuitePrinter));
    EXPECT_FALSE(printer_exists(kSuitePrinter));
    // Called without arguments, the suite printer is meant, and it is already gone.
    EXPECT_EQ(calls.call("delete_printer").value, com::Variant(false));
    // Deleting printers runs no command and touches no service.
    EXPECT_TRUE(runner.events().empty());
}

TEST_P(CallsTest, SetDefaultSettingsStartsTheThreeCommandsThenRestartsTheSpooler) {
    add_printer(kSuitePrinter);
    write(kSettings + "printer\\DefaultSpooldir", "C:\\Spool\\Nuvexa\\");
    com::Variant name("");
    com::Result r = call(calls, "set_default_settings", {&name});
    ASSERT_TRUE(r.ok()) << r.error;
    // set_default_settings returns nothing, but fills the empty name in.
    EXPECT_TRUE(r.value.is_empty());
    EXPECT_EQ(name, com::Variant(kSuitePrinter));
    EXPECT_EQ(runner.events(), concat({prepare_commands(kSuitePrinter), spooler_restart()}));
    EXPECT_EQ(read(kSystemPrintersB + kSuitePrinter + "\\SpoolDirectory"), "C:\\Spool\\Nuvexa\\");
    EXPECT_EQ(read(kPoolingSwitch), "1");
}

TEST_P(CallsTest, OnWindowsFourNoCommandRunsButTheSpoolFoldersAndTheRestartStay) {
    // With major version 4 no printer commands run; the spooler restart still happens and the
    // spool folder falls back to the system default.
    act_as_windows(4);
    com::Variant name("Paper");
    calls.call("set_default_settings", {com::Variant::ref(name)});
    EXPECT_EQ(runner.events(), spooler_restart());
    EXPECT_EQ(read(kSystemPrintersA + "Paper\\SpoolDirectory"), kSystemSpool);

    runner.clear();
    call(calls, "install_nuvexa_printer", {&name});
    EXPECT_EQ(runner.events(), spooler_restart());

    runner.clear();
    com::Variant none("");
    // On version 4, testpage runs nothing and leaves the empty name unfilled.
    call(calls, "testpage", {&none});
    EXPECT_TRUE(runner.events().empty());
    EXPECT_EQ(none, com::Variant(""));
}

TEST_P(CallsTest, InstallNuvexaPrinterRunsTheInfWizardThenPreparesThePrinter) {
    com::Variant name("");
    com::Result r = call(calls, "install_nuvexa_printer", {&name});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(name, com::Variant(kSuitePrinter));
    // The INF wizard runs with window style 2 before the preparation commands and the restart.
    EXPECT_EQ(runner.events(),
              concat({{"run 2 nowait rundll32 printui.dll,PrintUIEntry /q /Gw /ii /f C:\\Windows\\inf\\nuvexa.inf"},
                      prepare_commands(kSuitePrinter),
                      spooler_restart()}));
}

TEST_P(CallsTest, TestpageOfTheNamedOrTheSuitePrinter) {
    com::Variant name("Paper A");
    EXPECT_TRUE(call(calls, "testpage", {&name}).ok());
    com::Variant empty("");
    EXPECT_TRUE(call(calls, "testpage", {&empty}).ok());
    EXPECT_EQ(empty, com::Variant(kSuitePrinter));
    // Test pages run with window style 2, one per call, in call order.
    EXPECT_THAT(runner.events(), ElementsAre("run 2 nowait rundll32 printui.dll,PrintUIEntry /q /k /n \"Paper A\"",
                                             "run 2 nowait rundll32 printui.dll,PrintUIEntry /q /k /n \"" +
                                                 kSuitePrinter + "\""));
}

TEST_P(CallsTest, GetPrinterQueueCountsAtMost127Jobs) {
    add_printer("Busy");
    add_printer("Idle");
    // 130 jobs exceed the 127-job cap; the printer is paused, so the jobs stay queued.
    for (int i = 0; i < 130; ++i) submit_job("Busy");
    for (int i = 0; i < 3; ++i) submit_job("Idle");
    struct Case {
        const char* printer;
        int32_t jobs;
    };
    // An unknown printer counts 0 jobs.
    for (const Case& c : {Case{"Busy", 127}, Case{"Idle", 3}, Case{"Missing", 0}}) {
        com::Variant name(c.printer);
        com::Result r = call(calls, "GetPrinterQueue", {&name});
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.value, com::Variant(c.jobs)) << c.printer;
    }
    add_printer("Empty");
    // Passed by value, not by reference, and a queue with no jobs counts 0.
    EXPECT_EQ(calls.call("GetPrinterQueue", {"Empty"}).value, com::Variant(0));
}

TEST_P(CallsTest, SetSpooldirAnswersWithTheTextFalse) {
    add_printer("Paper");
    com::Variant name("Paper"), folder("C:\\Spool\\Paper\\");
    com::Result r = call(calls, "set_spooldir", {&name, &folder});
    ASSERT_TRUE(r.ok()) << r.error;
    // The result is the text "False", not a boolean.
    EXPECT_EQ(r.value, com::Variant("False"));
    EXPECT_EQ(r.value.type(), com::VarType::Text);
    for (const std::string& key : {kSettings + "printer\\Paper\\", kSystemPrintersA + "Paper\\", kSystemPrintersB + "Paper\\"})
        EXPECT_EQ(read(key + "SpoolDirectory"), "C:\\Spool\\Paper\\") << key;
    EXPECT_EQ(calls.call("get_spooldir", {"Paper"}).value, com::Variant("C:\\Spool\\Paper\\"));
    // The spooler's own folder is stored without the trailing backslash.
    EXPECT_EQ(sp::printer_spool_directory("Paper"), "C:\\Spool\\Paper");

    // Without a folder, the printer's own folder is found, kept, and handed back.
    com::Variant none("");
    // With an empty folder, the printer's current folder is kept and written back into the
    // argument.
    EXPECT_EQ(call(calls, "set_spooldir", {&name, &none}).value, com::Variant("False"));
    EXPECT_EQ(none, com::Variant("C:\\Spool\\Paper\\"));
}

TEST_P(CallsTest, SetNuvexaSpooldirUsesTheDefaultSpoolFolderSetting) {
    com::Variant name("Paper");
    com::Result r = call(calls, "set_nuvexa_spooldir", {&name});
    ASSERT_TRUE(r.ok()) << r.error;
    // Without a DefaultSpooldir setting, only the pooling switch is set and no per-printer key is
    // written.
    EXPECT_EQ(r.value, com::Variant(""));
    EXPECT_EQ(read(kPoolingSwitch), "1");
    EXPECT_EQ(read(kSettings + "printer\\Paper\\SpoolDirectory"), "<missing>");

    write(kSettings + "printer\\DefaultSpooldir", "C:\\Spool\\Suite\\");
    EXPECT_EQ(call(calls, "set_nuvexa_spooldir", {&name}).value, com::Variant(""));
    for (const std::string& key : {kSettings + "printer\\Paper\\", kSystemPrintersA + "Paper\\", kSystemPrintersB + "Paper\\"})
        EXPECT_EQ(read(key + "SpoolDirectory"), "C:\\Spool\\Suite\\") << key;
    // Setting spool folders runs no command and restarts nothing.
    EXPECT_TRUE(runner.events().empty());
}

TEST_P(CallsTest, RestartServiceFindsTheServiceByName) {
    // The lowercase name still matches the service "Spooler".
    com::Variant name("spooler");
    com::Result r = call(calls, "restart_service", {&name});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_TRUE(r.value.is_empty());
    EXPECT_EQ(runner.events(), spooler_restart());
    EXPECT_EQ(read(kPoolingSwitch), "1");

    runner.clear();
    // Neither a longer name, a prefix of the name, nor a name holding quote and wildcard
    // characters matches any service, so nothing restarts.
    for (const char* other : {"Spooler2", "Spool", "Spooler' or Name like '%"}) {
        com::Variant n(other);
        EXPECT_TRUE(call(calls, "restart_service", {&n}).ok());
    }
    EXPECT_TRUE(runner.events().empty());
}

TEST_P(CallsTest, PropertiesAndInterfaceOrder) {
    EXPECT_EQ(calls.get("lasterror").value, com::Variant(""));
    // lasterror can be written by the caller, and property names match regardless of case.
    EXPECT_TRUE(calls.put("lasterror", "set by the caller").ok());
    EXPECT_EQ(calls.get("LastError").value, com::Variant("set by the caller"));
    EXPECT_EQ(calls.get("useuser").value, com::Variant(false));
    EXPECT_TRUE(calls.put("useuser", true).ok());
    EXPECT_EQ(calls.get("useuser").value, com::Variant(true));
    EXPECT_TRUE(calls.call("changeit", {"C:\\x.pdf"}).ok());
    // Six arguments are one more than install_printer accepts.
    EXPECT_EQ(calls.call("install_printer", {"a", "b", "c", "d", "e", "f"}).hr, com::DISP_E_BADPARAMCOUNT);

    std::vector<std::string> names;
    for (const auto& m : calls->members()) names.push_back(m.name);
    // The two libraries list the same members in different orders.
    if (std::string(GetParam().progid) == kEngineCalls.progid) {
        EXPECT_THAT(names, ElementsAre("lasterror", "useuser", "delete_printer", "install_printer",
                                       "set_default_settings", "install_nuvexa_printer", "testpage",
                                       "GetPrinterQueue", "get_spooldir", "set_spooldir", "get_defaultspooldir",
                                       "restart_service", "set_nuvexa_spooldir", "changeit"));
    } else {
        EXPECT_THAT(names, ElementsAre("delete_printer", "install_printer", "lasterror", "GetPrinterQueue",
                                       "get_spooldir", "set_spooldir", "get_defaultspooldir",
                                       "set_default_settings", "restart_service", "testpage",
                                       "set_nuvexa_spooldir", "install_nuvexa_printer", "changeit", "useuser"));
    }
}

// With the real command runner the INF install command installs the driver
// and the printer set-up commands really prepare the printer.
TEST_P(CallsTest, WithTheRealRunnerThePrinterEndsUpPreparedForTheSuite) {
    use_real_runner();
    // The driver is removed first, so the install below must bring it back through the real INF
    // command.
    ASSERT_EQ(sp::delete_driver(kSuitePrinter), sp::ERROR_SUCCESS);
    write(kSettings + "printer\\DefaultSpooldir", "C:\\Spool\\Nuvexa\\");

    EXPECT_EQ(calls.call("install_printer").value, com::Variant(true));
    auto p = sp::printer_info(kSuitePrinter);
    ASSERT_TRUE(p);
    // Paused, not direct, and "NT EMF" are the effects of the three preparation commands.
    EXPECT_TRUE(p->Status & sp::PRINTER_STATUS_PAUSED);
    EXPECT_FALSE(p->Attributes & sp::PRINTER_ATTRIBUTE_DIRECT);
    EXPECT_EQ(p->pDatatype, "NT EMF");
    // The second INF's driver is installed as well.
    EXPECT_TRUE(sp::driver_installed("Tarnholtz PDF Printer"));
    EXPECT_EQ(sp::printer_spool_directory(kSuitePrinter), "C:\\Spool\\Nuvexa");
    EXPECT_TRUE(std::filesystem::is_directory(host("C:\\Spool\\Nuvexa")));
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, CallsTest, ::testing::Values(kEngineCalls, kNuvexaPrinterCalls),
                         [](const ::testing::TestParamInfo<Library>& i) {
                             // Suffixes the test names with the library that was tested.
                             return std::string(i.param.progid) == kEngineCalls.progid ? "folvane" : "nuvexa_printer";
                         });

// The engine's own spool-folder procedures: the default folder comes back
// ending in '\' and is created.
class EngineCallsTest : public CallsFixture {};

TEST_F(EngineCallsTest, DefaultSpoolFolderEndsInABackslashAndIsCreated) {
    install_library(kEngineCalls);
    auto calls = create(kEngineCalls);
    ASSERT_TRUE(calls);
    // The system default set in SetUp comes back with a trailing backslash.
    EXPECT_EQ(calls.call("get_defaultspooldir").value, com::Variant(kSystemSpool + "\\"));
    ASSERT_TRUE(platform::registry::shell_reg_delete(kSystemPrintersB + "DefaultSpoolDirectory"));
    // With the system value deleted, the setting's folder is used; a backslash is added and the
    // folder is created.
    write(kSettings + "printer\\DefaultSpooldir", "C:\\Spool\\Default");
    EXPECT_EQ(calls.call("get_defaultspooldir").value, com::Variant("C:\\Spool\\Default\\"));
    EXPECT_TRUE(std::filesystem::is_directory(host("C:\\Spool\\Default")));
}

}  // namespace
}  // namespace calls_tests
