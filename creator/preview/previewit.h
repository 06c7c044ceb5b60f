// The job preview: one paused job of the suite's printer, shown page by page
// with a paper laid over it, converted through the main window's engine
// object and saved, printed or viewed. Opened modally by the main window,
// which sets the job members, reads the handle (that loads the window),
// lends its engine objects, calls load_emf and shows it. Closing deletes
// the job from its queue when a command handled it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "folvane/docuinfo.h"
#include "platform/com/com.h"
#include "platform/gdi/picture.h"
#include "platform/ui/ui.h"
#include "shared/common/fileapi.h"

class previewit : public platform::ui::Form {
public:
    previewit();

    std::string strbody;
    bool useuser = false;
    int32_t winhandle = 0;
    int32_t JobId = 0;
    std::string printername;
    int32_t dpi = 0;
    int32_t oriantation = 0;
    int32_t PaperSize = 0;
    std::string jobname;
    bool nowatermarks = false;
    std::string forcewatermark;
    int32_t watermarkpos = 0;

    // Finds and splits the job's spool file and shows the first page.
    void load_emf();
    // Places a window (by handle, or a form) topmost and shows it, keeping
    // its position and size.
    void SetAlwaysOnTopMode(uint32_t hWnd, bool OnTop);
    void SetAlwaysOnTopMode(platform::ui::Form& form, bool OnTop);
    void set_documentinformation(folvane::DocuInfo& docuinfo);
    void set_pdfobject(platform::com::ObjectRef& pdfobject);
    void set_callsobject(platform::com::ObjectRef& callsobject);

    // State the commands leave (read by the main window's tests and ours).
    bool jobdone() const { return jobdone_; }
    bool pdfready() const { return pdfready_; }
    const std::string& temppdf() const { return temppdf_; }
    int32_t pagewidth() const { return pagewidth_; }
    int32_t pageheight() const { return pageheight_; }
    int page_index() const { return slider_value_; }

    // The close routine: runs the close-down and closes the window.
    void Form_Terminate() override;

protected:
    void design() override;
    void Form_Load() override;
    void Form_Activate() override;
    void Form_QueryUnload(int& Cancel, int UnloadMode) override;

public:
    // Controls, in the order they lie on each other: the white sheet, the
    // page, the paper over it.
    platform::ui::Label Label1{this, "Label1"};
    platform::ui::PictureBox jobimage{this, "jobimage"};
    platform::ui::PictureBox Image1{this, "Image1"};
    platform::ui::Label xvonx{this, "xvonx"};
    platform::ui::CommandButton viewit{this, "viewit"};
    platform::ui::CommandButton drucke{this, "drucke"};
    platform::ui::CommandButton speicher{this, "speicher"};
    platform::ui::CommandButton maile{this, "maile"};
    platform::ui::Frame Frame1{this, "Frame1"};
    platform::ui::ComboBox papers{this, "papers", &Frame1, platform::ui::vbComboDropdown};
    platform::ui::CommandButton makecover{this, "makecover", &Frame1};
    platform::ui::CommandButton settings{this, "settings"};
    platform::ui::ComboBox posi{this, "posi", nullptr, platform::ui::vbComboDropdownList};
    platform::ui::CommandButton okbut{this, "okbut"};
    platform::ui::Timer Timer1{this, "Timer1"};
    // The hidden menu: nothing in the window shows it.
    platform::ui::Menu asfd{this, "asfd"};
    platform::ui::Menu deckblaetter{this, "deckblaetter", &asfd};

private:
    // Page display and navigation.
    void show_page(int n);
    void slider1_Change();
    void xvonx_MouseUp(int Button, int Shift, float X, float Y);
    void paint_paper();
    // Papers and conversion.
    void load_papers();
    void papers_Click();
    void posi_Click();
    std::string make_pdf();
    std::string selected_paper_ini();
    void drop_pdf();
    // Stacking and the queue watch.
    void raise_window();
    void Timer1_Timer();
    void lower_for_child();
    void raise_after_child();
    void show_child(platform::ui::Form& child, bool& child_useuser);
    // Commands.
    void speicher_Click();
    void drucke_Click();
    void viewit_Click();
    void settings_Click();
    void okbut_Click();
    // The letterhead commands (previewit_letterhead.cpp).
    void makecover_Click();
    void deckblaetter_Click();
    // The mail command (previewit_mail.cpp).
    void maile_Click();
    bool mail_by_mapi();
    void mail_by_smtp();
    void close_down();
    void set_button_pictures(bool english);

    platform::com::ObjectRef pdfobject_;
    platform::com::ObjectRef callsobject_;
    folvane::DocuInfo docuinfo_;
    fileapi::SpoolSplit spooljob_;
    std::string splfile_;
    platform::gdi::Picture paperpicture_;
    int32_t pagewidth_ = 0, pageheight_ = 0;
    std::string ofword_;
    bool english_ = false;  // the window's texts are English
    std::string nonetext_;
    bool pdfready_ = false;
    std::string temppdf_;
    bool printrequest_ = false;
    bool jobdone_ = false;
    int32_t jobcount_ = 0;
    std::string pagesfolder_;
    std::vector<std::string> paperfiles_;
    std::string signsetting_;
    bool signflag_ = false;
    int slider_value_ = 0, slider_max_ = 0;
    bool closed_ = false;
};
