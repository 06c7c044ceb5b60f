/*
 * Implements the letterhead fixture on top of the preview fixture. SetUp pins the fake clock and
 * the decimal separator, while TearDown restores the separator and releases the shared letterh
 * instance before the preview fixture tears down. The helpers open managers, locate spool files
 * and cut out their first page, drive controls, and read or write paper INI files under kPages.
 */
#include "creator/tests/letterh_fixture.h"

#include <cstring>

#include "platform/core/clock.h"

namespace preview_tests {

void LetterheadTest::SetUp() {
    PreviewTest::SetUp();
    platform::core::SystemTime t;
    t.year = 2026;
    t.month = 1;
    t.day = 1;
    t.hour = 12;
    fake_clock.set_now(platform::core::from_local(t));
    ui::set_decimal_separator(",");
}

void LetterheadTest::TearDown() {
    ui::set_decimal_separator("");
    // Releasing the shared instance makes the next test start with a new default manager.
    ui::Form::ReleaseDefault<letterh>();
    PreviewTest::TearDown();
}

std::shared_ptr<letterh> LetterheadTest::open_manager(uint32_t job, bool saveenabled) {
    // Each call makes a new manager rather than using the shared one. All fields are set before
    // Show, and job 0 leaves JobId unset.
    auto m = ui::Form::New<letterh>();
    m->printername = kPrinter;
    if (job) m->JobId = std::to_string(job);
    m->dpi = 600;
    m->Orientation = 1;
    m->PaperSize = 9;
    m->saveenabled = saveenabled;
    m->Show();
    return m;
}

std::string LetterheadTest::spool_file(uint32_t job) {
    return "C:\\Windows\\System32\\spool\\PRINTERS\\" + fileapi::spool_file_name(job);
}

std::vector<uint8_t> LetterheadTest::first_page(const std::vector<uint8_t>& spool) {
    // An EMF header record: type 1, the signature " EMF" at offset 40.
    auto header_at = [&](size_t p) {
        // A match needs 44 bytes from `p`: type 1 in the first four bytes and the signature at
        // offset 40.
        return p + 44 <= spool.size() && spool[p] == 1 && spool[p + 1] == 0 && spool[p + 2] == 0 && spool[p + 3] == 0 &&
               std::memcmp(&spool[p + 40], " EMF", 4) == 0;
    };
    size_t start = 0;
    while (start < spool.size() && !header_at(start)) ++start;
    if (start >= spool.size()) return {};
    // The search for the end starts past the first header, so that header is not found again. With
    // headers at 0 and 108 in a 216-byte file, the result is bytes 0 to 107; with no header, it is
    // empty.
    size_t end = start + 44;
    while (end < spool.size() && !header_at(end)) ++end;
    return std::vector<uint8_t>(spool.begin() + static_cast<std::ptrdiff_t>(start),
                                spool.begin() + static_cast<std::ptrdiff_t>(end));
}

std::vector<uint8_t> LetterheadTest::bytes_of(const std::string& path) {
    // An unreadable file gives an empty vector.
    return files::read_all(path).value_or(std::vector<uint8_t>{});
}

void LetterheadTest::click(ui::Form& f, const char* control) { uit::click(uit::find_control(f.window(), control)); }

void LetterheadTest::select(letterh& m, int index) { uit::choose_item(uit::find_control(m.window(), "papers"), index); }

std::vector<std::string> LetterheadTest::list_of(letterh& m) {
    std::vector<std::string> items;
    for (int i = 0; i < m.papers.ListCount(); ++i) items.push_back(m.papers.List(i));
    return items;
}

std::string LetterheadTest::key(const std::string& ini_file, const char* k) {
    // Reads the key from the [PAGE] section, with "" when absent.
    return fileapi::ini_read("PAGE", k, "", kPages + ini_file);
}

void LetterheadTest::stored_paper(const std::string& name, const std::vector<std::pair<std::string, std::string>>& keys,
                                  const std::string& image_text) {
    // The name, INI and image paths every saved paper has come first, followed by the caller's
    // keys.
    std::vector<std::pair<std::string, std::string>> all = {
        {"ininame", kPages + name + ".ini"}, {"emfname", kPages + name + ".nvx"}, {"name", name}};
    all.insert(all.end(), keys.begin(), keys.end());
    write_paper(name + ".ini", all, image_text);
}

}  // namespace preview_tests
