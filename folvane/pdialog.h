// pdialog: the engine's "Create PDF" window. It takes over one print job
// (printer, data type, job id, output path), shows its printer and the
// per-printer font and compression choices, and on "Convert to PDF" turns
// the job into the PDF with an engine object of its own, then removes the
// job from the queue. "CANCEL" leaves the job where it is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "folvane/docuinfo.h"
#include "platform/com/com.h"
#include "platform/ui/ui.h"

class CPrinterInfo;

namespace folvane {

class mypdf;
class calls;

class pdialog : public platform::ui::Form {
public:
    pdialog();
    ~pdialog() override;

    // Prepares the window for one job; the engine shows it afterwards.
    void show_job2pdf_dialog(std::string& printname, std::string& datype, std::string& joid,
                             std::string& pdftargetpath);
    // The job's print quality as text ("0" when the job is not found); the
    // job's orientation and paper go to the window and to the engine.
    std::string get_job_dpi(std::string& jobprinter, std::string& pjobid);
    // Puts the held output path into the output box.
    void setit();

    // The window's engine object (null while unloaded).
    mypdf* engine() const { return pdf.get(); }

protected:
    void design() override;
    void Form_Load() override;
    void Form_QueryUnload(int& Cancel, int UnloadMode) override;
    void Form_Unload(int& Cancel) override;
    void Form_Terminate() override;

private:
    DocuInfo get_job_infos(const std::string& printer, const std::string& jobid);
    void hide_dialog();
    void release_and_close();
    // The per-printer setting path "...\printer\<printer name>\<value>".
    std::string printer_setting(const std::string& value) const;
    void take_job_page(int16_t orientation, int16_t paper);

    void c2pdf_Click();
    void OKButton_Click();
    void autoshow_Click();
    void compressed_Click();
    void fonts_Click();
    void outputpath_Change();

    platform::com::Ref<mypdf> pdf;
    platform::com::Ref<calls> calls_;
    std::unique_ptr<CPrinterInfo> printer_;
    std::string printername_, datatype_, jobid_, outputpath_;
    int16_t oriantation_ = 0;
    int16_t papersize_ = 0;
    int16_t resolution_ = 0;

    platform::ui::Frame Frame1{this, "Frame1"};
    platform::ui::TextBox outputpath{this, "outputpath", &Frame1};
    platform::ui::CheckBox autoshow{this, "autoshow", &Frame1};
    platform::ui::CheckBox compressed{this, "compressed", &Frame1};
    platform::ui::Label Label1{this, "Label1", &Frame1};
    platform::ui::ComboBox fonts{this, "fonts", &Frame1};
    platform::ui::CommandButton c2pdf{this, "c2pdf"};
    platform::ui::CommandButton OKButton{this, "OKButton"};
};

}  // namespace folvane
