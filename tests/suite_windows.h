// The suite's windows on a display of the test's own with a window manager
// (Xvfb and openbox): the letterhead manager's machine (the suite's printer
// paused, a job printed into it, a recording engine), the certificate
// library registered, and every window of every program of the suite, each
// opened as its program opens it, for the tests that go over them all.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "creator/tests/letterh_fixture.h"
#include "platform/ui/testing.h"
#include "platform/ui/window_checks.h"
#include "platform/ui/x_fixture.h"

namespace suite_windows {

namespace ui = platform::ui;
namespace uit = platform::ui::testing;

class SuiteWindowsTest;

// One window of the suite as a test opens it.
struct SuiteWindow {
    std::string name;  // "settings dialog, tab 3"
    // Its texts follow the setting `language` (German, English when 1);
    // the others are in one language.
    bool two_languages = false;
    // The keyboard order its design gives (the controls' names, one round);
    // empty: the reading order of where the controls stand.
    std::vector<std::string> given_order;
    // Makes the window and shows it (modeless) in the machine as it is.
    std::function<std::shared_ptr<ui::Form>(SuiteWindowsTest&)> open;
};

class SuiteWindowsTest : public uit::OnScreen<preview_tests::LetterheadTest> {
protected:
    void SetUp() override;
    void TearDown() override;

    // Every window of the suite.
    std::vector<SuiteWindow> windows();
    // Opens a window of the table and waits until the window manager shows
    // it and it is the active window; nullptr (and a failure) when it never
    // is.
    std::shared_ptr<ui::Form> open(const SuiteWindow& w);
    // Unloads a window opened by `open`, and what it left loaded.
    void close(const std::shared_ptr<ui::Form>& form);

    uint32_t job_ = 0;  // a job of the suite's printer, paused
};

}  // namespace suite_windows
