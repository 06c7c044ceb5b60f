// The letterhead manager on a real X server with a window manager: the
// mouse, moved through the X server, rests on a paper's details cut to fit
// and their tool tip shows them whole.
#include <QLabel>
#include <QToolTip>

#include "creator/tests/letterh_fixture.h"
#include "platform/ui/x_fixture.h"

namespace preview_tests {
namespace {

using LetterheadOnScreenTest = uit::OnScreen<LetterheadTest>;

TEST_F(LetterheadOnScreenTest, TheMouseOnCutDetailsShowsThemWhole) {
    const std::string printer = "Accounting Department Colour Laser Printer on the Second Floor beside the Kitchen";
    stored_paper(kStamp, {{"printer", printer}, {"dpi", "300"}, {"emfx", "21000"}, {"emfy", "29700"}, {"comment", "Kopf"}});
    auto m = open_manager(0, false);
    ASSERT_TRUE(uit::wait_for([&] { return x_->place(m->window()) >= 0; }));
    select(*m, 0);
    auto* label = qobject_cast<QLabel*>(uit::find_control(m->window(), "infos"));
    ASSERT_TRUE(label);
    ASSERT_TRUE(label->text().contains(QChar(0x2026))) << label->text().toStdString();
    ASSERT_TRUE(x_->hover(label));
    const QString whole = QString::fromStdString(m->infos.Caption());
    EXPECT_TRUE(uit::wait_for([&] { return QToolTip::isVisible() && QToolTip::text() == whole; }))
        << "shown: " << QToolTip::isVisible() << " " << QToolTip::text().toStdString();
    x_->screenshot("letterh-long-printer-tip");
    m->Unload();
}

}  // namespace
}  // namespace preview_tests
