// File and INI functions of the shared modules, and the spool-file splitter.
//
// Byte arrays are indexed from 0 and carry one element more than the data
// they were read from: a file of L bytes reads into elements 0..L, the last
// one 0. write_binary_file writes every element it is given. Nothing here
// throws; failures show in the results as documented.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::files {
class Folder;
}

namespace fileapi {

using ByteArray = std::vector<uint8_t>;

// keep false: replace any existing file; keep true: never touch an existing
// file (false is returned). True when written and closed. An empty text
// gives an empty file and true; an empty array an empty file and false.
// The file is created exclusively, or replaces the name as a whole: a
// symbolic link under the name is never written through (keep true fails
// on it, keep false replaces the link itself).
bool write_text_file(std::string_view path, std::string_view text, bool keep);
bool write_binary_file(std::string_view path, const ByteArray& bytes, bool keep);

// The file's text, cut before its first NUL; "" when missing or unreadable.
std::string read_text_file(std::string_view path);
// The file's L bytes and one 0 (L + 1 elements); empty when missing or
// unreadable. Nothing is created.
ByteArray read_binary_file(std::string_view path);
// The bytes as text, cut before the first NUL.
std::string ansi_buffer_to_string(const ByteArray& bytes);

// Creates the folder and at most its two missing parents (never a drive
// root); the caller's path ends in '\' afterwards (unless 3 characters or
// shorter).
void create_folder_path(std::string& path);
// Whether Windows could hold the path: an optional drive ("C:"), then
// names holding no control character and none of : * ? " < > |, separated
// by '\' or '/'. An empty path holds.
bool windows_can_hold(std::string_view path);
// Whether the text names one file inside a folder: not empty, "." or "..",
// no separator, and a name Windows could hold.
bool plain_file_name(std::string_view name);
// Copies (overwriting the target); false when a path is empty or the copy fails.
bool copy_file(std::string_view source, std::string_view target);

// INI access with trimmed arguments. ini_write removes CR LF from section,
// key and value; an empty value deletes the key, an empty key the section.
// False when the file could not be written (the reason in
// platform::files::GetLastError()).
bool ini_write(std::string& section, std::string& key, std::string& value, std::string& file);
bool ini_write(std::string_view section, std::string_view key, std::string_view value, std::string_view file);
// ini_write for several keys of one section, in order, as one change of
// the file: read once and written once, through one temporary file and a
// rename, with the same content as ini_write key by key. False as ini_write.
bool ini_write_keys(std::string_view section, const std::vector<std::pair<std::string, std::string>>& keys,
                    std::string_view file);
// The text a file holding `text` has after ini_write_keys: for a writer
// that keeps an INI file's text itself and writes it whole.
std::string ini_text_with_keys(std::string_view text, std::string_view section,
                               const std::vector<std::pair<std::string, std::string>>& keys);
// The trimmed value (2048-character buffer); a missing key gives the trimmed default.
std::string ini_read(std::string& section, std::string& key, std::string& default_value, std::string& file);
std::string ini_read(std::string_view section, std::string_view key, std::string_view default_value,
                     std::string_view file);

// The file as US-ASCII text (high bits cleared); "" on failure.
std::string read_ascii_text(std::string_view path);
// The file's size; 0 when missing or larger than a signed 32-bit number.
int32_t get_file_size(std::string_view path);
// Deletes the file (read-only too) when the path is not empty, holds a '\'
// and names an existing file.
void delete_file_if_exists(std::string_view path);
// Removes from `folder` (ending in '\') what runs of ended processes left:
// every file whose name starts with `prefix` and carries its writer's
// process id the way the atomic writer names its temporary files
// ("<name>.~<process id>-<n>"), when that process no longer runs; such a
// folder too, with what it holds, only when `folders` (a folder of the
// user's that happens to be named so is never touched otherwise). A
// symbolic link is never followed or removed.
void remove_ended_writers(const std::string& folder, std::string_view prefix = "", bool folders = false);
// The same in a folder open as a handle: the names are looked at and
// removed through it.
void remove_ended_writers(const platform::files::Folder& folder, std::string_view prefix = "", bool folders = false);
// The same for the files (never a folder) whose names `wanted` accepts.
void remove_ended_writers(const platform::files::Folder& folder,
                          const std::function<bool(const std::string& name)>& wanted);

// ------------------------------------------------------------ spool files

// The spool file name of a job: the id zero-padded to at least five digits,
// never cut, and ".SPL" ("00042.SPL", "123456.SPL"). "" for a negative id.
std::string spool_file_name(int64_t job_id);

// The result of split_spool_file.
struct SpoolSplit {
    ByteArray header;                 // bytes 0..P (P = first EMF record); {0} when none
    ByteArray body;                   // bytes P..L-1 and one 0; {0} when no EMF record
    std::string splpath;              // as passed
    std::string headername;           // as passed
    std::string emfname;              // as passed
    std::vector<ByteArray> emfpages;  // page k at k-1; with 2+ pages one empty element follows
    int32_t count = 1;                // number of pages
    std::string offsets;              // body positions of pages 2.., comma-separated
};

// True when an EMF header record starts at `q` (record type 1, third size
// byte 0, signature letters "EMF" at q+41..q+43). The caller makes sure
// q + 43 lies inside `data`.
bool emf_header_at(const uint8_t* data, size_t q);

// Where the EMF data of a spool file's bytes (its L bytes followed by one 0,
// as read_binary_file gives them) begins: 0 when the file starts with an
// EMF header record, else the position 41 bytes before its first "EMF";
// nullopt when it holds no EMF data (the splitter then finds no page).
std::optional<size_t> emf_data_start(const ByteArray& file);

// Cuts a spool file's bytes (its L bytes followed by one 0, as
// read_binary_file gives them) into the leading part, the EMF body and the
// pages. A page found at a position is searched past for the next one only
// after the page's own byte count (from its header record), so nothing
// inside a page starts another. Reads and writes no file.
SpoolSplit split_spool_bytes(ByteArray file);

// The spooler's records around the pages, checked so that a damaged spool
// file is never taken for a shorter whole one: a run of zero bytes or a cut
// among them, or a page's metafile lost there (its header record damaged,
// so the splitter found no page where the spooler recorded one). Records of
// kinds the suite does not know are whole when they fit.
struct SpoolFault {
    std::string what;        // what is wrong and where; "" when the records are whole
    bool next_page = false;  // the page after the records is the damaged one
};
// The leading part (`header` of the split); whatever is wrong there is the
// first page's. A leading part of another layout than the spooler's is not
// judged.
SpoolFault spool_lead_fault(const ByteArray& header);
// The bytes of a page after its metafile; `last_page` for the last page of
// the split, after which no page may be announced.
SpoolFault spool_tail_fault(std::span<const uint8_t> after_page, bool last_page);
// A spool file that holds no EMF data (its bytes, without the trailing 0):
// "" when it reads as the spooler's records, its header record and then
// whole records none of which announces a page (a job printed with no
// page); otherwise what is wrong and where (data that is not spooler
// records, a record cut short, a page announced and not there).
std::string spool_fault_without_pages(std::span<const uint8_t> file);

// Splits a spool file into its leading part, its EMF body and its pages;
// writes the header and body to the named files when the names are not
// empty and the parts hold data. Never changes the spool file.
SpoolSplit split_spool_file(std::string_view splpath, std::string_view headername, std::string_view emfname);

}  // namespace fileapi
