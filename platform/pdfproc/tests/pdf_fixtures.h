// Test PDFs and the outside tools (qpdf, pdftotext) that check ours.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pdftest {

// A PDF as a drawing program writes it (cairo): `pages` A4 pages, each with
// the text "Page <n>" on it; `landscape` turns the sheets.
std::vector<uint8_t> cairo_pdf(int pages, bool landscape = false);

// A PDF written by qpdf with object streams and a cross-reference stream,
// pages of 612 x 792 points, each with the text "Sheet <n>". When
// `shared_resources` is set, the pages inherit one resource dictionary from
// the page tree.
std::vector<uint8_t> compressed_pdf(int pages, bool shared_resources = false);

// Writes bytes to a host file.
void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::filesystem::path& p);

// Runs a program (no shell) and gives its standard output; `status` gets
// the exit status.
std::string run(const std::vector<std::string>& argv, int* status = nullptr);

// `qpdf --show-encryption` of a file opened with `password`.
std::string show_encryption(const std::filesystem::path& p, const std::string& password = "");
// `qpdf --check` exit status (0 = no errors, 3 = warnings only).
int qpdf_check(const std::filesystem::path& p, const std::string& password = "");
// Text that pdftotext extracts (empty password).
std::string pdf_text(const std::filesystem::path& p);

// `data` as a zlib stream compressed at `level` (0: stored blocks).
std::string zlib(const std::string& data, int level);

std::string as_text(const std::vector<uint8_t>& b);
std::vector<uint8_t> as_bytes(const std::string& s);

}  // namespace pdftest
