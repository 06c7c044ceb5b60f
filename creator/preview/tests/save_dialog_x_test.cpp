// The preview's save-as dialog and the file dialog its browse button opens,
// on an X server with a window manager: a person's clicks and keys through
// the X server move through the folders, and the "Save in:" box shows the
// folder the dialog lists.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "creator/tests/preview_fixture.h"
#include "platform/ui/x_fixture.h"

namespace preview_tests {
namespace {

namespace fs = std::filesystem;

class SaveDialogTest : public uit::OnScreen<PreviewTest> {
protected:
    static QWidget* file_dialog() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == "nuvexa.FileDialog") return w;
        return nullptr;
    }
    // Runs `act` once `ready` holds, looking every 25 ms (the dialog's own
    // loop lets timers run) for a minute at most; the dialog is closed when
    // it never does, or the step failed, so that the test ends.
    void when(std::function<bool()> ready, std::function<void()> act, int tries = 2400) {
        QTimer::singleShot(25, qApp, [this, ready, act, tries] {
            if (ready()) {
                act();
                if (!HasFatalFailure()) return;
            } else if (tries > 0) {
                return when(ready, act, tries - 1);
            } else {
                ADD_FAILURE() << "the dialog never came to the step";
            }
            if (QWidget* d = file_dialog()) d->close();
        });
    }
};

// What the dialog shows: the "Save in:" box's place and the path it
// stands for, the folder listed, the lines of the list.
struct Shown {
    std::string place, place_path, folder;
    std::vector<std::string> lines;
};

Shown shown_in(QWidget* dialog) {
    Shown s;
    auto* places = dialog->findChild<QComboBox*>("places");
    s.place = places->currentText().toStdString();
    s.place_path = places->currentData().toString().toStdString();
    s.folder = dialog->findChild<QLabel*>("folder")->text().toStdString();
    auto* list = dialog->findChild<QListWidget*>("files");
    for (int i = 0; i < list->count(); ++i) s.lines.push_back(list->item(i)->text().toStdString());
    return s;
}

// Started in a folder two below the drive, the box shows that folder; a
// folder typed into the name box and entered with Return is listed and
// shown; choosing a place above in the box (a click on it, then the arrow
// keys and Return) lists that place and shows it; a name typed there then
// is saved in it.
TEST_F(SaveDialogTest, TheSaveInBoxShowsTheFolderTheDialogLists) {
    fs::create_directories(host("C:\\Docs\\Sub\\Deeper"));
    ASSERT_TRUE(files::write_all_atomic("C:\\Docs\\Sub\\old.pdf", "%PDF"));
    uit::ScriptedAnswers answers;
    answers.show_file_dialog();
    auto& d = ui::Form::Default<pathDialog>();
    d.pdfpath.Text("C:\\Docs\\Sub\\");
    d.Show();
    ASSERT_TRUE(uit::wait_for([&] { return x_->place(d.window()) >= 0; }));

    std::vector<Shown> seen;
    const auto managed = [this] {
        QWidget* dialog = file_dialog();
        return dialog && x_->place(dialog) >= 0 && dialog->isActiveWindow();
    };
    const auto listing = [](const char* folder) {
        return [folder] {
            QWidget* dialog = file_dialog();
            return dialog && dialog->findChild<QLabel*>("folder")->text() == folder;
        };
    };
    when(managed, [&] {
        QWidget* dialog = file_dialog();
        seen.push_back(shown_in(dialog));
        x_->screenshot("screen-save-as-started-below");
        ASSERT_TRUE(x_->click(dialog->findChild<QLineEdit*>("name")));
        ASSERT_TRUE(x_->type("Deeper"));
        ASSERT_TRUE(x_->key("Return"));
        when(listing("C:\\Docs\\Sub\\Deeper\\"), [&] {
            QWidget* dialog = file_dialog();
            seen.push_back(shown_in(dialog));
            x_->screenshot("screen-save-as-deeper");
            // The box's list: C:\, Docs, Sub, Deeper (shown), D:\ ...
            ASSERT_TRUE(x_->click(dialog->findChild<QComboBox*>("places")));
            when([] { return file_dialog()->findChild<QComboBox*>("places")->view()->isVisible(); }, [&] {
                x_->screenshot("screen-save-as-places");
                ASSERT_TRUE(x_->key("Up"));
                ASSERT_TRUE(x_->key("Up"));
                ASSERT_TRUE(x_->key("Return"));
                when(listing("C:\\Docs\\"), [&] {
                    QWidget* dialog = file_dialog();
                    seen.push_back(shown_in(dialog));
                    ASSERT_TRUE(x_->click(dialog->findChild<QLineEdit*>("name")));
                    ASSERT_TRUE(x_->type("report.pdf"));
                    ASSERT_TRUE(x_->key("Return"));
                });
            });
        });
    });
    ASSERT_TRUE(x_->click(uit::find_control(d.window(), "browse")));
    EXPECT_TRUE(uit::wait_for([&] { return d.pdfpath.Text() == "C:\\Docs\\report.pdf"; }, 90)) << d.pdfpath.Text();

    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].place, "Sub");
    EXPECT_EQ(seen[0].place_path, "C:\\Docs\\Sub\\");
    EXPECT_EQ(seen[0].folder, "C:\\Docs\\Sub\\");
    EXPECT_EQ(seen[0].lines, (std::vector<std::string>{"Deeper", "old.pdf"}));
    EXPECT_EQ(seen[1].place, "Deeper");
    EXPECT_EQ(seen[1].place_path, "C:\\Docs\\Sub\\Deeper\\");
    EXPECT_TRUE(seen[1].lines.empty());
    EXPECT_EQ(seen[2].place, "Docs");
    EXPECT_EQ(seen[2].place_path, "C:\\Docs\\");
    EXPECT_EQ(seen[2].lines, (std::vector<std::string>{"Sub"}));
    d.Unload();
}

}  // namespace
}  // namespace preview_tests
