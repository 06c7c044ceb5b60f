/*
 * Sets up and tears down the preview tests' machine and gives the tests their helpers. SetUp
 * resets cached registry and spooler state and the shared engine record, registers a library in
 * the install folder, writes the suite's settings and adds the paused suite printer. Jobs are
 * printed by running winhost print on metafiles written to C:\jobs. open_preview then hands a job
 * to a preview along with the engine and calls objects. RecordingEngine, registered under
 * folvane.mypdf, appends each conversion to the process-wide engine_record, which the tests read
 * back.
 */
#include "creator/tests/preview_fixture.h"

#include <QWidget>

#include "platform/core/core.h"
#include "platform/testing/suite_printer.h"

namespace preview_tests {

namespace {
const char* const kRecordingClsid = "{5A0C41E2-7C11-4F0B-9D43-0E6A2B51C7D8}";
}

// One record per process, shared by every RecordingEngine instance and the test; SetUp replaces it
// with a default, so each test starts with no conversions, succeed true and the default pdf text.
EngineRecord& engine_record() {
    static EngineRecord r;
    return r;
}

com::Result RecordingEngine::set_documentinformation(com::Args& a) {
    // The whole structure is kept, but only its document field is later copied into a conversion.
    folvane::from_variant(a[0], docuinfo);
    return com::Variant();
}

// Snapshots the properties as they stand at call time, with the four string arguments taken in
// order as printer, data type, job id and output file.
com::Result RecordingEngine::convert_job2pdf(com::Args& a) {
    Conversion c;
    c.digisign = digisign;
    c.dohardcopy = dohardcopy;
    c.forceprint = forceprint;
    c.autoshow = autoshow;
    c.skipwatermarks = skipwatermarks;
    c.dpi = dpi;
    c.watermarkpos = watermarkpos;
    c.oriantation = oriantation;
    c.jobpagesize = jobpagesize;
    c.origx = origx;
    c.origy = origy;
    c.forcewatermark = forcewatermark;
    c.document = docuinfo.document;
    c.printername = a.text(0);
    c.datatype = a.text(1);
    c.jobid = a.text(2);
    c.outputfile = a.text(3);
    // The conversion is recorded before succeed is checked, so a failing conversion still appears
    // in the list, only without an output file.
    engine_record().conversions.push_back(c);
    if (!engine_record().succeed) return false;
    // The write's own result is the answer, so an output path that cannot be written also answers
    // false.
    return files::write_all_atomic(c.outputfile, engine_record().pdf);
}

std::span<const com::Member<RecordingEngine>> RecordingEngine::com_members() {
    using E = RecordingEngine;
    // The last number on each method matches how many arguments it reads from a: one for
    // set_documentinformation and four for convert_job2pdf.
    static const com::Member<E> m[] = {
        com::property("digisign", &E::digisign),
        com::property("dohardcopy", &E::dohardcopy),
        com::property("forceprint", &E::forceprint),
        com::property("autoshow", &E::autoshow),
        com::property("skipwatermarks", &E::skipwatermarks),
        com::property("dpi", &E::dpi),
        com::property("watermarkpos", &E::watermarkpos),
        com::property("oriantation", &E::oriantation),
        com::property("jobpagesize", &E::jobpagesize),
        com::property("origx", &E::origx),
        com::property("origy", &E::origy),
        com::property("forcewatermark", &E::forcewatermark),
        com::method("set_documentinformation", &E::set_documentinformation, 1),
        com::method("convert_job2pdf", &E::convert_job2pdf, 4),
    };
    return m;
}

void PreviewTest::SetUp() {
    MachineTest::SetUp();
    ui::ensure_application();
    platform::registry::open_key(platform::registry::Hive::LocalMachine, "SOFTWARE");
    // Resetting regi's state and closing the spooler store drop anything cached from an earlier
    // test before this one writes its settings.
    regi::reset_state_for_tests();
    sp::close_store();
    engine_record() = EngineRecord{};
    std::filesystem::create_directories(host(kInstall));
    // The debug log, on, through the logging library.
    std::filesystem::copy_file(platform::testing::built_binary("tessiro.dll"), host(kInstall + "tessiro.dll"));
    std::string error;
    // A failed ASSERT returns from SetUp only, so the settings and the printer below are then
    // never created.
    ASSERT_EQ(com::register_library(kInstall + "tessiro.dll", &error), com::S_OK) << error;
    set("path", kInstall);
    set("debug", "1");
    set("cipherkey_document", "qzmxkvr");
    regi::write_log("start");
    // The suite's printer, paused, as the main program prepares it.
    ASSERT_EQ(platform::testing::install_suite_driver(), "");
    ASSERT_EQ(platform::testing::add_suite_printer(kPrinter, true), "");
}

void PreviewTest::TearDown() {
    ui::DoEvents();
    // Both references are dropped before the class is revoked, so the test's objects do not
    // outlive the registration.
    engine = {};
    calls = {};
    com::revoke_process_class(kRecordingClsid);
    ui::Form::ReleaseDefault<pathDialog>();
    regi::reset_state_for_tests();
    sp::close_store();
    platform::registry::close_all();
    MachineTest::TearDown();
}

void PreviewTest::set(const std::string& name, const std::string& value) {
    // kSettings ends in a backslash, so set("debug", "1") writes the value
    // HKLM\SOFTWARE\Nuvexa\pdf\debug.
    ASSERT_TRUE(platform::registry::shell_reg_write(kSettings + name, value)) << name;
}

uint32_t PreviewTest::print_job(int pages, int paper, const std::string& document, const std::string& printer) {
    std::vector<std::vector<uint8_t>> emfs;
    // Pages are numbered from 1 and each demo page gets its number and the total, e.g. pages=3
    // gives demo_page(1,3), (2,3) and (3,3).
    for (int i = 1; i <= pages; ++i) emfs.push_back(platform::gdi::demo_page(i, pages));
    return print_pages(emfs, paper, document, printer);
}

uint32_t PreviewTest::print_pages(const std::vector<std::vector<uint8_t>>& pages, int paper,
                                  const std::string& document, const std::string& printer) {
    std::string args;
    // Files are named from 1 (page1.emf, page2.emf, …) and each is appended quoted to the command
    // line; a later call overwrites the same names.
    for (size_t i = 1; i <= pages.size(); ++i) {
        const std::string page = "C:\\jobs\\page" + std::to_string(i) + ".emf";
        std::filesystem::create_directories(host("C:\\jobs"));
        const auto& bytes = pages[i - 1];
        EXPECT_TRUE(files::write_all_atomic(page, bytes.data(), bytes.size()));
        args += " " + quoted(page);
    }
    int status = 0;
    const std::string out = run_tool(quoted(platform::testing::built_binary("winhost").string()) + " print --printer " +
                                         quoted(printer) + " --document " + quoted(document) + " --paper " +
                                         std::to_string(paper) + " --orientation 1 --dpi 600" + args,
                                     &status);
    EXPECT_EQ(status, 0) << out;
    sp::close_store();  // written by another process
    // The tool's output is parsed as the decimal job id. On a non-zero status 0 is returned; stoul
    // throws if the output has no leading number.
    return status == 0 ? static_cast<uint32_t>(std::stoul(out)) : 0;
}

void PreviewTest::write_paper(const std::string& file, const std::vector<std::pair<std::string, std::string>>& keys,
                              const std::string& image_text) {
    const std::string folder = kInstall + "pages\\";
    std::filesystem::create_directories(host(folder));
    // A single [PAGE] section with CRLF line ends, keys in the given order.
    std::string text = "[PAGE]\r\n";
    for (const auto& [k, v] : keys) text += k + "=" + v + "\r\n";
    ASSERT_TRUE(files::write_all_atomic(folder + file, text));
    if (!image_text.empty()) {
        platform::gdi::EmfWriter w(21000, 29700, 100);
        platform::gdi::LogFont lf;
        lf.height = -40;
        lf.face_name = "DejaVu Sans";
        w.select_object(w.create_font(lf));
        w.set_text_color(platform::gdi::RGB(200, 30, 30));
        w.text_out(60, 40, image_text);
        const auto bytes = w.finish();
        // The image takes the file's name with its last four characters replaced, e.g. a4.ini
        // gives a4.nvx, so file must end in a four-character extension.
        const std::string nvx = folder + file.substr(0, file.size() - 4) + ".nvx";
        ASSERT_TRUE(files::write_all_atomic(nvx, bytes.data(), bytes.size()));
    }
}

void PreviewTest::use_recording_engine() {
    // Registered in-process under folvane.mypdf, so create_object resolves that name to the
    // recording class until TearDown revokes it.
    ASSERT_EQ(com::register_process_class(com::class_entry<RecordingEngine>("folvane.mypdf", kRecordingClsid)),
              com::S_OK);
    engine = com::create_object("folvane.mypdf");
    ASSERT_TRUE(engine);
}

void PreviewTest::register_libraries(std::initializer_list<const char*> libraries) {
    for (const char* lib : libraries) {
        std::string error;
        ASSERT_EQ(com::register_library(platform::testing::built_binary(lib).string(), &error), com::S_OK)
            << lib << ": " << error;
    }
}

void PreviewTest::use_real_engine() {
    register_libraries({"pdfdraw.dll", "pdfproc.dll", "folvane.dll"});
    engine = com::create_object("folvane.mypdf");
    ASSERT_TRUE(engine);
}

std::shared_ptr<previewit> PreviewTest::open_preview(uint32_t job, int32_t paper, const std::string& document) {
    auto p = ui::Form::New<previewit>();
    CPrinterInfo printer;
    printer.DeviceName(kPrinter);
    // Paused, restarted and paused again, so the job ends paused.
    printer.Jobs()->ControlPause(job);
    printer.Jobs()->ControlRestart(job);
    printer.Jobs()->ControlPause(job);
    p->JobId = static_cast<int32_t>(job);
    p->printername = kPrinter;
    p->dpi = 600;
    folvane::DocuInfo d;
    d.username = "alice";
    d.document = d.extra1 = d.extra2 = document;
    d.printername = kPrinter;
    p->set_documentinformation(d);
    p->oriantation = 1;
    p->PaperSize = paper;
    p->jobname = document;
    // show_modal sets the handle back to 0 once the window has closed.
    p->winhandle = static_cast<int32_t>(p->hWnd());
    p->set_callsobject(calls);
    p->set_pdfobject(engine);
    // load_emf comes last, after the job, printer, document information and both objects are set.
    p->load_emf();
    return p;
}

void PreviewTest::show_modal(previewit& p, std::function<void()> act) {
    // act is posted before the modal Show starts, so it runs inside the modal loop; if act never
    // closes the window, Show does not return.
    ui::post(std::move(act));
    p.Show(ui::vbModal);
    p.winhandle = 0;
}

void PreviewTest::close_settings_when_shown(SettingsSeen& seen) {
    ui::post([&seen] {
        // Not there yet, or still loading: the user closes it once it is on
        // the screen.
        QWidget* w = uit::find_form("settingsdialog");
        // Re-posts itself until the dialog is visible, polling through the event loop without
        // blocking it.
        if (!w || !w->isVisible()) return close_settings_when_shown(seen);
        for (ui::Form* f : ui::Form::loaded_forms()) {
            auto* d = dynamic_cast<settingsdialog*>(f);
            // Only the form behind the visible widget is noted, and its values are read before the
            // window is closed.
            if (!d || d->window() != w) continue;
            seen.shown = true;
            seen.form = d;
            seen.action = d->action;
            seen.useuser = d->useuser;
            seen.per_user_mode = regi::per_user_mode();
        }
        uit::close_window(w);
    });
}

uint32_t PreviewTest::queue_length(const std::string& printer) {
    // The store is closed first so that the count includes jobs written by other processes.
    sp::close_store();
    CPrinterInfo info;
    info.DeviceName(printer);
    return info.Jobs()->Count();
}

bool PreviewTest::job_in_queue(uint32_t job, const std::string& printer) {
    sp::close_store();
    CPrinterInfo info;
    info.DeviceName(printer);
    char key[16];
    // Jobs are keyed by their id in uppercase hex, e.g. job 26 is "1A"; 16 bytes hold any 32-bit
    // id.
    std::snprintf(key, sizeof key, "%X", job);
    return info.Jobs()->Item(key) != nullptr;
}

std::vector<std::string> PreviewTest::log_lines() {
    std::vector<std::string> out;
    auto b = files::read_all(kInstall + "pdf.log");
    // A missing log gives an empty list.
    const std::string text = b ? std::string(b->begin(), b->end()) : "";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t colon = line.find(": ");
        // Each line is cut after its first ": ", e.g. "pid 7: start" gives "start"; a line without
        // one is kept whole.
        out.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
        // Steps over the CRLF, so a trailing CRLF adds no empty last line.
        start = end + 2;
    }
    return out;
}

}  // namespace preview_tests
