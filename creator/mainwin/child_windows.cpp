/*
 * Gives the main window preview and letterhead windows that only log: each member override writes
 * the window's name, the member and any value to the debug log and shows nothing. The two
 * factories hand them out as owned pointers of the interface types, so the main window's commands
 * run their whole sequence of member calls against them.
 */
#include "creator/mainwin/child_windows.h"

#include "shared/common/regi.h"

namespace creator {

namespace {

// An empty value leaves off the " = " part, so note("previewit", "load_emf") logs "previewit:
// load_emf"; a member given an empty string logs the same way.
void note(const std::string& window, const std::string& member, const std::string& value = "") {
    regi::write_log(window + ": " + member + (value.empty() ? "" : " = " + value));
}

class LoggingPreview : public PreviewWindow {
public:
    // Booleans log as True or False.
    void useuser(bool v) override { note("previewit", "useuser", v ? "True" : "False"); }
    void winhandle(int32_t h) override { note("previewit", "winhandle", std::to_string(h)); }
    void JobId(int32_t id) override { note("previewit", "JobId", std::to_string(id)); }
    void printername(const std::string& name) override { note("previewit", "printername", name); }
    void dpi(int32_t v) override { note("previewit", "dpi", std::to_string(v)); }
    void oriantation(int32_t v) override { note("previewit", "oriantation", std::to_string(v)); }
    void PaperSize(int32_t v) override { note("previewit", "PaperSize", std::to_string(v)); }
    void jobname(const std::string& name) override { note("previewit", "jobname", name); }
    // Only the record's document name is logged.
    void set_documentinformation(folvane::DocuInfo& d) override {
        note("previewit", "set_documentinformation", d.document);
    }
    void set_pdfobject(platform::com::ObjectRef&) override { note("previewit", "set_pdfobject"); }
    void set_callsobject(platform::com::ObjectRef&) override { note("previewit", "set_callsobject"); }
    void load_emf() override { note("previewit", "load_emf"); }
    // Answers a fixed nonzero handle of 1, which the caller passes back through winhandle.
    int32_t hWnd() override {
        note("previewit", "hWnd");
        return 1;
    }
    // Logs Show and returns at once, so the caller goes on as if the window had been closed.
    void ShowModal() override { note("previewit", "Show"); }
    void Unload() override { note("previewit", "Unload"); }
};

class LoggingLetterhead : public LetterheadWindow {
public:
    void printername(const std::string& name) override { note("letterh", "printername", name); }
    void JobId(const std::string& id) override { note("letterh", "JobId", id); }
    void dpi(int32_t v) override { note("letterh", "dpi", std::to_string(v)); }
    void Orientation(int32_t v) override { note("letterh", "Orientation", std::to_string(v)); }
    void PaperSize(int32_t v) override { note("letterh", "PaperSize", std::to_string(v)); }
    void saveenabled(bool v) override { note("letterh", "saveenabled", v ? "True" : "False"); }
    void ShowModal() override { note("letterh", "Show"); }
    void Unload() override { note("letterh", "Unload"); }
};

}  // namespace

std::unique_ptr<PreviewWindow> make_logging_preview() { return std::make_unique<LoggingPreview>(); }
std::unique_ptr<LetterheadWindow> make_logging_letterhead() { return std::make_unique<LoggingLetterhead>(); }

}  // namespace creator
