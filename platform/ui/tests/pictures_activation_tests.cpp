// Activation of forms (a topmost change is no new activation, a return
// from a modal child is), wrapped button captions, pictures from pixels
// and background colours.
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing/machine_test.h"
#include "platform/ui/testing.h"
#include "platform/ui/tests/test_forms.h"

namespace {

namespace ui = platform::ui;
namespace uit = platform::ui::testing;
using uitest::Sample;

// Every test builds on MachineTest, and SetUp ensures the application exists before any form is
// constructed, since the forms and widgets below need it.
class PicturesActivationTest : public platform::testing::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        ui::ensure_application();
    }
    void TearDown() override {
        // DoEvents before the base teardown runs whatever the test left queued while the machine
        // is still in place.
        ui::DoEvents();
        MachineTest::TearDown();
    }
    // Counts the "Form_Activate" entries in the form's event log. The log is never reset, so the
    // count is cumulative from the form's creation.
    static int activations(const Sample& f) {
        return static_cast<int>(std::count(f.events.begin(), f.events.end(), "Form_Activate"));
    }
};

TEST_F(PicturesActivationTest, TopmostChangesAreNoActivationAReturnFromAChildIs) {
    Sample a;
    a.Show();
    ui::DoEvents();
    EXPECT_EQ(activations(a), 1);
    // Four z-order changes that end topmost. Each is followed by DoEvents, so any activation one
    // raised would already be logged when the count is checked against 1.
    for (intptr_t where : {ui::HWND_TOPMOST, ui::HWND_NOTOPMOST, ui::HWND_BOTTOM, ui::HWND_TOPMOST}) {
        ui::SetWindowPos(a.hWnd(), where, 0, 0, 0, 0, ui::SWP_SHOWWINDOW | ui::SWP_NOMOVE | ui::SWP_NOSIZE);
        ui::DoEvents();
    }
    EXPECT_TRUE(a.TopMost());
    EXPECT_EQ(activations(a), 1);

    Sample child;
    // The posted task runs inside child's modal loop. It pumps events so the child is activated
    // once, then unloads it, which ends the loop. Returning to a must then raise a's count from 1
    // to 2.
    ui::post([&] {
        ui::DoEvents();
        child.Unload();
    });
    child.Show(ui::vbModal);
    ui::DoEvents();
    EXPECT_EQ(activations(child), 1);
    EXPECT_EQ(activations(a), 2);
    a.Unload();
}

TEST_F(PicturesActivationTest, ButtonCaptionsWrapAtBlanksAndKeepTheirText) {
    Sample f;
    f.Show();
    const std::string text = "Take current Print as Letterhead";
    // At 120 pixels wide, the 32-character caption is expected to need two lines.
    f.Command1.Move(-1, -1, 120, 41);
    f.Command1.Caption(text);
    EXPECT_EQ(f.Command1.Caption(), text);
    // Drawn on two lines where one does not fit: text on more pixel rows.
    auto ink_rows = [&] {
        // Grabs the button as drawn and skips 4 pixels at top and bottom and 10 at each side. A
        // row counts if any pixel in it is darker than grey level 100; the break makes each row
        // count only once.
        const QImage img = f.Command1.widget()->grab().toImage();
        int rows = 0;
        for (int y = 4; y < img.height() - 4; ++y)
            for (int x = 10; x < img.width() - 10; ++x)
                if (qGray(img.pixel(x, y)) < 100) {
                    ++rows;
                    break;
                }
        return rows;
    };
    const int narrow = ink_rows();
    f.Command1.Move(-1, -1, 400, 41);
    const int wide = ink_rows();
    EXPECT_GT(wide, 0);
    // Two lines must give more than 1.5 times the inked rows of one line. For example, wide = 10
    // requires narrow > 15.
    EXPECT_GT(narrow, wide * 3 / 2);
}

TEST_F(PicturesActivationTest, PicturesFromPixelsKeepTransparencyAndBackColorFills) {
    Sample f;
    ui::PictureBox box{&f, "Picture1"};
    const uint32_t pixels[] = {0xFF0000FFu, 0x00000000u, 0x00000000u, 0xFFFF0000u};  // blue, clear, clear, red
    // A 2 by 2 picture with a stride of 8 bytes: 2 pixels of 4 bytes each per row.
    EXPECT_TRUE(box.SetPicturePixels(2, 2, 8, reinterpret_cast<const uint8_t*>(pixels)));
    const QImage img = static_cast<QLabel*>(box.widget())->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(img.pixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(qAlpha(img.pixel(1, 0)), 0);
    EXPECT_EQ(img.pixel(1, 1), 0xFFFF0000u);
    // A stride of 4 holds only one pixel of a row 2 pixels wide, so the call refuses.
    EXPECT_FALSE(box.SetPicturePixels(2, 2, 4, reinterpret_cast<const uint8_t*>(pixels)));  // stride too small

    EXPECT_TRUE(f.Command1.SetPicturePixels(2, 2, 8, reinterpret_cast<const uint8_t*>(pixels)));
    // On a button the pixels become its icon, sized as the picture.
    EXPECT_EQ(static_cast<QPushButton*>(f.Command1.widget())->iconSize(), QSize(2, 2));

    f.Label1.BackColor(0x00FF8040);  // RGB(0x40, 0x80, 0xFF)
    QWidget* l = f.Label1.widget();
    // A Qt widget paints its palette's Window colour only when autoFillBackground is on, so
    // BackColor must switch it on as well as set the colour.
    EXPECT_TRUE(l->autoFillBackground());
    EXPECT_EQ(l->palette().color(QPalette::Window), QColor(0x40, 0x80, 0xFF));
}

}  // namespace
