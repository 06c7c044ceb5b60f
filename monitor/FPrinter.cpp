/*
 * Shows one printer's queue in the shared list window. The constructor builds four top menus:
 * Printer with 8 entries, Document with 9, View with 11 columns and the hidden Help. DeviceName
 * makes the CPrinterInfo that the other methods read through printer_, and may come before
 * Form_Load; the caption follows it once loaded_ is set. RefreshJobs refreshes the printer, drops
 * rows of jobs that are gone, then finds or inserts a row per job in queue order and rewrites only
 * changed cells. Menu commands act on the printer or the selected job, then ask for a quick Update
 * or a full Rebuild.
 */
#include "monitor/FPrinter.h"

#include "monitor/MListView.h"
#include "monitor/job_texts.h"
#include "monitor/make_pdf.h"
#include "monitor/steps.h"
#include "platform/core/clock.h"
#include "shared/printers/CPrinterInfo.h"
#include "shared/printers/CPrinterJobInfo.h"
#include "shared/printers/CPrinterJobs.h"

namespace ui = platform::ui;
using monitor_steps::step;

FPrinter::FPrinter() : FListWindow("FPrinter") {
    for (int i = 0; i < 4; ++i) {
        mMain[i] = menu_item(nullptr, "mMain", i);
        mMain[i]->on_click = [this, i] { mMain_Click(i); };
        if (i == 0) {
            for (int k = 0; k < 8; ++k) {
                mPrinter[k] = menu_item(mMain[0], "mPrinter", k);
                mPrinter[k]->on_click = [this, k] { mPrinter_Click(k); };
            }
        } else if (i == 1) {
            for (int k = 0; k < 9; ++k) {
                mDocument[k] = menu_item(mMain[1], "mDocument", k);
                mDocument[k]->on_click = [this, k] { mDocument_Click(k); };
            }
        } else if (i == 2) {
            add_view_menu(mMain[2], 4, 11);
        } else {
            add_help_menu(mMain[3]);
        }
    }
    ImageList16.AddSymbol("document", "document");

    ListView1.on_mouse_up = [this](int b, int s, float x, float y) { ListView1_MouseUp(b, s, x, y); };
}

void FPrinter::design() {
    Caption("Printer");
    Move(-1, -1, 600, 200);
    const char* top[] = {"&Printer", "&Document", "&View"};
    for (int i = 0; i < 3; ++i) mMain[i]->Caption(top[i]);
    const char* p[] = {"P&ause Printing", "Set as De&fault", "-", "Purge Print Documents", "-",
                       "P&roperties",     "-",               "&Close"};
    for (int k = 0; k < 8; ++k) mPrinter[k]->Caption(p[k]);
    const char* d[] = {"P&ause", "R&esume", "Re&start", "-", "&Cancel", "-", "Move &Up", "Move &Down", "Make PDF"};
    for (int k = 0; k < 9; ++k) mDocument[k]->Caption(d[k]);
    mDocument[8]->Shortcut("F12");
    design_view_menu({"Document Name", "Status", "Owner", "Progress", "Size", "Submitted", "Port", "Position",
                      "Job ID", "Priority", "Time"});
    design_help_menu();
    StatusBar1.PanelsAdd("");
}

void FPrinter::DeviceName(const std::string& name) {
    // Each call replaces printer_ with a new CPrinterInfo; before Form_Load has finished, the
    // caption is left for BuildColumns to set.
    device_name_ = name;
    step([&] {
        printer_ = std::make_shared<CPrinterInfo>();
        printer_->DeviceName(name);
    });
    if (loaded_) UpdateCaption();
}

void FPrinter::Form_Load() {
    step([&] { prepare_list(&ImageList16, &ImageList16); });
    step([&] { BuildColumns(false); });
    step([&] {
        // Half the screen's width and a quarter of its height, e.g. 960 by 270 on a 1920 by 1080
        // screen.
        Move(-1, -1, ui::GetSystemMetrics(ui::SM_CXSCREEN) / 2, ui::GetSystemMetrics(ui::SM_CYSCREEN) / 4);
    });
    step([&] {
        Show();
        ui::DoEvents();
        // The window took its size while loading: lay the list out for it.
        Form_Resize();
        RefreshJobs();
        MListView::SetAllColumnWidths(ListView1, -2);
    });
    step([&] { start_timers(); });
    // Set before the engine objects are made, so a DeviceName from then on updates the caption.
    loaded_ = true;
    create_engine_objects();
}

void FPrinter::Form_Unload(int&) {
    release();
    loaded_ = false;
}

std::string FPrinter::FormatBytes(int32_t bytes) { return job_texts::FormatBytes(bytes); }

