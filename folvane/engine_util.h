// Small helpers of the engine: settings, number tests as the suite's
// settings need them, texts for the log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace folvane::util {

// A setting under the settings root (HKLM\SOFTWARE\Nuvexa\pdf\<name>).
std::string setting(std::string_view name);
// A per-printer setting (settings root, "printer\", the printer name as
// given, "\", the value name).
std::string printer_setting(std::string_view printer, std::string_view name);

// The text as a number (blanks around it allowed); nullopt when it is none.
std::optional<double> number(std::string_view text);
// The text taken to the nearest whole number (halves to even); nullopt when
// it is not a number or does not fit 32 bits.
std::optional<int32_t> whole(std::string_view text);

// The pdfversion rule: "" becomes "0", below 0 or not a number "0", above 1
// "1"; otherwise the text as it is.
std::string normalise_pdfversion(std::string text);
// 0 sets both values to 0, 1 both to 1; a fraction between leaves them.
void apply_pdfversion(const std::string& normalised, int32_t& pdfversion, int32_t& keylength);

// A job id of decimal digits that fits 32 bits; nullopt otherwise.
std::optional<uint32_t> job_id(std::string_view text);
// The shared spool file name of a job ("00123.SPL").
std::string spool_file_name(uint32_t id);
// The printer's spool folder (may be empty).
std::string printer_spool_folder(std::string_view printer);
// The default spool folder, ending in '\'.
std::string default_spool_folder();

// The description of an enhanced metafile handle (the text before its
// first NUL); nullopt when the handle is unknown or holds no description.
std::optional<std::string> meta_description(int32_t hemf);

std::string lower(std::string_view s);
std::string trim(std::string_view s);
bool contains(std::string_view s, std::string_view part);
bool iequals(std::string_view a, std::string_view b);
std::string remove_all(std::string_view s, char c);

// A number as the log writes it: whole numbers without a decimal point,
// other values with up to 15 significant digits.
std::string num(double v);

}  // namespace folvane::util
