// Inner parts of the PDF processing library shared by its source files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFMatrix.hh>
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
// it has not, and for each byte that is no UTF-8).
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
// True when the Windows ANSI encoding holds every character of the text
// (bytes that are no UTF-8 count as held: they are drawn as "?").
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
// pages, or with no count, shows none, and so does one counting 2^31 pages
// or more, or more pages than the file holds objects). `why` gets what
// the tree counts against what it holds, or why readers take no count.
size_t pages_readers_find(QPDF& pdf, std::string* why = nullptr);

// The page as readers show it: its crop box within its media box (a page
// without a media box anywhere in its page tree is US Letter, 612 x 792
// points, the size readers show it at), turned by its /Rotate.
struct Shown {
    QPDFObjectHandle::Rectangle box;
    int rotate = 0;  // 0, 90, 180 or 270, clockwise
    double width() const { return rotate % 180 ? box.ury - box.lly : box.urx - box.llx; }
    double height() const { return rotate % 180 ? box.urx - box.llx : box.ury - box.lly; }
    // Takes points from the shown page's lower-left corner (x to the
    // reader's right, y up) to the page's user space.
    Matrix to_user() const;
};
std::optional<Shown> shown_page(QPDFObjectHandle page);

// ---- printing

// Objects of a document that a print looks at once and lets go (the
// annotations of its pages, the print usage of its layers): read from a
// second reading of its file where the document holds them as the file
// has them, so that they do not stay in memory with the document (qpdf
// keeps every object it has read, some kilobytes each); else the
// document's own.
class PassingRead {
public:
    // `again`: the file read a second time (nullptr: none); `changed`: the
    // objects the document holds otherwise than the file; `budget`: what
    // reading the document itself counts against (see SecondReadingScope).
    PassingRead(QPDF& document, std::shared_ptr<QPDF> again, const std::set<QPDFObjGen>& changed,
                DecodeBudget& budget);
    // What `h` refers to: as the second reading has it where it can be
    // (valid until it is let go), else the document's.
    QPDFObjectHandle read(QPDFObjectHandle h);
    // The document's own handle of what `h` (read here or not) names.
    QPDFObjectHandle own(QPDFObjectHandle h) const;
    // How many objects are held; let_go(n) lets go of those read since
    // there were n (a later read of one of them reads the document's).
    size_t held() const { return held_.size(); }
    void let_go(size_t from = 0);

private:
    QPDF& document_;
    std::shared_ptr<QPDF> again_;
    const std::set<QPDFObjGen>& changed_;
    DecodeBudget& budget_;
    std::vector<int> generation_;  // by number: the generation the file lists, or -1
    std::vector<bool> gone_;       // by number: let go
    std::vector<QPDFObjGen> held_;
};

// A copy of `h`'s value (an array or dictionary, whether or not `h` is an
// object of its own) made of new direct objects down to the objects it
// refers to, which it names as the document `document` knows them: what a
// print job's own objects hold of the document. (qpdf refuses an object of
// another document in an object of the job, and lets go of the direct
// objects the job's objects hold when the job is let go: they must not be
// the document's.) Its depth is bounded as a walk's; throws beyond.
QPDFObjectHandle fresh_copy(QPDF& document, QPDFObjectHandle h);

// An annotation of a page as it is printed: the form of its appearance,
// and how that form is placed on the page (the page's user space from the
// form's, the form's own /Matrix aside), and its optional content (null
// when it has none).
struct PrintedAnnotation {
    QPDFObjectHandle appearance;
    QPDFMatrix placement;
    QPDFObjectHandle optional_content = QPDFObjectHandle::newNull();
};

// The annotations of `page` (an object of `document`) that print, in the
// order of its /Annots: those with the Print flag and without the Hidden
// flag that have a normal appearance (of the state its /AS chooses where
// there are several), looked at through `read`.
std::vector<PrintedAnnotation> printed_annotations(QPDF& document, QPDFObjectHandle page, PassingRead& read);

// The optional content of a print job: the document's groups, with a
// default configuration that turns off those the document's own turns off
// (its /BaseState, /ON and /OFF) or whose print usage turns them off when
// printing (its /AS for the /Print event), so that a reader of the job
// shows what the document prints. Null where the document has none.
QPDFObjectHandle printed_optional_content(QPDF& document, PassingRead& read);

// A page to print and the annotations it prints with.
struct PrintedPage {
    QPDFObjectHandle page;
    std::vector<PrintedAnnotation> annotations;
};

// Why `pages` (the first of them page `first_number`) cannot be printed
// ("" when they can): what they draw and decode, their annotations'
// appearances with them, measured against `budget` (the document's, which
// making the job of them will draw on as well) and a page's bound. Nothing
// decoded is kept.
std::string measure_pages(const std::vector<PrintedPage>& pages, int first_number, DecodeBudget& budget);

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

// What a print job is made of.
struct PrintJob {
    std::vector<PrintedPage> pages;          // of the document, in the order printed
    std::vector<QPDFObjectHandle> all_pages;  // the document's pages: the job refers to none of them
    QPDFObjectHandle optional_content = QPDFObjectHandle::newNull();  // the job's /OCProperties (null: none)
    double paper_width = 0, paper_height = 0;
    PrintSettings settings;
    // A second reading of the document's file that the job's objects are
    // written from where the document has them as the file has them, each
    // let go once written (nullptr: none), and the objects it has not.
    QPDF* reread = nullptr;
    const std::set<QPDFObjGen>* changed = nullptr;
};

// Writes a PDF with one sheet of the paper per page, the page drawn as it
// is shown (its crop box, turned and scaled by its /Rotate and /UserUnit)
// with the appearances of the annotations it prints, placed by
// place_on_paper(); the title goes into the document information. The text
// goes to `sink` in pieces as it is made. The job's own objects are made in
// a document of their own, so the document printed is left as it is
// (making an object in it would read every object of its file). Throws on
// damaged input or when the sink refuses a piece.
void write_print_job(QPDF& document, const PrintJob& job, const files::ChunkWriter& sink);

// Submits a job of data type "RAW" named `document` with `pages` pages on
// the printer, its data what `fill` hands to the writer it is given;
// true when the job was written completely. A job `fill` gives up on
// (false, or an exception, which goes on to the caller) is taken back.
bool submit_raw_job(std::string_view printer, const std::string& document, int pages,
                    const std::function<bool(const files::ChunkWriter&)>& fill);

}  // namespace platform::pdfproc::detail
