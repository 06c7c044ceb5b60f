/*
 * Builds the MonitorTest fixture on top of a fresh machine. SetUp closes the printer store, resets
 * registry state, ensures a UI application, routes commands to the recording runner through a
 * ScopedRunner and requires the suite driver to install without error. TearDown reverses this,
 * unloading forms before it drops the window, runner and store. The printer and job helpers open
 * and close their own spooler handles on each call, so tests share none. The registry helpers
 * prefix names with kRoot, and commands() reads back what the runner captured.
 */
#include "monitor/tests/monitor_test.h"

#include <QTreeWidget>

#include "platform/com/com.h"
#include "platform/files/files.h"
#include "platform/gdi/emf_writer.h"
#include "platform/testing/suite_printer.h"
#include "shared/common/regi.h"

namespace monitor_test {

namespace com = platform::com;

void click_item(ui::IconListView& list, int index, Qt::MouseButton button) {
    auto* tree = qobject_cast<QTreeWidget*>(list.widget());
    // List indexes start at 1 and tree rows at 0, so index 1 is topLevelItem(0). A missing tree or
    // an out-of-range index yields null and fails the assertion before any click.
    QTreeWidgetItem* item = tree ? tree->topLevelItem(index - 1) : nullptr;
    ASSERT_NE(item, nullptr) << index;
    ui::testing::click_line(tree, index - 1, button);
}

void MonitorTest::SetUp() {
    MachineTest::SetUp();
    sp::close_store();
    regi::reset_state_for_tests();
    ui::ensure_application();
    // The ScopedRunner lives until TearDown resets it, after the forms are unloaded, so commands a
    // form starts while unloading still reach the recording runner.
    scoped_runner = std::make_unique<sys::ScopedRunner>(runner);
    ASSERT_EQ(platform::testing::install_suite_driver(), "");
}

void MonitorTest::TearDown() {
    // Every loaded form is unloaded and pending events are run before the application window is
    // destroyed and the runner and store are released.
    for (ui::Form* f : ui::Form::loaded_forms()) f->Unload();
    ui::DoEvents();
    ui::destroy_application_window();
    scoped_runner.reset();
    sp::close_store();
    MachineTest::TearDown();
}

void MonitorTest::add_printer(const std::string& name, const std::string& port, bool shared, bool paused,
                              const std::string& comment, const std::string& datatype) {
    sp::PrinterInfo2 r;
    r.pPrinterName = name;
    r.pPortName = port;
    r.pDriverName = kNuvexa;
    r.pPrintProcessor = "WinPrint";
    r.pDatatype = datatype;
    r.pComment = comment;
    // Only a shared printer gets the shared attribute and a share name; otherwise Attributes keeps
    // its default.
    if (shared) {
        r.Attributes = sp::PRINTER_ATTRIBUTE_SHARED;
        r.pShareName = "share";
    }
    // Level 2 matches the PrinterInfo2 record, and an empty server name adds the printer locally.
    // A zero handle fails with the spooler's last error.
    sp::PrinterHandle h = sp::AddPrinter("", 2, r);
    ASSERT_NE(h, 0u) << name << ": " << sp::GetLastError();
    // Pausing goes through a control code with no info record, on the handle AddPrinter returned.
    if (paused) {
        ASSERT_TRUE(sp::SetPrinter(h, 0, nullptr, sp::PRINTER_CONTROL_PAUSE));
    }
    sp::ClosePrinter(h);
}

uint32_t MonitorTest::submit(const std::string& printer, const std::string& user, const std::string& document,
                             int pages, const std::string& datatype) {
    sp::JobSubmission job;
    job.printer = printer;
    job.document = document;
    job.user = user;
    job.datatype = datatype;
    std::vector<std::vector<uint8_t>> emf;
    // Each page is drawn with its number and the total, so a 3-page job holds pages (1,3), (2,3)
    // and (3,3). A count of 0 or less submits an empty page list.
    for (int p = 1; p <= pages; ++p) emf.push_back(platform::gdi::demo_page(p, pages));
    uint32_t error = 0;
    const uint32_t id = sp::submit_emf_job(job, emf, &error);
    // A zero id means the submission failed; EXPECT lets the caller go on and receive 0.
    EXPECT_NE(id, 0u) << error;
    return id;
}

void MonitorTest::job_command(const std::string& printer, uint32_t job, uint32_t command) {
    sp::PrinterDefaults d;
    // The handle is opened with administer access for the job control command; a failed open stops
    // the helper before SetJob.
    d.DesiredAccess = sp::PRINTER_ACCESS_ADMINISTER;
    sp::PrinterHandle h = 0;
    ASSERT_TRUE(sp::OpenPrinter(printer, &h, &d));
    EXPECT_TRUE(sp::SetJob(h, job, 0, nullptr, command));
    sp::ClosePrinter(h);
}

uint32_t MonitorTest::job_status(const std::string& printer, uint32_t job) {
    // Scans the printer's jobs in order. 0xFFFFFFFF comes back when no job has that id, which
    // keeps an absent job apart from one with status 0.
    for (const auto& j : sp::printer_jobs(printer))
        if (j.JobId == job) return j.Status;
    return 0xFFFFFFFF;
}

uint32_t MonitorTest::printer_status(const std::string& printer) {
    auto p = sp::printer_info(printer);
    // The same 0xFFFFFFFF result marks a printer that printer_info does not find.
    return p ? p->Status : 0xFFFFFFFF;
}

void MonitorTest::advance_job_ids_to(uint32_t id) {
    // A paused scratch printer takes the throwaway jobs.
    add_printer("Scratch", "LPT1:", false, true);
    for (;;) {
        const uint32_t made = submit("Scratch", "x", "scratch");
        ASSERT_NE(made, 0u);
        job_command("Scratch", made, sp::JOB_CONTROL_DELETE);
        // Each job is deleted as soon as it is made, and every id must stay below the target, or
        // the helper fails and returns. For a target of 5 with next id 3, jobs 3 and 4 are made
        // and deleted, and the loop stops after 4.
        ASSERT_LT(made, id);
        if (made + 1 == id) break;
    }
    sp::PrinterDefaults d;
    d.DesiredAccess = sp::PRINTER_ALL_ACCESS;
    sp::PrinterHandle h = 0;
    ASSERT_TRUE(sp::OpenPrinter("Scratch", &h, &d));
    // The printer is reopened with full access and deleted, so it does not appear among the test's
    // own printers.
    sp::DeletePrinter(h);
    sp::ClosePrinter(h);
}

// Names are relative to kRoot: set("path", v) writes kRoot + "path".
void MonitorTest::set(const std::string& name, const std::string& value) {
    ASSERT_TRUE(regi::reg_write_string(kRoot + name, value));
}

std::string MonitorTest::get(const std::string& name) { return regi::reg_read(kRoot + name); }

void MonitorTest::register_engine() {
    // All three built libraries must register with S_OK; a failure reports the library's name and
    // the error text.
    for (const char* lib : {"pdfdraw.dll", "pdfproc.dll", "folvane.dll"}) {
        std::string error;
        ASSERT_EQ(com::register_library(platform::testing::built_binary(lib).string(), &error), com::S_OK)
            << lib << ": " << error;
    }
}

std::vector<std::string> MonitorTest::commands() const {
    std::vector<std::string> out;
    // Only the command lines are kept, in the order the runner received them.
    for (const auto& r : runner.requests()) out.push_back(r.command_line);
    return out;
}

}  // namespace monitor_test
