// Fixture of the preview's tests: a machine with the suite's printer paused,
// jobs printed to it with `winhost print`, a recording engine registered as
// folvane.mypdf, the debug log on, and the preview opened in the main
// window's order.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "creator/preview/pathDialog.h"
#include "creator/preview/previewit.h"
#include "creator/settings/settingsdialog.h"
#include "folvane/docuinfo.h"
#include "platform/com/com.h"
#include "platform/files/files.h"
#include "platform/gdi/emf_writer.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "platform/testing/machine_test.h"
#include "platform/ui/testing.h"
#include "shared/common/regi.h"
#include "shared/printers/CPrinterInfo.h"

namespace preview_tests {

namespace com = platform::com;
namespace files = platform::files;
namespace sp = platform::spooler;
namespace ui = platform::ui;
namespace uit = platform::ui::testing;

inline const std::string kPrinter = "Nuvexa Postscript Printer";
inline const std::string kInstall = "C:\\Program Files\\Nuvexa\\";
inline const std::string kSettings = "HKLM\\SOFTWARE\\Nuvexa\\pdf\\";

// What the recording engine saw at each conversion.
// What the settings dialog held while it was shown.
struct SettingsSeen {
    bool shown = false;
    const settingsdialog* form = nullptr;
    int32_t action = 0;
    bool useuser = false;
    bool per_user_mode = false;
};

struct Conversion {
    bool digisign = false, dohardcopy = false, forceprint = false, autoshow = true, skipwatermarks = false;
    int32_t dpi = 0, watermarkpos = 0, oriantation = 0, jobpagesize = 0, origx = 0, origy = 0;
    std::string forcewatermark, document, printername, datatype, jobid, outputfile;
};
struct EngineRecord {
    std::vector<Conversion> conversions;
    bool succeed = true;
    std::string pdf = "%PDF-1.4 recorded\n";  // what a conversion writes
};
EngineRecord& engine_record();

// folvane.mypdf as a recorder: keeps its properties, and its
// convert_job2pdf writes the record's `pdf` and answers `succeed`.
class RecordingEngine : public com::Dispatch<RecordingEngine> {
public:
    bool digisign = false, dohardcopy = false, forceprint = false, autoshow = true, skipwatermarks = false;
    int32_t dpi = 0, watermarkpos = 0, oriantation = 0, jobpagesize = 0, origx = 0, origy = 0;
    std::string forcewatermark;
    folvane::DocuInfo docuinfo;
    com::Result set_documentinformation(com::Args& a);
    com::Result convert_job2pdf(com::Args& a);
    static std::span<const com::Member<RecordingEngine>> com_members();
};

using platform::testing::quoted;
using platform::testing::run_tool;

class PreviewTest : public platform::testing::MachineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    static void set(const std::string& name, const std::string& value);
    // Prints the pages to a printer with `winhost print`; the job id.
    uint32_t print_job(int pages, int paper = 9, const std::string& document = "Invoice 12",
                       const std::string& printer = kPrinter);
    // The same with the pages' metafiles given.
    uint32_t print_pages(const std::vector<std::vector<uint8_t>>& pages, int paper = 9,
                         const std::string& document = "Invoice 12", const std::string& printer = kPrinter);
    // A paper INI (and its image) in the pages folder.
    void write_paper(const std::string& file, const std::vector<std::pair<std::string, std::string>>& keys,
                     const std::string& image_text = "");
    void use_recording_engine();
    // Registers the built COM libraries in the test's machine.
    static void register_libraries(std::initializer_list<const char*> libraries);
    // folvane.mypdf of the built engine library, on the real PDF libraries.
    void use_real_engine();
    // Opens the preview of a job in the main window's order (not shown).
    std::shared_ptr<previewit> open_preview(uint32_t job, int32_t paper = 9, const std::string& document = "Invoice 12");
    // Shows it modally; `act` runs inside the modal loop, which ends when
    // the window closes (act must close it).
    void show_modal(previewit& p, std::function<void()> act);
    // Closes the settings dialog that is shown next, noting what it held.
    static void close_settings_when_shown(SettingsSeen& seen);
    static uint32_t queue_length(const std::string& printer = kPrinter);
    static bool job_in_queue(uint32_t job, const std::string& printer = kPrinter);
    static std::vector<std::string> log_lines();
    bool exists(const std::string& path) const { return files::FileExists(path); }

    platform::com::ObjectRef engine;
    platform::com::ObjectRef calls;
};

}  // namespace preview_tests