// ------------------------------------------------------------ the list

void FPrinter::BuildColumns(bool refresh) {
    ListView1.Clear();
    set_column_headers();
    if (printer_) {
        UpdateCaption();
        if (refresh) RefreshJobs();
    }
}

void FPrinter::RefreshJobs() {
    MousePointer(11);
    StatusBar1.PanelText(1, "Retrieving printer information...");
    step([&] {
        if (!printer_) return;
        printer_->Refresh();
        UpdateCaption();
        ui::DoEvents();
    });
    step([&] {
        // Rows of finished jobs go first, before new rows are inserted among those left.
        PruneJobItems();
        ListView1.Refresh();
    });
    step([&] {
        if (!printer_) return;
        // Emptied each pass, so GetJobItem reads the positions again once for this pass.
        positions_.clear();
        for (const auto& job : *printer_->Jobs()) {
            ui::ListItem item = GetJobItem(*job);
            if (item) UpdateJobItem(item, *job);
        }
        ListView1.Refresh();
    });
    uint32_t count = 0;
    step([&] {
        if (printer_) count = printer_->Jobs()->Count();
    });
    // The count stays 0 when there is no printer.
    StatusBar1.PanelText(1, std::to_string(count) + " document(s) in queue");
    MousePointer(0);
}

ui::ListItem FPrinter::GetJobItem(const CPrinterJobInfo& job) {
    int32_t error = 0;
    ui::ListItem found = ListView1.Find(job_texts::JobKey(job.JobId()), &error);
    // Any result other than 'not found' is returned as is; only a missing row goes on to be
    // inserted.
    if (error != ui::kErrorElementNotFound) return found;
    // The queue positions of the listed jobs, looked up once per pass.
    if (positions_.empty())
        for (const auto& j : *printer_->Jobs()) positions_[job_texts::JobTag(j->JobId())] = j->Position();
    const int n = ListView1.Count();
    int index = n + 1;
    // The new row goes before the first row whose job sits later in the queue: rows at positions 1
    // and 3 put a job at 2 at index 2; rows whose tag is not among the positions are passed over,
    // and with none later the row is appended at n + 1.
    for (int i = 1; i <= n; ++i) {
        auto other = positions_.find(ListView1.Item(i).Tag());
        if (other != positions_.end() && other->second > job.Position()) {
            index = i;
            break;
        }
    }
    ui::ListItem item = ListView1.Add(index, job_texts::JobKey(job.JobId()), job.document(), 1, 1);
    // The tag is what PruneJobItems and SelectedJob hand to Jobs()->Item to find the job again.
    item.Tag(job_texts::JobTag(job.JobId()));
    return item;
}

void FPrinter::UpdateJobItem(ui::ListItem item, const CPrinterJobInfo& job) {
    int k = 0;
    // k counts shown columns, so with the first six ticked Status is sub-item 1 and Submitted
    // sub-item 5; column 0 is the row's own text, and column_shown(0) being false keeps it out of
    // the count.
    for (int c = 0; c < 11; ++c) {
        if (!column_shown(c)) continue;
        ++k;
        std::string text;
        switch (c) {
            case 1: text = job.StatusText(); break;
            case 2: text = job.NotifyName(); break;
            case 3: text = job_texts::Progress(job); break;
            case 4: text = job_texts::SizeText(job); break;
            case 5: text = platform::core::date_time_text(job.Submitted()); break;
            case 6: text = printer_->PortName(); break;
            case 7: text = std::to_string(job.Position()); break;
            case 8: text = std::to_string(job.JobId()); break;
            case 9: text = job_texts::PriorityText(job.Priority()); break;
            case 10: text = std::to_string(job.Time()); break;
            default: break;
        }
        if (item.SubItem(k) != text) item.SubItem(k, text);
    }
}

void FPrinter::PruneJobItems() {
    if (!printer_) return;
    auto jobs = printer_->Jobs();
    // Walking from the last row down keeps the rows still to check at their indices as rows are
    // removed.
    for (int i = ListView1.Count(); i >= 1; --i)
        if (!jobs->Item(ListView1.Item(i).Tag())) ListView1.Remove(i);
}

std::shared_ptr<CPrinterJobInfo> FPrinter::SelectedJob(bool reload) {
    ui::ListItem item = ListView1.SelectedItem();
    // A current row that is not selected counts as no selection.
    if (!item || !item.Selected() || !printer_) return nullptr;
    // The Document menu reloads the jobs as it opens; document commands use the list as last
    // loaded.
    if (reload) printer_->Jobs()->Refresh();
    return printer_->Jobs()->Item(item.Tag());
}

