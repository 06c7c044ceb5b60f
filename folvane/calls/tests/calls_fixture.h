// Fixture of the printer installation class tests: a fresh machine as
// `winhost setup` leaves it (default spool folder, INF files in the Windows
// inf folder and under `common`, the INF install command), the suite's
// driver installed, the class's COM library copied into the install folder
// and registered, and a runner that records every command with the spooler
// service's stops and starts in one timeline.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "platform/system/command.h"
#include "platform/testing/machine_test.h"

namespace calls_tests {

namespace com = platform::com;
namespace sp = platform::spooler;
namespace sys = platform::system;

inline const std::string kInstall = "C:\\Program Files\\Nuvexa\\";
inline const std::string kSuitePrinter = "Nuvexa Postscript Printer";
inline const std::string kSettings = "HKLM\\SOFTWARE\\Nuvexa\\pdf\\";
inline const std::string kPoolingSwitch = "HKLM\\System\\CurrentControlSet\\Control\\Print\\DisableServerFilePooling";
inline const std::string kSystemPrintersA = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Printers\\";
inline const std::string kSystemPrintersB = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\";
inline const std::string kSystemSpool = "C:\\Windows\\System32\\spool\\PRINTERS";

// Records each request as "run <style> <wait> <command line>" and each
// service change as "service <name> <state>", and carries nothing out.
class TimelineRunner : public sys::Runner {
public:
    sys::RunResult run(const sys::RunRequest& r) override;
    void add(std::string event);
    std::vector<std::string> events() const;
    // The command lines run, in order.
    std::vector<std::string> commands() const;
    void clear();

private:
    mutable std::mutex m_;
    std::vector<std::string> events_;
};

// A library under test: its ProgID and its file.
struct Library {
    const char* progid;
    const char* file;
};
inline const Library kEngineCalls{"folvane.calls", "folvane.dll"};
inline const Library kNuvexaPrinterCalls{"nuvexa_printer.calls", "nuvexa_printer.dll"};

class CallsFixture : public platform::testing::MachineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Copies the library into this machine's install folder (a fresh copy
    // loads with fresh module state) and registers it.
    void install_library(const Library& lib);
    com::ObjectRef create(const Library& lib);

    // Replaces the recording runner by the real one.
    void use_real_runner();
    // Acts as Windows of this major version.
    static void act_as_windows(int major);

    // A local printer with the suite's driver, paused.
    static void add_printer(const std::string& name);
    static uint32_t submit_job(const std::string& printer);
    static bool printer_exists(const std::string& name);

    static std::string read(const std::string& path);  // "<missing>" when absent
    static void write(const std::string& path, const std::string& value);

    // What a set_default_settings of `printer` runs on Windows 5 or later.
    static std::vector<std::string> prepare_commands(const std::string& printer);
    static std::vector<std::string> spooler_restart();

    TimelineRunner runner;

private:
    std::unique_ptr<sys::ScopedRunner> scoped_;
    int observer_ = 0;
};

}  // namespace calls_tests
