/*
 * Builds the test machine and the recording runner for the printer class tests. TimelineRunner
 * turns each run request into a text event and keeps it under a mutex. The service observer
 * installed in SetUp appends to the same list, so commands and spooler stops and starts appear in
 * one order. SetUp resets cached state, seeds registry values, INF files and the driver, and only
 * then swaps in the recording runner and the observer. TearDown undoes these in reverse order
 * before the base class tears the machine down. The static helpers add paused printers, submit
 * jobs, read and write registry paths, and build the expected event lists.
 */
#include "folvane/calls/tests/calls_fixture.h"

#include <filesystem>

#include "platform/core/core.h"
#include "platform/files/files.h"
#include "platform/gdi/emf_writer.h"
#include "platform/system/service.h"
#include "shared/common/regi.h"

namespace calls_tests {

namespace reg = platform::registry;

sys::RunResult TimelineRunner::run(const sys::RunRequest& r) {
    // The window style is written as a number and the wait flag as a word, for example "run 0
    // nowait rundll32 ...".
    add("run " + std::to_string(r.window_style) + (r.wait ? " wait " : " nowait ") + r.command_line);
    // A default result is returned and nothing is executed.
    return {};
}

void TimelineRunner::add(std::string event) {
    // Both run and the service observer append here, so one mutex guards the list for every
    // writer.
    std::lock_guard<std::mutex> l(m_);
    events_.push_back(std::move(event));
}

std::vector<std::string> TimelineRunner::events() const {
    std::lock_guard<std::mutex> l(m_);
    // Returns a copy, so callers iterate without holding the lock.
    return events_;
}

std::vector<std::string> TimelineRunner::commands() const {
    std::vector<std::string> out;
    for (const auto& e : events()) {
        // Service events are skipped; only "run " events carry command lines.
        if (e.rfind("run ", 0) != 0) continue;
        // "run <style> <wait> <command line>"
        size_t first = e.find(' ', 4);
        // Only the first two spaces are separators, because the command line itself holds spaces.
        // For "run 0 nowait rundll32 x", first is 5, second is 12 and the result is "rundll32 x".
        size_t second = e.find(' ', first + 1);
        out.push_back(e.substr(second + 1));
    }
    return out;
}

void TimelineRunner::clear() {
    std::lock_guard<std::mutex> l(m_);
    events_.clear();
}

void CallsFixture::SetUp() {
    // The base machine comes first; the resets below act on it.
    MachineTest::SetUp();
    // Cached registry and spooler state is cleared so that nothing from an earlier test carries
    // over.
    regi::reset_state_for_tests();
    sp::close_store();
    sys::ensure_builtin_services();

    // The system default spool folder; get_defaultspooldir is expected to return it with a
    // trailing backslash.
    write(kSystemPrintersB + "DefaultSpoolDirectory", kSystemSpool);
    // Both INF files go into the Windows inf folder and into the install folder's printer folder,
    // which install_printer's INF commands point at.
    for (const std::string& folder : {std::string("C:\\Windows\\inf\\"), kInstall + "printer\\"}) {
        std::filesystem::create_directories(host(folder));
        for (const char* inf : {"nuvexa.inf", "oxbrine.inf"})
            ASSERT_TRUE(platform::files::write_all_atomic(folder + inf, sp::shipped_inf(inf)));
    }
    // "common" names the folder that the INF commands are built from; one test rewrites it.
    write(kSettings + "common", kInstall);
    ASSERT_EQ(reg::put(reg::Hive::ClassesRoot, "inffile\\shell\\install\\command", "",
                       reg::Value::expand_sz(sys::kInfInstallCommand)),
              reg::ERROR_SUCCESS);
    // The suite driver is installed here so that printers using it can be added.
    ASSERT_EQ(sp::install_inf("C:\\Windows\\inf\\nuvexa.inf"), sp::ERROR_SUCCESS);

    // From here on, run requests go to `runner` and are recorded instead of executed.
    scoped_ = std::make_unique<sys::ScopedRunner>(runner);
    // The state is recorded as a number; spooler_restart expects 1 and then 4.
    observer_ = sys::add_service_observer([this](const std::string& name, uint32_t state) {
        runner.add("service " + name + " " + std::to_string(state));
    });
}

void CallsFixture::TearDown() {
    // The observer is removed before the runner is restored, so no event is recorded after
    // teardown starts.
    sys::remove_service_observer(observer_);
    scoped_.reset();
    regi::reset_state_for_tests();
    sp::close_store();
    reg::close_all();
    MachineTest::TearDown();
}

void CallsFixture::install_library(const Library& lib) {
    std::filesystem::create_directories(host(kInstall));
    std::filesystem::copy_file(platform::testing::built_binary(lib.file), host(kInstall + lib.file));
    std::string error;
    // The registration's error text is appended to the assertion message.
    ASSERT_EQ(com::register_library(kInstall + lib.file, &error), com::S_OK) << lib.file << ": " << error;
}

com::ObjectRef CallsFixture::create(const Library& lib) {
    com::HRESULT hr = 0;
    com::ObjectRef o = com::create_object(lib.progid, &hr);
    // EXPECT rather than ASSERT, so an empty reference is returned for the caller to assert on.
    EXPECT_TRUE(o) << lib.progid << ": " << com::error_text(hr);
    return o;
}

// Dropping the scoped runner brings the real runner back; the service observer still records into
// `runner`.
void CallsFixture::use_real_runner() { scoped_.reset(); }

void CallsFixture::act_as_windows(int major) {
    // The version is stored as the machine setting "version_major".
    platform::core::set_machine_setting("version_major", std::to_string(major));
}

void CallsFixture::add_printer(const std::string& name) {
    sp::PrinterInfo2 p;
    p.pPrinterName = name;
    p.pPortName = "LPT1:";
    p.pDriverName = kSuitePrinter;
    p.pPrintProcessor = sp::kPrintProcessor;
    // Unlike the class's own installation, these test printers use LPT1: and the EMF data type.
    p.pDatatype = sp::kDatatypeEmf;
    const sp::PrinterHandle h = sp::AddPrinter("", 2, p);
    ASSERT_NE(h, 0u) << "AddPrinter " << name << ": " << sp::GetLastError();
    // Paused, so that submitted jobs stay in the queue for the job-count test.
    EXPECT_TRUE(sp::SetPrinter(h, 0, nullptr, sp::PRINTER_CONTROL_PAUSE));
    sp::ClosePrinter(h);
}

uint32_t CallsFixture::submit_job(const std::string& printer) {
    const std::vector<uint8_t> emf = platform::gdi::blank_page();
    sp::JobSubmission job;
    job.printer = printer;
    job.document = "page";
    uint32_t error = 0;
    // One blank page per job; an id of 0 marks a failed submission.
    const uint32_t id = sp::submit_emf_job(job, {emf}, &error);
    EXPECT_NE(id, 0u) << error;
    return id;
}

bool CallsFixture::printer_exists(const std::string& name) { return sp::printer_info(name).has_value(); }

std::string CallsFixture::read(const std::string& path) {
    // "<missing>" keeps an absent value apart from an empty one.
    return reg::shell_reg_read(path).value_or("<missing>");
}

void CallsFixture::write(const std::string& path, const std::string& value) {
    ASSERT_TRUE(reg::shell_reg_write(path, value)) << path;
}

std::vector<std::string> CallsFixture::prepare_commands(const std::string& printer) {
    // The printer name is quoted; all three commands use window style 0 and do not wait.
    const std::string head = "run 0 nowait rundll32 printui.dll,PrintUIEntry /Xs /q /n \"" + printer + "\"";
    return {head + " status pause", head + " attributes -direct", head + " Datatype \"NT EMF\""};
}

// Stop and then start, in that order.
std::vector<std::string> CallsFixture::spooler_restart() { return {"service Spooler 1", "service Spooler 4"}; }

}  // namespace calls_tests
