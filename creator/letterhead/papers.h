// Paper files: a stored overlay page is two files with one base name in the
// pages folder, `<name>.ini` (section PAGE: where the page came from, its
// size and where it is laid) and `<name>.nvx` (the page's EMF data). The
// letterhead manager writes, lists and deletes them; the job preview lists
// the papers of its job's paper size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace papers {

// <install folder>pages\ from the setting `path` ('\' added, also to an
// empty text); with `create` the install folder and the pages folder are
// made when missing.
std::string pages_folder(bool create);

struct Paper {
    std::string comment;  // the list text
    std::string file;     // the INI's file name in the pages folder
};
// The papers of the folder in its order: every file whose name ends in
// ".ini" (case counts), with its `comment` ("" when missing). With a paper
// size only the INIs whose `papersize` is that number are taken (a missing
// or non-numeric one is skipped).
std::vector<Paper> list_papers(const std::string& folder, std::optional<int32_t> PaperSize = std::nullopt);

// What a paper INI holds, in the order its keys are written.
struct PaperIni {
    std::string name;
    std::string printer;
    int32_t dpi = 0;
    int32_t orientation = 0;
    int32_t papersize = 0;
    int32_t emfy = 0;
    int32_t emfx = 0;
    int wm_back = 0;
    int wm_front = 0;
    int l_back = 0;
    int l_front = 0;
    std::string comment;  // empty: the name is written
};

// The image file of a paper INI: its last four characters replaced by ".nvx".
std::string image_of(const std::string& ini);

// Writes a paper into the folder: a page file ending in ".tmp" is first
// copied to <name>.nvx (replacing it) and deleted, then the fourteen keys
// of <name>.ini are written one by one (an empty value removes its key).
// False when the name is no plain file name (it would lead out of the
// folder) or the copy fails; then nothing else is touched.
bool write_paper(const std::string& folder, const PaperIni& paper, const std::string& pagefile);

// Deletes a paper's INI (file name in the folder) and its image. The
// overlay settings are left as they are.
void delete_paper(const std::string& folder, const std::string& file);

// The stamp itself when no paper of that name lies in the folder, else the
// next stamp, a second later each time, that names none.
std::string free_name(const std::string& folder, const std::string& stamp);

// The position of a paper in the engine's overlay settings, with the
// setting each box of the manager stores it in.
struct Overlay {
    const char* key;      // the flag in the paper INI
    const char* setting;  // under the settings root
    bool watermark;       // a watermark: choosing it clears both layer settings
};
extern const Overlay kOverlays[4];  // wm_back, wm_front, l_back, l_front

// A box of the manager changed to `state` (0, 1, 2) for the paper INI
// `paperini`: its flag is written there; a watermark clears both layer
// settings; with `paperreg` set, a ticked box stores it in its setting, any
// other state clears the setting when it names this paper (case ignored).
void set_overlay(const Overlay& overlay, int state, const std::string& paperini, const std::string& paperreg);

// Hundredths of a millimetre as millimetres with as many decimals as the
// value needs, with the given decimal separator (21590 -> "215,9").
std::string millimetres(int32_t hundredths, const std::string& separator);

}  // namespace papers
