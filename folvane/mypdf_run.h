// The values of one conversion run (internal to the engine).
#pragma once

#include <cstdint>
#include <string>

#include "folvane/mypdf.h"
#include "shared/common/fileapi.h"

namespace folvane {

struct mypdf::Run {
    std::string tempDir;  // the run's own folder inside the caller's temporary folder; ends in '\'
    std::string emfname;  // the body file's name; page files put their index before it
    std::string pdfpath;
    std::string drawnpath;  // the unencrypted document as drawn: tempDir's own name and ".pdf"
    fileapi::SpoolSplit split;
    double resolution = 0;     // dots per inch of the job's pages
    int32_t jobcode = 0;       // the library paper code of the job
    int32_t forcedcode = 0;    // pdfpagesize when forceformat is set, else 0
    double xscale = 0, yscale = 0;
    double myresu = 0;         // the last quotient used DC resolution / resolution
    int32_t docwidth = 0, docheight = 0;  // read back after the first page size
    int32_t tpl_behind = 0, tpl_front = 0;  // template numbers of the two watermarks
};

}  // namespace folvane
