// Fixture of the letterhead manager's tests: the preview's machine (the
// suite's printer, jobs printed with `winhost print`), the clock at
// 2026-01-01 12:00:00 local time, the decimal separator pinned to ",".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "creator/letterhead/letterh.h"
#include "creator/tests/preview_fixture.h"
#include "shared/common/text.h"

namespace preview_tests {

inline const std::string kPages = kInstall + "pages\\";
inline const std::string kStamp = "20260101120000";

class LetterheadTest : public PreviewTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A manager as the preview opens it for a job (no job: as the main
    // window's "Edit Letterhead" does), shown modeless.
    std::shared_ptr<letterh> open_manager(uint32_t job, bool saveenabled = true);
    // The job's spool file in the default spool folder.
    static std::string spool_file(uint32_t job);
    // The bytes of the first page of a spool file: from its first EMF
    // header record to the next one (or to the end).
    static std::vector<uint8_t> first_page(const std::vector<uint8_t>& spool);
    static std::vector<uint8_t> bytes_of(const std::string& path);
    static void click(platform::ui::Form& f, const char* control);
    static void select(letterh& m, int index);
    static std::vector<std::string> list_of(letterh& m);
    static std::string key(const std::string& ini_file, const char* k);
    // A paper of the pages folder with the keys a saved one has.
    void stored_paper(const std::string& name, const std::vector<std::pair<std::string, std::string>>& keys,
                      const std::string& image_text = "");
};

}  // namespace preview_tests
