// Test support for the monitor: a fresh machine with the suite's driver,
// printers of every kind made through the spooler stand-in, jobs, and a
// recording runner for the commands the monitor starts.
#pragma once

#include <QAction>
#include <QMenu>

#include <memory>
#include <string>
#include <vector>

#include "platform/spooler/spooler.h"
#include "platform/system/command.h"
#include "platform/testing/machine_test.h"
#include "platform/ui/testing.h"
#include "platform/ui/ui.h"

namespace monitor_test {

namespace sp = platform::spooler;
namespace sys = platform::system;
namespace ui = platform::ui;

inline const std::string kRoot = "HKLM\\SOFTWARE\\Nuvexa\\pdf\\";
inline const std::string kNuvexa = "Nuvexa Postscript Printer";
inline const std::string kTarnholtz = "Tarnholtz PDF Printer";

// Opens a top menu as the menu bar does (its on_click runs first).
inline void open_menu(ui::Menu& menu) { emit menu.popup_menu()->aboutToShow(); }
// Chooses a menu entry as a user would: false when it is disabled or hidden.
inline bool choose(ui::Menu& entry) {
    if (!entry.Visible() || !entry.Enabled()) return false;
    entry.action()->trigger();
    return true;
}

// A click with `button` (Qt::LeftButton, Qt::RightButton) on item `index`
// (from 1) of a list, as a user's: the button goes down and up over it.
void click_item(ui::IconListView& list, int index, Qt::MouseButton button = Qt::LeftButton);

class MonitorTest : public platform::testing::MachineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A local printer with the suite's driver.
    static void add_printer(const std::string& name, const std::string& port = "LPT1:", bool shared = false,
                            bool paused = false, const std::string& comment = "",
                            const std::string& datatype = "NT EMF 1.003");
    // A finished EMF job of `pages` pages owned by `user`; its id.
    static uint32_t submit(const std::string& printer, const std::string& user = "ann",
                           const std::string& document = "Report", int pages = 1, const std::string& datatype = "");
    static void job_command(const std::string& printer, uint32_t job, uint32_t command);
    static uint32_t job_status(const std::string& printer, uint32_t job);
    static uint32_t printer_status(const std::string& printer);
    // Submits and deletes jobs until the next job id is `id`.
    static void advance_job_ids_to(uint32_t id);
    static void set(const std::string& name, const std::string& value);
    static std::string get(const std::string& name);
    // Registers the built engine library, so that folvane.calls and
    // folvane.mypdf can be created.
    static void register_engine();
    // The commands run so far, as their command lines.
    std::vector<std::string> commands() const;

    sys::RecordingRunner runner;
    std::unique_ptr<sys::ScopedRunner> scoped_runner;
};

}  // namespace monitor_test
