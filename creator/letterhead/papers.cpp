/*
 * Keeps letterhead papers as pairs of files in a pages folder: an INI of PAGE keys and an image of
 * the same base name. write_paper turns a temporary page file into the image and writes the keys,
 * list_papers reads the INIs back, and delete_paper removes both files. free_name picks a
 * stamp-shaped base name that neither file uses yet. set_overlay stores a box's state in the
 * paper's INI and points the matching registry setting at the paper (paperreg), or clears it.
 */
#include "creator/letterhead/papers.h"

#include <climits>
#include <cstdio>

#include "platform/core/clock.h"
#include "platform/files/files.h"
#include "shared/common/fileapi.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"

namespace papers {

namespace files = platform::files;
using common_text::ends_with;

namespace {

const std::string kRoot = "HKLM\\SOFTWARE\\Nuvexa\\pdf\\";

std::string read(const std::string& ini, const char* key) { return fileapi::ini_read("PAGE", key, "", ini); }

}  // namespace

// Each entry gives the INI key, the registry setting's name and whether it is a watermark; the
// order is that of the window's four boxes, which index this array.
const Overlay kOverlays[4] = {
    {"wm_back", "waterbehind", true},
    {"wm_front", "waterfront", true},
    {"l_back", "layerbehind", false},
    {"l_front", "layerfront", false},
};

// The pages folder is the registered path plus "pages\": "C:\x" gives "C:\x\pages\", and an empty
// path gives "\pages\". With `create`, the registered folder is made before its subfolder.
std::string pages_folder(bool create) {
    std::string folder = regi::reg_read(kRoot + "path");
    if (create) fileapi::create_folder_path(folder);
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    folder += "pages\\";
    if (create) fileapi::create_folder_path(folder);
    return folder;
}

// Without PaperSize every INI is listed; with it, an INI whose papersize is missing or not a whole
// number is skipped.
std::vector<Paper> list_papers(const std::string& folder, std::optional<int32_t> PaperSize) {
    std::vector<Paper> found;
    const auto names = files::FolderFiles(folder);
    if (!names) return found;
    for (const std::string& name : *names) {
        if (!ends_with(name, ".ini")) continue;
        const std::string ini = folder + name;
        if (PaperSize) {
            const auto code = common_text::to_whole(read(ini, "papersize"), INT32_MIN, INT32_MAX);
            if (!code || *code != *PaperSize) continue;
        }
        found.push_back({read(ini, "comment"), name});
    }
    return found;
}

// Swaps the last four characters for ".nvx", so "a.ini" gives "a.nvx".
std::string image_of(const std::string& ini) {
    return (ini.size() >= 4 ? ini.substr(0, ini.size() - 4) : std::string()) + ".nvx";
}

bool write_paper(const std::string& folder, const PaperIni& paper, const std::string& pagefile) {
    // A paper's two files lie in the pages folder, whatever its name says.
    if (!fileapi::plain_file_name(paper.name)) return false;
    const std::string ini = folder + paper.name + ".ini";
    const std::string image = folder + paper.name + ".nvx";
    // Only a temporary page file is copied in and then deleted; any other pagefile (such as "")
    // keeps the image already there. A failed copy returns before any key is written.
    if (ends_with(pagefile, ".tmp")) {
        if (!fileapi::copy_file(pagefile, image)) return false;
        fileapi::delete_file_if_exists(pagefile);
    }
    const std::pair<const char*, std::string> keys[] = {
        {"ininame", ini},
        {"emfname", image},
        {"name", paper.name},
        {"printer", paper.printer},
        {"dpi", std::to_string(paper.dpi)},
        {"orientation", std::to_string(paper.orientation)},
        {"papersize", std::to_string(paper.papersize)},
        {"emfy", std::to_string(paper.emfy)},
        {"emfx", std::to_string(paper.emfx)},
        {"wm_back", std::to_string(paper.wm_back)},
        {"wm_front", std::to_string(paper.wm_front)},
        {"l_back", std::to_string(paper.l_back)},
        {"l_front", std::to_string(paper.l_front)},
        {"comment", paper.comment.empty() ? paper.name : paper.comment},
    };
    for (const auto& [key, value] : keys) fileapi::ini_write("PAGE", key, value, ini);
    return true;
}

void delete_paper(const std::string& folder, const std::string& file) {
    fileapi::delete_file_if_exists(folder + file);
    fileapi::delete_file_if_exists(image_of(folder + file));
}

std::string free_name(const std::string& folder, const std::string& stamp) {
    auto taken = [&](const std::string& name) {
        return files::FileExists(folder + name + ".ini") || files::FileExists(folder + name + ".nvx");
    };
    // A stamp that is not 14 digits of date and time comes back unchanged even when taken, as it
    // does once 100000 one-second steps are all taken.
    if (!taken(stamp)) return stamp;
    platform::core::SystemTime t;
    if (stamp.size() != 14 ||
        std::sscanf(stamp.c_str(), "%4d%2d%2d%2d%2d%2d", &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second) != 6)
        return stamp;
    // Counted as calendar time, so that 23:59:59 goes on to the next day.
    int64_t ms = platform::core::from_utc(t);
    for (int tries = 0; tries < 100000; ++tries) {
        ms += 1000;
        const auto n = platform::core::to_utc(ms);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", n.year, n.month, n.day, n.hour, n.minute, n.second);
        if (!taken(buf)) return buf;
    }
    return stamp;
}

void set_overlay(const Overlay& overlay, int state, const std::string& paperini, const std::string& paperreg) {
    if (!paperini.empty()) fileapi::ini_write("PAGE", overlay.key, std::to_string(state), paperini);
    // Choosing either watermark clears both layer settings, whatever the state.
    if (overlay.watermark) {
        regi::reg_write_string(kRoot + "layerbehind", "");
        regi::reg_write_string(kRoot + "layerfront", "");
    }
    if (paperreg.empty()) return;
    const std::string setting = kRoot + overlay.setting;
    // State 1 points the setting at this paper; any other state clears it only while it names this
    // paper (compared case-insensitively), so another paper's choice stays.
    if (state == 1) {
        regi::reg_write_string(setting, paperreg);
    } else if (common_text::lower(regi::reg_read(setting)) == common_text::lower(paperreg)) {
        regi::reg_write_string(setting, "");
    }
}

// 2150 with "," gives "21,5", 2105 gives "21,05" and -5 gives "-0,05"; working in 64 bits keeps
// INT32_MIN from overflowing when negated.
std::string millimetres(int32_t hundredths, const std::string& separator) {
    const int64_t v = hundredths;
    const int64_t a = v < 0 ? -v : v;
    std::string text = (v < 0 ? "-" : "") + std::to_string(a / 100);
    const int64_t cents = a % 100;
    if (cents != 0) {
        text += separator;
        text += static_cast<char>('0' + cents / 10);
        if (cents % 10 != 0) text += static_cast<char>('0' + cents % 10);
    }
    return text;
}

}  // namespace papers
