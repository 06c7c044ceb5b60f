// Inner parts of the PDF processing library shared by its source files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "platform/core/utf8.h"
#include "platform/files/files.h"
#include "platform/pdfproc/budget.h"
#include "platform/pdfproc/pdfproc.h"

namespace platform::pdfproc::detail {

namespace files = platform::files;

// How strings or streams are enciphered.
enum class Cipher { None, RC4, AES128, AES256 };

// The parameters of a standard security handler and the file key they give.
struct Encryption {
    int V = 0;
    int R = 0;
    int length_bytes = 5;  // key length
    int32_t P = 0;
    std::string O, U, OE, UE, Perms;
    std::string id1;  // first element of the file identifier
    bool encrypt_metadata = true;
    Cipher stream_cipher = Cipher::RC4;
    Cipher string_cipher = Cipher::RC4;
    std::string key;  // the file key (never part of the text form)

    // Same parameters (the key is not compared).
    bool same_parameters(const Encryption& o) const;
};

// The encryption of an open document as qpdf read it (nullopt when the
// document is not encrypted or its dictionary is not understood).
std::optional<Encryption> encryption_of(QPDF& pdf);

// Text form of the parameters and back (nullopt for a text that is not one).
std::string encryption_to_text(const Encryption& e);
std::optional<Encryption> encryption_from_text(std::string_view text);

// The entries of the encryption dictionary, one "/Key value" text each.
std::vector<std::string> encryption_entries(const Encryption& e);

// Which passwords `password` is for: bit 1 the password to open, bit 2 the
// password for changes; with the file key it gives. nullopt when neither.
struct PasswordMatch {
    int level = 0;
    std::string key;
};
std::optional<PasswordMatch> check_password(const Encryption& e, std::string_view password);

// New security: revision 2 with a 40-bit RC4 key, or (strong) revision 4
// with a 128-bit AES key.
std::optional<Encryption> make_encryption(std::string_view owner_password,
                                          std::string_view user_password, bool strong,
                                          int32_t permissions, const std::string& id1);

// Enciphers `data` for object `objnum` of the generation.
std::string encipher(const Encryption& e, Cipher cipher, int objnum, std::string_view data, int generation = 0);

std::string random_bytes(size_t n);
std::string hex(std::string_view bytes);
std::optional<std::string> unhex(std::string_view text);

// What the writer needs to know besides the document.
struct WriteOptions {
    QPDFObjectHandle page;                 // becomes object 2 (may be null)
    const Encryption* encryption = nullptr;  // nullptr = written plain
    std::string id1, id2;                  // the file identifier
    size_t size_hint = 0;                  // the size the document was read with, room made ahead
    // A second reading of the file the document was read from (or
    // nullptr): every object in it that is not in `changed` is taken from
    // there and let go once written, so the objects of a large document
    // are not all held in memory while it is written. Only for a file that
    // is not encrypted.
    QPDF* reread = nullptr;
    const std::set<QPDFObjGen>* changed = nullptr;  // objects the document changed
    // The catalog and the document information written in place of the
    // trailer's (null: the trailer's), and objects written as null
    // wherever they are referred to: a print job is written from the
    // document it prints, with a catalog of its own and none of the
    // document's own pages.
    QPDFObjectHandle root, info;
    const std::set<QPDFObjGen>* left_out = nullptr;
    // The document a print job is made of: the job's own objects (its
    // sheets, their forms, its catalog) are those of the document written,
    // and refer to objects of this one; `reread`, `changed` and `left_out`
    // then name objects of this one. nullptr: the document written itself.
    QPDF* document = nullptr;
};

// A PDF literal string: ( ) \\ escaped, control bytes and bytes above 126
// as escapes, so it holds no raw line break.
std::string pdf_literal(std::string_view bytes);

// What an incremental update of a file is written from.
struct UpdateOptions {
    std::string original;                    // the file's bytes as read
    QPDFObjectHandle page;                   // the current page, written first
    std::set<QPDFObjGen> touched;            // objects of the file changed since it was read
    const Encryption* encryption = nullptr;  // the file's own security (nullptr = plain)
    long long previous_xref = 0;             // where the file's last cross-reference section starts
};

// The file followed by an update holding the page, the touched objects and
// the new objects they lead to, under their own numbers (see
// Document::update_bytes). The file's bytes are taken over from the options,
// not copied. Throws where that cannot be written; callers catch.
std::string write_update(QPDF& pdf, UpdateOptions options);

// Writes the document in the library's layout (see Document::document_bytes).
// Throws on damaged input; callers catch.
std::string write_document(QPDF& pdf, const WriteOptions& options);
// The same text handed to `sink` in pieces, so the whole is never held in
// memory; throws when the sink refuses a piece.
void write_document(QPDF& pdf, const WriteOptions& options, const files::ChunkWriter& sink);

// ---- text

// UTF-8 text to the bytes of the Windows ANSI encoding ('?' for characters
// it has not).
std::string to_win_ansi(std::string_view utf8);
// Width of a Windows-ANSI text in Helvetica, in thousandths of the size.
double helvetica_width(std::string_view win_ansi);

// The lines of `text` (Windows ANSI) broken at CR, LF or CR LF and wrapped
// to `max_width` at `size` points (a word longer than a line is cut).
std::vector<std::string> wrap_lines(std::string_view text, double size, double max_width);
// The same for text of any script, a character `units(c)` thousandths of
// the size wide.
std::vector<std::u32string> wrap_lines(std::u32string_view text, double size, double max_width,
                                       const std::function<double(char32_t)>& units);
using platform::core::code_points;
// True when the Windows ANSI encoding holds every character of the text
// (text that is no UTF-8 counts as held: it is drawn as it always was).
bool win_ansi_holds(std::string_view utf8);

// The text box's padding at its edges: a point, less in a box narrower
// than 50 points (a tenth of a box of 5).
double text_box_padding(double width);
// The text box's type size: 10 points, or with `fit` the largest of 10,
// 9.75, 9.5 ... 1 points whose lines need no more than `height`
// (`needed(size)`), and below a point, smaller by 4 % at a time, where even
// a point does not fit (a box on a very small page). nullopt when nothing
// down to about a millionth of a point fits.
std::optional<double> fitting_size(bool fit, double height, const std::function<double(double)>& needed);

// A form XObject of `pdf`, `width` by `height` points, showing `text`
// (UTF-8) as the text box does (the same padding, leading, wrapping and
// type size), in an installed font that holds its characters, found
// through the platform's font matching and embedded as a subset, the text
// extractable. Drawn `magnified` times larger than the box where its type is
// smaller than a point (the form to be scaled down by as much). Throws on
// failure.
struct TextForm {
    QPDFObjectHandle form;
    double magnified = 1;
};
TextForm unicode_text_form(QPDF& pdf, double width, double height, std::string_view text, bool fit);

// How many pages of the page tree readers show: those under it, as many as
// its /Count says (readers take the count as it stands: a tree counting 0
// pages, or with no count, shows none).
size_t pages_readers_find(QPDF& pdf);

// ---- printing

// Why `pages` (the first of them page `first_number`) cannot be printed
// ("" when they can): what they draw and decode, measured against
// `budget` (the document's, which making the job of them will draw on as
// well) and a page's bound. Nothing decoded is kept.
std::string measure_pages(const std::vector<QPDFObjectHandle>& pages, int first_number, DecodeBudget& budget);

// A file's cross-reference sections as its last "startxref" and their
// /Prev and /XRefStm entries lead from one to the next.
struct CrossReferences {
    uint64_t listed = 0;  // objects its cross-reference streams list
    bool broken = false;  // a section it points at is not there
    // Why the file's cross-reference streams list more objects than a
    // document may have; "" otherwise.
    std::string problem() const;
};
CrossReferences read_cross_references(std::shared_ptr<InputSource> input, qpdf_offset_t size);

// Largest depth and size of a page tree (or field tree) that is walked at
// all (a hostile file must not exhaust the stack of the walker).
constexpr int kMaxTreeDepth = 256;
constexpr size_t kMaxTreeNodes = 1000000;

// Why the page tree under `root` cannot be walked ("" when it can);
// `nodes` gets the objects of the tree (its nodes and pages).
std::string page_tree_problem(QPDFObjectHandle root, std::set<QPDFObjGen>& nodes);

// A PDF with one sheet of `paper` per page of `pages` (pages of `source`),
// each page placed by place_on_paper(); the title goes into the document
// information. The sheets are added to `source` and the job is written
// from it. Throws on damaged input.
// `all_pages` are the document's pages (none of which the job refers to).
std::string build_print_job(QPDF& source, const std::vector<QPDFObjectHandle>& pages,
                            const std::vector<QPDFObjectHandle>& all_pages, double paper_width,
                            double paper_height, int scaling, bool auto_rotate_center, const std::string& title);

// Submits `data` as one job of data type "RAW" named `document` with
// `pages` pages on the printer; true when the job was written completely.
bool submit_raw_job(std::string_view printer, const std::string& document, const std::string& data,
                    int pages);

}  // namespace platform::pdfproc::detail
