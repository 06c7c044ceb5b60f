// The settings dialog as `creator settings` and the preview's settings
// button open it, with no tab chosen, walked by the keyboard alone under a
// window manager: Tab pressed round the window and a letter typed at every
// stop, through the X server. The keys reach only the frame on screen, and
// no setting of a frame out of sight changes.
#include <QApplication>
#include <QWidget>

#include <map>
#include <string>

#include "creator/settings/settingsdialog.h"
#include "platform/registry/registry.h"
#include "shared/common/crypto.h"
#include "tests/suite_windows.h"

namespace suite_windows {
namespace {

namespace reg = platform::registry;
using preview_tests::kPrinter;
using preview_tests::kSettings;

const std::string kUserSettings = "HKCU\\SOFTWARE\\Nuvexa\\pdf\\";

// Every value under a key and its sub-keys, by its path.
void read_tree(reg::Hive hive, const std::string& key, const std::string& path, std::map<std::string, std::string>& out) {
    std::vector<std::string> names;
    reg::enum_values(hive, key, names);
    for (const std::string& n : names) out[path + n] = reg::shell_reg_read(path + n).value_or("<unreadable>");
    std::vector<std::string> keys;
    reg::enum_keys(hive, key, keys);
    for (const std::string& k : keys) read_tree(hive, key + "\\" + k, path + k + "\\", out);
}

std::map<std::string, std::string> settings() {
    std::map<std::string, std::string> out;
    read_tree(reg::Hive::LocalMachine, "SOFTWARE\\Nuvexa\\pdf", kSettings, out);
    read_tree(reg::Hive::CurrentUser, "SOFTWARE\\Nuvexa\\pdf", kUserSettings, out);
    return out;
}

// Whether a setting belongs to the first tab's frame ("PDF": the watched
// printer, the paper, compression, and the values of a printer typed into
// the printer box, which that box loads and stores).
bool of_the_pdf_frame(const std::string& path) {
    for (const char* name : {"printmonitor", "paper", "forceformat", "compressed"})
        if (path == kSettings + name) return true;
    const std::string printers = kSettings + "printer\\";
    return path.rfind(printers, 0) == 0 && path.rfind(printers + kPrinter + "\\", 0) != 0;
}

class SettingsKeysTest : public SuiteWindowsTest {};

TEST_F(SettingsKeysTest, TabAndTypingWithoutAChosenTabChangeOnlyTheFrameOnScreen) {
    set("printmonitor", kPrinter);
    set("server", "smtp.example.org");
    set("port", "25");
    set("smtpuser", "bob");
    set("smtppass", crypto::encipher("secret", crypto::smtp_key()));
    set("pdfpath", "C:\\Out\\");
    set("printer\\" + kPrinter + "\\hardcopy", kPrinter);
    ASSERT_TRUE(reg::shell_reg_write(kUserSettings + "MAPI", "0", "REG_DWORD"));

    settingsdialog& dialog = settingsdialog::Default();  // as `creator settings` opens it
    dialog.Show();
    QWidget* window = dialog.window();
    ASSERT_TRUE(uit::wait_for([&] { return x_->place(window) >= 0 && window->isActiveWindow(); }));
    QWidget* shown_frame = uit::find_control(window, "pdfframe");
    ASSERT_TRUE(shown_frame && shown_frame->isVisible());
    const std::map<std::string, std::string> before = settings();

    // Round the window, whatever Tab reaches, a letter at each stop (typed
    // over the text Tab selects): as many presses as the window has widgets
    // that take the focus by Tab, shown or not.
    int presses = 2;
    for (QWidget* w : window->findChildren<QWidget*>()) presses += (w->focusPolicy() & Qt::TabFocus) ? 1 : 0;
    std::string reached;
    for (int i = 0; i < presses && window->isVisible(); ++i) {
        QWidget* was = QApplication::focusWidget();
        ASSERT_TRUE(x_->key("Tab"));
        uit::wait_for([&] { return QApplication::focusWidget() != was; }, 2);
        QWidget* c = uit::control_widget(QApplication::focusWidget(), window);
        const std::string name = uit::control_name(c, window);
        if (reached.find(" " + name + " ") == std::string::npos) reached += " " + name + " ";
        EXPECT_EQ(uit::unseen_fault(c), "") << "Tab reaches " << name;
        EXPECT_TRUE(name == "TabStrip1" || shown_frame->isAncestorOf(c)) << "Tab reaches " << name << " outside the frame shown";
        ASSERT_TRUE(x_->type("x"));
        ui::DoEvents();
    }
    x_->screenshot("screen-settings-typed-without-a-tab");
    ASSERT_TRUE(window->isVisible()) << "the keys closed the dialog";
    EXPECT_NE(reached.find(" pcombo "), std::string::npos) << reached;

    // What changed is the frame's on screen, and the letters reached it.
    std::map<std::string, std::string> after = settings();
    for (const auto& [path, value] : after) {
        const auto was = before.find(path);
        if (was != before.end() && was->second == value) continue;
        EXPECT_TRUE(of_the_pdf_frame(path)) << path << " became \"" << value << "\" out of sight";
    }
    for (const auto& [path, value] : before)
        EXPECT_TRUE(after.count(path) || of_the_pdf_frame(path)) << path << " went out of sight";
    EXPECT_NE(after[kSettings + "printmonitor"], kPrinter) << "the typing did not reach the printer box";
    EXPECT_EQ(after[kSettings + "server"], "smtp.example.org");
    EXPECT_EQ(crypto::decipher(after[kSettings + "smtppass"], crypto::smtp_key()), "secret");
    dialog.Unload();
}

}  // namespace
}  // namespace suite_windows
