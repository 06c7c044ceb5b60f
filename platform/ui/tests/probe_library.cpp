// The test COM library uiprobe.dll: asks through its own copy of the window
// layer, as the suite's libraries do.
#include "platform/com/com.h"
#include "platform/ui/ui.h"

namespace {

namespace com = platform::com;
namespace ui = platform::ui;

class Box : public com::Dispatch<Box> {
public:
    com::Result ask(com::Args& a) { return ui::MsgBox(a.text(0), a.int32(1), "Probe"); }
    com::Result save(com::Args& a) {
        ui::FileDialog d;
        d.filter = a.text(0);
        d.initial_dir = a.text(1);
        return ui::ShowSave(d);
    }
    static std::span<const com::Member<Box>> com_members() {
        static const com::Member<Box> m[] = {
            com::method("ask", &Box::ask, 2),
            com::method("save", &Box::save, 2),
        };
        return m;
    }
};

}  // namespace

NUVEXA_COM_LIBRARY(com::class_entry<Box>("uiprobe.box", "{5B7C9D11-2E4F-4A6B-8C0D-1E2F3A4B5C6D}",
                                         {"{5B7C9D11-2E4F-4A6B-8C0D-1E2F3A4B5C6E}"}, "window layer probe"))
