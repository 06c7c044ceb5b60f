/*
 * The real-engine fixture builds a working machine for each test. It registers the drawing,
 * processing and engine libraries, installs the suite driver, adds the suite printer paused, and
 * creates the output folder. The spooler store is closed at both setup and teardown. Helpers
 * submit jobs with the printer's default device mode and create the engine by its ProgID. Others
 * call convert_job2pdf through COM, build a fixed DocuInfo, and inspect results with qpdf or the
 * processing library.
 */
#include "folvane/tests/real_engine_test.h"

#include "platform/core/core.h"
#include "platform/testing/machine_test.h"
#include "platform/testing/suite_printer.h"

namespace folvane_tests {

namespace com = platform::com;
namespace sp = platform::spooler;

void RealEngineTest::SetUp() {
    EngineTest::SetUp();
    sp::close_store();
    for (const char* lib : {"pdfdraw.dll", "pdfproc.dll", "folvane.dll"}) {
        // A registration failure reports the library's name and the error text.
        std::string error;
        ASSERT_EQ(com::register_library(platform::testing::built_binary(lib).string(), &error), com::S_OK)
            << lib << ": " << error;
    }
    ASSERT_EQ(platform::testing::install_suite_driver(), "");
    // add_printer asserts inside a helper, where a fatal failure returns only from that helper.
    // This wrapper stops SetUp as well.
    ASSERT_NO_FATAL_FAILURE(add_printer(kSuitePrinter, true));
    std::filesystem::create_directories(host("C:\\out"));
}

void RealEngineTest::TearDown() {
    sp::close_store();
    EngineTest::TearDown();
}

uint32_t RealEngineTest::submit(const std::vector<Bytes>& pages, const std::string& printer,
                                const std::string& document) {
    sp::JobSubmission job;
    job.printer = printer;
    job.document = document;
    job.user = "alice";
    sp::DevMode dm = sp::default_devmode(printer);
    job.devmode = dm;
    uint32_t error = 0;
    const uint32_t id = sp::submit_emf_job(job, pages, &error);
    EXPECT_NE(id, 0u) << error;
    return id;
}

com::ObjectRef RealEngineTest::engine() {
    com::HRESULT hr = 0;
    com::ObjectRef pdf = com::create_object("folvane.mypdf", &hr);
    EXPECT_TRUE(pdf) << com::error_text(hr);
    return pdf;
}

bool RealEngineTest::convert(const com::ObjectRef& pdf, uint32_t job, const std::string& output,
                             const std::string& printer) {
    // The datatype passed is the spooler's EMF name, not "emf", so conversions go through the
    // engine's handling of that name.
    com::Variant p(printer), type("NT EMF 1.003"), id(std::to_string(job)), out(output);
    const com::Result r = pdf.call("convert_job2pdf", {com::Variant::ref(p), com::Variant::ref(type),
                                                       com::Variant::ref(id), com::Variant::ref(out)});
    EXPECT_TRUE(r.ok()) << r.error;
    // A result that cannot be read as a Boolean counts as false.
    return r.value.to_bool().value_or(false);
}

folvane::DocuInfo RealEngineTest::docuinfo(const std::string& document) {
    folvane::DocuInfo d;
    d.username = "alice";
    d.submitted = 46023.5;
    d.machinename = "\\\\WS-07";
    d.document = document;
    d.printername = kSuitePrinter;
    d.extra1 = d.extra2 = document;
    return d;
}

std::string RealEngineTest::encryption(const std::string& windows_path, const std::string& password) const {
    std::string cmd = "qpdf --show-encryption ";
    // The password option is added only when one is given, and it is quoted like the path.
    if (!password.empty()) cmd += "--password=" + quoted(password) + " ";
    return run_tool(cmd + quoted(host_path(windows_path)));
}

std::string RealEngineTest::custom_value(const std::string& windows_path, const std::string& key) {
    com::ObjectRef qp = com::create_object("iSED.QuickPDF");
    if (!qp) return "<no library>";
    // A loadfromfile result other than 1 counts as not opened. The two bracketed strings tell a
    // missing library apart from an unopened file in a failed comparison.
    if (qp.call("loadfromfile", {windows_path}).value.to_int32().value_or(0) != 1) return "<not opened>";
    return qp.call("CustomValue", {key}).value.str();
}

}  // namespace folvane_tests
