/*
 * Runs the about box. The constructor wires the OK button's click, focus and key events and the
 * company label's click; design() gives fixed geometry and captions, and Form_Load fills the
 * version, notice and company text from monitor_version, then stretches both lines across the
 * width and lines OK up with their right end. The first time OK gets focus the pointer is moved
 * onto it; Escape or OK unloads, and a click on the company label hands its caption to the shell.
 */
#include "monitor/FAbout.h"

#include <cstdio>

#include "platform/system/command.h"

namespace ui = platform::ui;

FAbout::FAbout() : Form("FAbout") {
    Command1.on_click = [this] { Command1_Click(); };
    Command1.on_got_focus = [this] { Command1_GotFocus(); };
    Command1.on_key_press = [this](int& k) { Form_KeyPress(k); };
    lblCompany.on_click = [this] { lblCompany_Click(); };
}

std::string FAbout::VersionText(int major, int minor, int revision) {
    char buf[64];
    // snprintf truncates to the 64-byte buffer rather than overrun it.
    std::snprintf(buf, sizeof buf, "Version %d.%02d.%04d", major, minor, revision);
    return buf;
}

void FAbout::design() {
    Caption("About  Nuvexa PDF Print Monitor");
    Move(-1, -1, 420, 230);
    FixedSize(true);
    Image1.Move(16, 16, 40, 40);
    lblTitle.Move(72, 16, 320, 28);
    lblTitle.Caption("Nuvexa");
    lblTitle.FontBold(true);
    lblTitle.FontSize(14);
    lblVersion.Move(72, 48, 320, 20);
    lblComments.Move(72, 72, 320, 20);
    lblComments.Caption("Please visit our Hompepage");
    lblCompany.Move(72, 94, 320, 20);
    lblCompany.MousePointer(99);
    Line1.Move(8, 150, 100, 2);
    Line2.Move(8, 151, 100, 2);
    lblCopyright.Move(16, 120, 390, 20);
    Command1.Caption("OK");
    Command1.Default(true);
    Command1.Cancel(true);
    Command1.Move(300, 170, 100, 28);
}

void FAbout::Form_Load() {
    lblCopyright.Caption(monitor_version::kLegalCopyright);
    lblVersion.Caption(VersionText(monitor_version::kMajor, monitor_version::kMinor, monitor_version::kRevision));
    lblCompany.Caption(monitor_version::kCompanyName);
    const int inner = Width();
    const int x1 = Line1.Left();
    // For a width of 420 and a left of 8, each line is 404 wide, and OK, 100 wide, moves to 8 +
    // 404 - 100 = 312.
    Line1.Move(x1, Line1.Top(), inner - 2 * x1, 2);
    Line2.Move(x1, Line1.Top() + 1, inner - 2 * x1, 2);
    Command1.Move(x1 + Line1.Width() - Command1.Width(), Command1.Top());
}

void FAbout::Command1_Click() { Unload(); }

void FAbout::Command1_GotFocus() {
    if (pointer_moved_) return;
    pointer_moved_ = true;
    ui::RECT r;
    if (!ui::GetWindowRect(hWnd(), &r)) return;
    // The client area sits inside the window's frame: as wide a border on
    // each side as at the bottom, the caption above it.
    const int border = ((r.right - r.left) - Width()) / 2;
    const int left = r.left + border + Command1.Left();
    // Counting up from the window's bottom needs no caption height.
    const int top = r.bottom - border - Height() + Command1.Top();
    ui::SetCursorPos(left + Command1.Width() / 2, top + Command1.Height() / 2);
}

void FAbout::Form_KeyPress(int& KeyAscii) {
    // 27 is the Escape character.
    if (KeyAscii == 27) Unload();
}

void FAbout::lblCompany_Click() {
    platform::system::shell_execute("", lblCompany.Caption(), "", "", platform::system::SW_SHOWNORMAL);
}
