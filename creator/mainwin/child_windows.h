// The windows the main window opens for one command: the job preview and
// the letterhead manager. The main window sets their members in a fixed
// order, shows them modally and releases them; until those windows are
// built, stand-ins that log every member answer (the commands still pause
// and relist their job).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "folvane/docuinfo.h"
#include "platform/com/com.h"

namespace creator {

// The members of the preview window `previewit` that the main window uses.
class PreviewWindow {
public:
    virtual ~PreviewWindow() = default;
    virtual void useuser(bool v) = 0;
    virtual void winhandle(int32_t h) = 0;
    virtual void JobId(int32_t id) = 0;
    virtual void printername(const std::string& name) = 0;
    virtual void dpi(int32_t v) = 0;
    virtual void oriantation(int32_t v) = 0;
    virtual void PaperSize(int32_t v) = 0;
    virtual void jobname(const std::string& name) = 0;
    virtual void set_documentinformation(folvane::DocuInfo& docuinfo) = 0;
    virtual void set_pdfobject(platform::com::ObjectRef& pdfobject) = 0;
    virtual void set_callsobject(platform::com::ObjectRef& callsobject) = 0;
    virtual void load_emf() = 0;
    // The window's own handle; reading it first loads the window.
    virtual int32_t hWnd() = 0;
    // Shows the window modally; returns when it was closed.
    virtual void ShowModal() = 0;
    // Closes the window (its close-down runs); a modal show returns.
    virtual void Unload() = 0;
};

// The members of the letterhead manager `letterh` that the main window uses.
class LetterheadWindow {
public:
    virtual ~LetterheadWindow() = default;
    virtual void printername(const std::string& name) = 0;
    virtual void JobId(const std::string& id) = 0;
    virtual void dpi(int32_t v) = 0;
    virtual void Orientation(int32_t v) = 0;
    virtual void PaperSize(int32_t v) = 0;
    virtual void saveenabled(bool v) = 0;
    virtual void ShowModal() = 0;
    virtual void Unload() = 0;
};

// Stand-ins that write each member they are given to the debug log
// ("previewit: JobId = 7") and show nothing.
std::unique_ptr<PreviewWindow> make_logging_preview();
std::unique_ptr<LetterheadWindow> make_logging_letterhead();

}  // namespace creator
