// dravink.pdf: prints every PDF file of one watched folder on a paper
// printer, through the PDF processing library iSED.QuickPDF, and deletes
// each file it printed. The folder is used only when no other account can
// have put it in its place or put anything in it, and then through one
// handle. Nothing is shown and nothing is raised to the caller; the debug
// log tells what happened.
#pragma once

#include <span>
#include <string>

#include "platform/com/com.h"
#include "platform/files/folder.h"

namespace dravink {

// The suite's own virtual PDF printer, never used for these prints.
inline constexpr const char* kOwnPdfPrinter = "Tarnholtz PDF Printer";
// The job title of the prints.
inline constexpr const char* kJobTitle = "Nuvexa PDF Dravink";

inline constexpr const char* kProgId = "dravink.pdf";
inline constexpr const char* kClsid = "{6B21701D-81BB-4A68-9CB8-047525E118F2}";

class pdf : public platform::com::Dispatch<pdf> {
public:
    using Args = platform::com::Args;
    using Result = platform::com::Result;

    // Takes the watched folder: the setting `dravinkfolder` as it stands,
    // else `<install folder>dravink\`, which is created.
    pdf();

    static std::span<const platform::com::Member<pdf>> com_members();

    // Prints and deletes every PDF file of the folder.
    Result printfolder(Args& a);
    // The folder becomes the decoded text of `newfolder` (the suite's Base64).
    Result set_folder(Args& a);

    const std::string& folder() const { return folder_; }
    // Prints the file `name` of `folder` (its path `path`), held open as
    // `file`, which it closes; true when printed (the file is then deleted
    // through the folder, while the name still stands for it).
    bool print_file(const std::string& path, const platform::files::Folder& folder, const std::string& name,
                    platform::files::File& file);

protected:
    ~pdf() override;

private:
    std::string folder_;
    platform::com::ObjectRef printing_;  // the document object while a file is printed
    bool prepared_ = false;
};

}  // namespace dravink
