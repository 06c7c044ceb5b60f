// The preview's letterhead commands: the job's first page taken into a new
// letterhead manager, and the hidden menu's shared manager without a job.
// Either way the paper list offers what was saved there at once.
#include "creator/letterhead/letterh.h"
#include "creator/preview/previewit.h"
#include "shared/printers/CPrinterInfo.h"

namespace ui = platform::ui;

void previewit::makecover_Click() {
    makecover.Enabled(false);
    std::shared_ptr<letterh> manager = Form::New<letterh>();
    CPrinterInfo info;
    info.DeviceName(printername);
    manager->printername = printername;
    manager->JobId = std::to_string(JobId);
    // The job is handed over to the other window.
    if (auto jobs = info.Jobs()) {
        const auto id = static_cast<uint32_t>(JobId);
        jobs->ControlPause(id);
        jobs->ControlRestart(id);
        jobs->ControlPause(id);
    }
    manager->dpi = dpi;
    manager->Orientation = oriantation;
    manager->PaperSize = PaperSize;
    manager->saveenabled = true;
    show_child(*manager, manager->useuser);
    manager.reset();
    load_papers();
    makecover.Enabled(true);
    Timer1.Enabled(true);
}

void previewit::deckblaetter_Click() {
    Form::Default<letterh>().Show(ui::vbModal);
    load_papers();
}
