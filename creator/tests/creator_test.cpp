/*
 * Implements the creator test fixture. SetUp gives every test a machine with both suite INF files
 * written and only one of them installed, an install folder recorded as "path", and cleared regi,
 * spooler-call and broadcast state. TearDown drops the fake window first, then resets that state
 * and closes the spooler store and the registry. The helpers create printers and one-page EMF jobs
 * through the spooler, read queues and status back, and read or write values under kRoot.
 * FakeMain's click handlers record the selected job and the clock tick, then optionally run the
 * window's own handler and the test's callback.
 */
#include "creator/tests/creator_test.h"

#include <cstring>
#include <filesystem>

#include "platform/core/core.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "shared/common/regi.h"
#include "shared/printers/printer_broadcast.h"
#include "shared/printers/printers.h"
#include "shared/printers/spooler_calls.h"

namespace creator_test {

namespace com = platform::com;
namespace reg = platform::registry;
namespace files = platform::files;

namespace {

// Every job submitted by `submit` carries this same buffer, so jobs differ only in printer, name,
// datatype and devmode.
std::vector<uint8_t> tiny_emf() {
    // EMR_HEADER (88 bytes) followed by EMR_EOF (20 bytes).
    std::vector<uint8_t> emf(108, 0);
    // Copies a 32-bit value to a byte offset; every byte not written here stays zero.
    auto put32 = [&emf](size_t at, uint32_t v) { std::memcpy(&emf[at], &v, 4); };
    put32(0, 1);
    put32(4, 88);
    put32(24, 2100);
    put32(28, 2970);
    put32(40, 0x464D4520);
    put32(44, 0x10000);
    put32(48, 108);
    put32(52, 2);
    put32(72, 2480);
    put32(76, 3508);
    put32(80, 210);
    put32(84, 297);
    put32(88, 14);
    put32(92, 20);
    put32(100, 16);
    put32(104, 20);
    return emf;
}

}  // namespace

uint32_t FakeMain::selected_job() const {
    // No selection (-1) or an index past the job id list gives 0; for example, index 2 with two
    // ids gives 0.
    if (joblist_index < 0 || static_cast<size_t>(joblist_index) >= job_ids().size()) return 0;
    return job_ids()[static_cast<size_t>(joblist_index)];
}

// The event and the tick are recorded before anything runs, then the real handler (only with
// real_handlers), then on_makeit, so a callback sees the real handler's work already done.
void FakeMain::makeit_Click() {
    const uint32_t id = selected_job();
    events.push_back("makeit " + std::to_string(id));
    makeit_ticks.push_back(platform::core::clock().tick_ms());
    if (real_handlers) MainWindowCore::makeit_Click();
    if (on_makeit) on_makeit(id);
}

void FakeMain::pviewjob_Click() {
    const uint32_t id = selected_job();
    events.push_back("preview " + std::to_string(id));
    if (real_handlers) MainWindowCore::pviewjob_Click();
    if (on_preview) on_preview(id);
}

void CreatorTest::SetUp() {
    MachineTest::SetUp();
    regi::reset_state_for_tests();
    printers_detail::reset_spooler_calls();
    printer_broadcast::clear_sent();
    platform::core::ensure_machine_tree();
    // Both INF files are written so either driver can be installed later, but only nuvexa.inf is
    // installed, which supplies the driver add_printer uses; a failed ASSERT ends SetUp.
    for (const char* inf : {"nuvexa.inf", "oxbrine.inf"}) {
        const std::string path = std::string("C:\\Windows\\inf\\") + inf;
        ASSERT_TRUE(files::write_all_atomic(path, sp::shipped_inf(inf))) << path;
    }
    ASSERT_EQ(sp::install_inf("C:\\Windows\\inf\\nuvexa.inf"), sp::ERROR_SUCCESS);
    // The install folder exists before it is recorded, so install_library and the debug log have
    // somewhere to write.
    std::filesystem::create_directories(host(kInstall));
    set("path", kInstall);
}

void CreatorTest::TearDown() {
    // The fake window goes first, before the registry and spooler state it was built on is reset
    // and closed.
    window.reset();
    regi::reset_state_for_tests();
    printers_detail::reset_spooler_calls();
    sp::close_store();
    reg::close_all();
    MachineTest::TearDown();
}

void CreatorTest::add_printer(const std::string& name, bool paused) {
    sp::PrinterInfo2 p;
    p.pPrinterName = name;
    p.pPortName = "LPT1:";
    p.pDriverName = kNuvexa;
    p.pPrintProcessor = sp::kPrintProcessor;
    p.pDatatype = sp::kDatatypeEmf;
    // Level 2 matches the PrinterInfo2 passed; the empty server name makes a local printer.
    const sp::PrinterHandle h = sp::AddPrinter("", 2, p);
    // A failed ASSERT returns only from this helper, so the calling test goes on.
    ASSERT_NE(h, 0u) << "AddPrinter " << name << ": " << sp::GetLastError();
    if (paused) {
        EXPECT_TRUE(sp::SetPrinter(h, 0, nullptr, sp::PRINTER_CONTROL_PAUSE));
    }
    sp::ClosePrinter(h);
}

// An empty datatype is passed through unchanged. A failed submit is reported by EXPECT, and the id
// 0 is still returned.
uint32_t CreatorTest::submit(const std::string& printer, const std::string& document, const std::string& datatype,
                             std::optional<sp::DevMode> devmode) {
    sp::JobSubmission job;
    job.printer = printer;
    job.document = document;
    job.datatype = datatype;
    job.devmode = std::move(devmode);
    uint32_t error = 0;
    const uint32_t id = sp::submit_emf_job(job, {tiny_emf()}, &error);
    EXPECT_NE(id, 0u) << "submit to " << printer << ": " << error;
    return id;
}

void CreatorTest::advance_job_ids_to(uint32_t id) {
    add_printer("Scratch");
    // Each pass submits one job and deletes it at once, so Scratch stays empty. For example, with
    // a next id of 5 and a target of 8, it makes 5, 6 and 7 and returns after 7.
    for (;;) {
        const uint32_t made = submit("Scratch", "scratch");
        ASSERT_NE(made, 0u);
        sp::PrinterHandle h = 0;
        ASSERT_TRUE(sp::OpenPrinter("Scratch", &h, nullptr));
        sp::SetJob(h, made, 0, nullptr, sp::JOB_CONTROL_DELETE);
        sp::ClosePrinter(h);
        // When the first job made is already at or past `id`, this fails and returns without
        // advancing.
        ASSERT_LT(made, id) << "job ids are past " << id;
        if (made + 1 == id) return;
    }
}

std::vector<uint32_t> CreatorTest::queued(const std::string& printer) {
    std::vector<uint32_t> ids;
    CPrinterJobs jobs;
    jobs.DeviceName(printer);
    // The ids come in the order CPrinterJobs enumerates the queue.
    for (const auto& j : jobs) ids.push_back(j->JobId());
    return ids;
}

uint32_t CreatorTest::printer_status(const std::string& printer) {
    CPrinterInfo info;
    info.DeviceName(printer);
    return info.Status();
}

void CreatorTest::set(const std::string& name, const std::string& value) {
    ASSERT_TRUE(reg::shell_reg_write(kRoot + name, value)) << name;
}

void CreatorTest::set_dword(const std::string& name, int32_t value) {
    // The number is written as decimal text with the REG_DWORD type.
    ASSERT_TRUE(reg::shell_reg_write(kRoot + name, std::to_string(value), "REG_DWORD")) << name;
}

std::string CreatorTest::get(const std::string& name) {
    auto v = reg::shell_reg_read(kRoot + name);
    // "<absent>" tells a missing value apart from an empty one.
    return v ? *v : "<absent>";
}

void CreatorTest::install_library(const std::string& file) {
    // Copying with overwrite lets a test install the same library twice; registration uses the
    // machine path, not the host path.
    std::filesystem::copy_file(platform::testing::built_binary(file), host(kInstall + file),
                               std::filesystem::copy_options::overwrite_existing);
    std::string error;
    ASSERT_EQ(com::register_library(kInstall + file, &error), com::S_OK) << file << ": " << error;
}

void CreatorTest::use_debug_log() {
    // The log needs both the logging library registered and the "debug" value set to "1".
    install_library("tessiro.dll");
    set("debug", "1");
}

std::string CreatorTest::debug_log() {
    auto b = files::read_all(kInstall + "pdf.log");
    // A missing log reads as an empty string.
    return b ? std::string(b->begin(), b->end()) : "";
}

}  // namespace creator_test
