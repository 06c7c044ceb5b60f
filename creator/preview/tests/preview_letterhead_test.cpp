// The preview's letterhead commands: the job handed to a new manager, the
// hidden menu's shared manager, and the paper list afterwards.
#include <QMenuBar>

#include <gmock/gmock.h>

#include "creator/tests/letterh_fixture.h"
#include "shared/printers/spooler_calls.h"

namespace preview_tests {
namespace {

using ::testing::ElementsAre;

// What the manager held while it was shown.
struct ManagerSeen {
    const letterh* form = nullptr;
    std::string JobId, printername;
    int32_t dpi = 0, Orientation = 0, PaperSize = 0;
    // page_shown is true when the manager holds a page, read as emfx() above zero.
    bool saveenabled = false, useuser = false, per_user_mode = false, page_shown = false;
};

// Wraps the spooler's SetJob so each job command is noted as "name id" and still carried out on
// the real queue.
class PreviewLetterheadTest : public LetterheadTest {
protected:
    void SetUp() override {
        LetterheadTest::SetUp();
        printers_detail::spooler_calls().SetJob = [this](sp::PrinterHandle h, uint32_t id, uint32_t level,
                                                         const sp::JobInfo1* job, uint32_t command) {
            // Command codes 1 to 5 map to names by position, so 4 is noted as "restart"; any other
            // code is noted as "?".
            static const char* const names[] = {"?", "pause", "resume", "cancel", "restart", "delete"};
            commands.push_back(std::string(command < 6 ? names[command] : "?") + " " + std::to_string(id));
            return sp::SetJob(h, id, level, job, command);
        };
    }
    void TearDown() override {
        // Restores the real spooler calls, so the wrapper, which captures this fixture, is never
        // called after the fixture is gone.
        printers_detail::reset_spooler_calls();
        LetterheadTest::TearDown();
    }
    // Notes the manager shown next; `act` then acts on it (it must close it).
    static void when_manager_shown(ManagerSeen& seen, std::function<void(letterh&)> act) {
        // Posted because the manager is shown modally; the task takes the first loaded letterh,
        // notes its fields and the per-user mode, then runs act, which must close the manager or
        // the click never returns.
        ui::post([&seen, act] {
            for (ui::Form* f : ui::Form::loaded_forms()) {
                auto* m = dynamic_cast<letterh*>(f);
                if (!m) continue;
                seen.form = m;
                seen.JobId = m->JobId;
                seen.printername = m->printername;
                seen.dpi = m->dpi;
                seen.Orientation = m->Orientation;
                seen.PaperSize = m->PaperSize;
                seen.saveenabled = m->saveenabled;
                seen.useuser = m->useuser;
                seen.per_user_mode = regi::per_user_mode();
                seen.page_shown = m->emfx() > 0;
                act(*m);
                return;
            }
            // Reached only when no letterh is loaded at the time the task runs.
            ADD_FAILURE() << "no letterhead manager shown";
        });
    }
    static std::vector<std::string> paper_list(previewit& p) {
        std::vector<std::string> items;
        for (int i = 0; i < p.papers.ListCount(); ++i) items.push_back(p.papers.List(i));
        return items;
    }

    std::vector<std::string> commands;
};

TEST_F(PreviewLetterheadTest, TakeAsLetterheadHandsTheJobToANewManagerAndListsWhatWasSaved) {
    const uint32_t job = print_job(2);
    auto p = open_preview(job);
    p->useuser = true;
    const letterh* shared = &ui::Form::Default<letterh>();
    // Opening the preview may itself send job commands; they are cleared so only those of the
    // take-over are checked.
    commands.clear();
    // Before anything is saved the list holds only "(kein)"; saved papers are listed ahead of it.
    EXPECT_THAT(paper_list(*p), ElementsAre("(kein)"));
    ManagerSeen seen;
    when_manager_shown(seen, [](letterh& m) {
        click(m, "speicher");
        click(m, "ende");
    });
    click(*p, "makecover");
    const std::string id = std::to_string(job);
    // The take-over sends pause, restart and pause for the job, in that order.
    EXPECT_THAT(commands, ElementsAre("pause " + id, "restart " + id, "pause " + id));
    EXPECT_EQ(seen.JobId, id);
    EXPECT_EQ(seen.printername, kPrinter);
    EXPECT_EQ(seen.dpi, 600);
    EXPECT_EQ(seen.Orientation, 1);
    EXPECT_EQ(seen.PaperSize, 9);
    EXPECT_TRUE(seen.saveenabled);
    EXPECT_TRUE(seen.useuser);
    EXPECT_TRUE(seen.per_user_mode);
    EXPECT_TRUE(seen.page_shown);
    // A new manager, not the shared default one the hidden menu uses.
    EXPECT_NE(seen.form, shared);
    // Saved in the manager, offered at once.
    EXPECT_TRUE(exists(kPages + kStamp + ".nvx"));
    // The paper saved in the manager, named by kStamp, is listed ahead of "(kein)" as soon as the
    // click returns, because the command reloads the list after the manager closes.
    EXPECT_THAT(paper_list(*p), ElementsAre(kStamp, "(kein)"));
    EXPECT_TRUE(p->makecover.Enabled());
    EXPECT_TRUE(p->Timer1.Enabled());
    EXPECT_FALSE(p->jobdone());

    // Each click makes a manager of its own, loaded afresh.
    ManagerSeen again;
    when_manager_shown(again, [](letterh& m) { click(m, "ende"); });
    click(*p, "makecover");
    EXPECT_NE(again.form, shared);
    EXPECT_TRUE(again.saveenabled);
    EXPECT_TRUE(again.page_shown);
    p->Unload();
    // The take-over neither handles nor deletes the job, so it outlives the preview.
    EXPECT_TRUE(job_in_queue(job));
}

TEST_F(PreviewLetterheadTest, TheHiddenMenuOpensTheSharedManager) {
    stored_paper("20260101100000", {{"papersize", "9"}, {"comment", "Briefkopf"}});
    const uint32_t job = print_job(1);
    auto p = open_preview(job);
    EXPECT_EQ(p->asfd.Caption(), "invisible");
    EXPECT_FALSE(p->asfd.Visible());
    EXPECT_EQ(p->deckblaetter.Caption(), "deckblaetter");
    auto* bar = p->window()->findChild<QMenuBar*>();
    // The menu bar is absent or hidden, so the command is reached only through choose_menu.
    EXPECT_TRUE(bar == nullptr || !bar->isVisible());
    commands.clear();
    std::vector<const letterh*> forms;
    for (int i = 0; i < 2; ++i) {
        ManagerSeen seen;
        when_manager_shown(seen, [](letterh& m) {
            // The user renames the paper there.
            select(m, 0);
            m.comment.Text("Kopf neu");
            click(m, "speicher");
            click(m, "ende");
        });
        uit::choose_menu(p->window(), "deckblaetter");
        forms.push_back(seen.form);
        EXPECT_EQ(seen.JobId, "");
        EXPECT_FALSE(seen.saveenabled);
        EXPECT_FALSE(seen.useuser);
    }
    // Both rounds got the same default manager, and no job commands were sent since no job is
    // handed over.
    EXPECT_EQ(forms[0], &ui::Form::Default<letterh>());
    EXPECT_EQ(forms[1], forms[0]);
    EXPECT_THAT(commands, ElementsAre());
    // The rename made in the shared manager shows in the preview's list once the modal call
    // returns.
    EXPECT_THAT(paper_list(*p), ElementsAre("Kopf neu", "(kein)"));
    p->Unload();
}

}  // namespace
}  // namespace preview_tests