void FPrinter::UpdateCaption() {
    std::string caption = "Printer";
    if (printer_) caption = printer_->DisplayName() + (printer_->IsPaused() ? " - Paused" : "");
    if (Caption() != caption) Caption(caption);
}

// ------------------------------------------------------------ events

void FPrinter::ListView1_MouseUp(int Button, int, float, float) {
    if (Button != ui::vbRightButton) return;
    ui::ListItem selected = ListView1.SelectedItem();
    // With no row selected the Printer menu pops up without its last two entries, which are shown
    // again right after.
    if (!selected || !selected.Selected()) {
        mPrinter[6]->Visible(false);
        mPrinter[7]->Visible(false);
        PopupMenu(*mMain[0]);
        mPrinter[6]->Visible(true);
        mPrinter[7]->Visible(true);
    } else {
        PopupMenu(*mMain[1]);
    }
}

void FPrinter::mMain_Click(int Index) {
    if (Index == 0) {
        if (!printer_) return;
        // Ticks follow the printer each time the menu opens; pausing and purging need the right to
        // administer it.
        mPrinter[1]->Checked(printer_->IsDefault());
        mPrinter[0]->Checked(printer_->IsPaused());
        const bool admin = printer_->CanAdminister();
        mPrinter[0]->Enabled(admin);
        mPrinter[3]->Enabled(admin);
    } else if (Index == 1) {
        std::shared_ptr<CPrinterJobInfo> job = SelectedJob(true);
        // Pause, Resume, Restart and Cancel need a selected job; Move Up and Down also need more
        // than one job and the right to administer; Make PDF is always offered.
        for (int k : {0, 1, 2, 4}) mDocument[k]->Enabled(job != nullptr);
        mDocument[6]->Enabled(false);
        mDocument[7]->Enabled(false);
        if (job && printer_ && printer_->Jobs()->Count() > 1 && printer_->CanAdminister()) {
            mDocument[6]->Enabled(true);
            mDocument[7]->Enabled(true);
        }
        mDocument[8]->Enabled(true);
    }
}

void FPrinter::mPrinter_Click(int Index) {
    // Restores the entries the right-click popup hides, whichever way this menu was reached.
    mPrinter[6]->Visible(true);
    mPrinter[7]->Visible(true);
    switch (Index) {
        case 0:
            step([&] {
                if (printer_->IsPaused())
                    printer_->ControlResume();
                else
                    printer_->ControlPause();
                printer_->Refresh();
            });
            Update(false);
            break;
        case 1:
            step([&] { printer_->IsDefault(true); });
            // Setting the default reaches the other open windows too; the other commands refresh
            // only this one.
            Update(true);
            break;
        case 3:
            step([&] { printer_->ControlPurge(); });
            Update(false);
            break;
        case 5:
            step([&] {
                if (printer_) printer_->ShowPropertiesDialog(0);
            });
            break;
        case 7: Unload(); break;
        default: break;
    }
}

void FPrinter::mDocument_Click(int Index) {
    std::shared_ptr<CPrinterJobInfo> job = SelectedJob(false);
    auto jobs = printer_ ? printer_->Jobs() : nullptr;
    // The selection and the job collection are read once; each action runs only when both exist.
    auto act = [&](auto fn) {
        step([&] {
            if (job && jobs) fn(*jobs, job->JobId());
        });
    };
    switch (Index) {
        case 0: act([](CPrinterJobs& j, uint32_t id) { j.ControlPause(id); }); Update(false); break;
        case 1: act([](CPrinterJobs& j, uint32_t id) { j.ControlResume(id); }); Update(false); break;
        case 2: act([](CPrinterJobs& j, uint32_t id) { j.ControlRestart(id); }); Update(false); break;
        case 4: act([](CPrinterJobs& j, uint32_t id) { j.ControlCancel(id); }); Update(false); break;
        // Moving changes queue order, which only a Rebuild shows: it clears the list so
        // RefreshJobs inserts every row again in order, while Update would refresh existing rows
        // where they stand.
        case 6: act([](CPrinterJobs& j, uint32_t id) { j.PositionMoveUp(id); }); Rebuild(false); break;
        case 7: act([](CPrinterJobs& j, uint32_t id) { j.PositionMoveDown(id); }); Rebuild(false); break;
        case 8:
            step([&] {
                if (!printer_) return;
                // The selected job may be null here; an empty result leaves targetpath_ as it was.
                std::string target = make_pdf::run(*printer_, job, mypdf_, calls_);
                if (!target.empty()) targetpath_ = target;
            });
            Rebuild(false);
            break;
        default: break;
    }
}
