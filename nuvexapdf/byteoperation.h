// The signing module: the state a signing run keeps while the library is
// loaded (shared by every `edit` object of the process), the editing of the
// saved PDF bytes into a signed file, the signature rectangle, and the
// detached signature made with the chosen certificate of the user's store.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace byteoperation {

using Bytes = std::vector<uint8_t>;

// ----------------------------------------------------------- module state

// Of the signing run.
extern std::string run_user;     // the run's job owner, "" for none
extern std::string sign_reason;  // the reason entry's text
extern bool doc_encrypted;       // the signed file stays encrypted: text entries are left out
extern int32_t page_width, page_height;  // whole points
// What takes points of the page as shown (page_width by page_height, from
// its lower-left corner as a reader sees it) to the page's user space,
// [a b c d e f] as PDF writes a matrix: the field's /Rect is the rectangle
// taken there, where the stamp is drawn.
extern std::array<double, 6> page_matrix;
extern std::string rect_text;            // "x1.000 y1.000 x2.000 y2.000"

// Of the byte editing.
extern std::string page_text;     // the page object, then with its /Annots entry
extern std::string tail_text;     // the input from "xref" to the end, then extended and renumbered
extern std::string objects_text;  // the two new objects
extern int32_t old_size, new_size, xref_count;
extern std::vector<int32_t> object_offsets;  // by object number, in the output

// Of the signature.
extern std::string kept_container;  // unique key container name of the chosen certificate
extern Bytes pending_bytes;         // content to sign instead of the text (used once)
extern std::string signer_name, signer_email, signer_location;
extern int32_t sig_hex_length;  // hex digits of the last signature made, 0 = none
// The key container of the certificate the signer fields and
// sig_hex_length belong to: a signing with another certificate measures
// its signature length anew.
extern std::string signer_container;
// Why the last call of sign_data found no certificate or made no
// signature, in words for the user (logged there); "" when it did.
extern std::string sign_failure;

// True when the signer fields are not yet those of the kept certificate
// (none read, or another certificate was chosen since).
bool signer_outdated();

// Forgets the module state, as a freshly loaded library has it (tests).
void reset_state_for_tests();

// ------------------------------------------------------- byte conversions

// The first position p >= start where the pattern's bytes occur; -1 when
// there is none or the pattern is empty.
int32_t find_bytes(const Bytes& bytes, std::string_view pattern, int32_t start);
// One byte per character (the text's bytes); an empty text gives one 0 byte.
Bytes string_to_bytes(std::string_view text);
// One character per byte, cut before the first zero byte; kept as
// page_text / tail_text.
std::string bytes_to_page(const Bytes& bytes);
std::string bytes_to_tail(const Bytes& bytes);

// A text as a PDF string "(...)": backslash, parentheses and line breaks
// escaped, text beyond ASCII as UTF-16 with its byte-order mark.
std::string pdf_string(std::string_view text);

// ---------------------------------------------------------- byte editing

// /Size of the input trailer (old_size; new_size = old_size + 2).
int32_t trailer_size();
// Two entries for the new objects, the subsection count and /Size.
std::string extend_xref();
// The entries with the objects' output offsets and the startxref value.
std::string renumber_xref(int32_t startxref);
// The widget's reference in the page's /Annots array: before the closing
// bracket of the array that the page's own /Annots key holds, or in a new
// /Annots entry when the page has none. "" (logged, page_text unchanged)
// when the page's dictionary cannot be read or its /Annots is no array of
// its own.
std::string add_annot_ref();
// The field's /Rect in the page's user space: the corners of rect_text
// taken there by page_matrix (rect_text itself when that is the identity).
std::string field_rect();
// The widget annotation and the signature dictionary (objects N, N + 1).
std::string build_signature_objects();

// Turns the library's saved bytes into the signed file (the page gets the
// signature field, the two objects and the cross-reference table are
// written, the byte range filled and signed). nullopt when the input does
// not have the expected layout, the result outgrows `limit` bytes, or no
// signature of the placeholder's length is made.
std::optional<Bytes> sign_document(const Bytes& d, size_t limit);

// The same for a file that already carries a signature, given as the
// library's update bytes (the file as it was, then an update whose first
// object is the page): the page's new form, the two objects and a
// cross-reference section are written as that update, so every byte of the
// file before it stays as it was and its signatures stay valid. nullopt as
// above.
std::optional<Bytes> sign_update(const Bytes& d, size_t limit);

// ----------------------------------------------------- rectangle, signing

// The signature field from page_width/page_height and the settings
// px1, py1, px2, py2 (percent of the page); sets rect_text.
void signature_rect();

// The lower-case hex of a detached signature over pending_bytes (when they
// hold 3 bytes or more) or over `was`; with `was` empty only the signer's
// fields are refreshed. "" when no certificate matches or the signing
// fails; the error's description when the store cannot be opened. Each
// failure is logged with its cause and kept in sign_failure.
std::string sign_data(const std::string& was);

// Shows the certificate window modally (it may set kept_container).
void show_certificate_window();

}  // namespace byteoperation

namespace regi {

// "dd.mm.yyyy hh:mm:ss +hhmm": the local time with its offset from UTC
// (through CAPICOM.Utilities); nullopt when the utilities do not answer.
std::optional<std::string> time_with_offset();
// "yyyymmddhhmmss+hh'mm'" (no "D:" prefix); nullopt as above.
std::optional<std::string> pdf_date();
// The text before its first "." (or, when it holds a ",", the argument's
// text before its first ",").
std::string integer_part(const std::string& text);

}  // namespace regi
