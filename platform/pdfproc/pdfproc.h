// The PDF processing library: one Document holds one open PDF file and
// works on it (security, custom values, a text box on a page, the document
// as bytes, printing through the spooler). It is the engine behind the COM
// class `iSED.QuickPDF` (see quickpdf_com.h for the member names).
//
// Conventions of every operation:
//  - results are whole numbers (1 = done, 0 = failed) or texts ("" = none);
//    nothing throws, also not on damaged or hostile files;
//  - paths are Windows paths;
//  - coordinates are points measured from the lower-left corner of the
//    current page (y upwards);
//  - the document as bytes (and a saved file) has one fixed layout, see
//    document_bytes().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::pdfproc {

// ------------------------------------------------------------ permissions

// The permission value (the P entry of a standard security handler) of the
// eight flags, each 0 or 1 (any other number counts as 1): printing, copying,
// changing, adding notes, filling fields, copying for accessibility,
// assembling, printing in full quality. Bits the flags do not name are set.
int32_t permission_value(int can_print, int can_copy, int can_change, int can_add_notes,
                         int can_fill_fields, int can_copy_access, int can_assemble,
                         int can_print_full);

// -------------------------------------------------------------- printing

enum class Scaling { None = 0, Fit = 1, Shrink = 2 };

struct PrintSettings {
    Scaling scaling = Scaling::None;
    bool auto_rotate_center = false;
    std::string title;
};

// A 2-D transformation [a b c d e f] as PDF writes it (x' = a x + c y + e).
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// Where a page's content rectangle (llx, lly, width, height in default user
// space) goes on a sheet of paper of the given size: scaled by the settings
// (none, fit to the sheet, shrink only when larger), turned by 90 degrees
// when auto-rotate-and-centre is on and the orientations differ, then
// centred (auto-rotate-and-centre) or put at the sheet's top-left corner.
Matrix place_on_paper(double llx, double lly, double width, double height, double paper_width,
                      double paper_height, const PrintSettings& settings);

// The sheet size in points that a printer prints on (its device mode's
// paper; A4 when it has none or the printer is unknown).
struct PaperSize {
    double width = 595, height = 842;
};
PaperSize printer_paper(std::string_view printer);

// Printer names of the spooler joined by "," ("" when there are none).
std::string printer_names_text();
// The default printer's name ("" when there is none).
std::string default_printer_name();

// What working on a document may cost. Every stream the library decodes
// for a document counts against one budget, as often as it is decoded:
// the file's object and cross-reference streams as it is opened and read,
// and, when it is printed, the pages' content and what they draw as they
// are measured and made into the job. Beyond it the document is refused
// (load_problem(), print_problem() say why). The time counts while the
// document is opened and printed.
inline constexpr uint64_t kDocumentDecodedBytes = uint64_t{300} << 20;
inline constexpr int kDocumentDecodeSeconds = 30;
// A stream of the file's structure (an object or cross-reference stream)
// is held in memory whole: it may decode to this much at most.
inline constexpr uint64_t kStructureStreamBytes = uint64_t{32} << 20;
// Objects a file's cross-reference streams may list.
inline constexpr uint64_t kMaxObjects = 2000000;
// What printing one page asks the printer to decode at most (its content,
// the forms, patterns and glyphs it draws, its images at their decoded
// size), and how deep forms, patterns, glyphs and soft masks may draw one
// another.
inline constexpr uint64_t kPrintDecodedBytesPerPage = uint64_t{256} << 20;
inline constexpr int kMaxDrawingDepth = 64;
// How deep the objects a page draws may lie within one another, all told
// (drawings, patterns, shadings, functions, colour spaces, images and
// their masks): what a page nests beyond it, or an object that holds
// itself, is refused.
inline constexpr int kMaxObjectDepth = 256;

// -------------------------------------------------------------- document

class Document {
public:
    Document();
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // ---- opening and writing

    // Opens a PDF file: 1 when opened. Only a plain file opens, named
    // itself: a link, a FIFO, a device or a folder is refused at once. An
    // encrypted file opens with the empty password; a file that needs a
    // password to open is held locked (encryption_status() 1, everything
    // else fails) until unlock() opens it.
    int load_from_file(std::string_view path);
    // The same for a file the caller holds open (a handle of this process,
    // opened for reading through a folder it checked): the document is read
    // through a handle of its own to the same file, whatever its name stands
    // for by now. Only a plain file is read.
    int load_from_handle(int handle);
    // The same for a PDF in memory: 1 when loaded.
    int load_bytes(const std::vector<uint8_t>& bytes);
    // Why the last load opened nothing, in words ("" when it opened).
    const std::string& load_problem() const;
    // Writes the document (with every change and its security) to a file:
    // 1 when written. The file is replaced, never left half-written.
    int save_to_file(std::string_view path);

    // The document as the library writes it, empty on failure. Layout (the
    // signing component edits these bytes directly): lines end with LF; the
    // header "%PDF-1.x" and a binary comment; object 1 the catalog, object 2
    // the current page, then every other object reachable from the catalog
    // and the document information, numbered 3 .. N-1, all generation 0,
    // each written as "<n> 0 obj" alone on a line, then "<<" alone on a line
    // and one dictionary entry per line, ">>", then for streams "stream" ..
    // "endstream", then "endobj"; the page object holds no stream. Then one
    // cross-reference table "xref", "0 N", N entries of 20 bytes, then
    // "trailer", "<<", "/Size N", "/Root 1 0 R", the other trailer entries
    // one per line, ">>", "startxref", the offset, "%%EOF". Streams without
    // a filter are compressed; strings are written without raw line breaks.
    // An encrypted document is written encrypted in this same form.
    std::vector<uint8_t> document_bytes();
    // Readies the document for document_bytes(): gives the current page an
    // annotation array of its own (so a reference can be added to it on its
    // line). 1 when done.
    int prepare();
    // The file as it was read, byte for byte, followed by an incremental
    // update that holds the document's changes: a LF when the file does not
    // end with one; the current page "<n> <g> obj" first, then every other
    // object of the file that an operation changed and every new object
    // those lead to, each under its own number and generation, in the
    // object form of document_bytes() (enciphered with the file's key when
    // it is encrypted); a cross-reference section "xref" of one subsection
    // per run of consecutive numbers ("<first> <count>", entries of 20
    // bytes); "trailer", "<<", "/Size", "/Root", then /Info, /Encrypt and
    // /ID as the file has them, "/Prev" with the offset of the file's last
    // section, one entry per line, ">>", "startxref", the offset, "%%EOF".
    // Empty when the document's security is no longer the file's, the file
    // had to be repaired to be read, or the update cannot be written.
    std::vector<uint8_t> update_bytes();
    // How many signatures the document carries: signature values (with a
    // byte range) of the form's fields, of the pages' annotations and of
    // the document's permissions. With `on_pages`, only those a page's
    // annotations reach (the widgets a reader shows and checks), of the
    // pages readers show (as many as the page tree's /Count says).
    int signature_count(bool on_pages = false);

    // ---- security

    // 1 when the document is (or will be written) encrypted, else 0.
    int encryption_status();
    // Checks a password against the document's security: 0 wrong (or the
    // document has no security), 1 the password to open, 2 the password for
    // changes, 3 both. A locked document is opened by its password to open
    // (or the password for changes).
    int unlock(std::string_view password);
    // Writes the document without security from now on. Needs the password
    // for changes (unlock() gave 2 or 3) unless that password is empty.
    // 1 when the document is not encrypted afterwards.
    int remove_encryption();
    // The document's security as text ("" when it has none): the security
    // handler's parameters (no password and no key), for apply_security().
    std::string security_text();
    // Encrypts the document again with the security of a security_text():
    // the same passwords open it and the same permissions apply. Works when
    // the text's password to open is empty or is a password this object has
    // seen unlock the document. 1 when applied.
    int apply_security(std::string_view text);
    // Encrypts the document: password for changes, password to open ("" =
    // none), strength 0 = 40-bit key (RC4), 1 = 128-bit key (AES), and the permission
    // value. An already encrypted document needs its password for changes
    // first. 1 when done (the security applies when the document is written).
    int encrypt(std::string_view owner_password, std::string_view user_password, int strength,
                int32_t permissions);

    // ---- custom values

    // Stores a custom value in the document information dictionary.
    int set_info_value(std::string_view key, std::string_view value);
    // Stores a custom value in the document's private data (the catalog's
    // page-piece dictionary of this library).
    int set_private_value(std::string_view key, std::string_view value);
    // The custom value of the key from the document information, else from
    // the private data; "" when there is none.
    std::string custom_value(std::string_view key);

    // ---- pages and drawing

    // Selects the coordinate system: 0 = points from the lower-left corner
    // of the current page (the only one). 1 when accepted.
    int setup(int mode);
    int page_count();
    // Width and height of the current page as a reader sees it, in points:
    // its visible box (the crop box where it has one, within the media
    // box: the page's own, else the page tree's, else US Letter), turned by
    // the page's /Rotate; 0 on failure. Coordinates of this
    // library are measured on that page from its lower-left corner, x to
    // the reader's right and y up.
    double page_width();
    double page_height();
    // The matrix that takes those coordinates to the current page's user
    // space (what a page's own content and its annotations' /Rect are
    // written in); the identity on failure.
    Matrix page_matrix();
    // Draws `text` on the current page inside the box with its left edge,
    // top edge, width and height in points, upright as the page is shown,
    // in Helvetica, lines broken at CR/LF and wrapped to the width. options
    // 100 shrinks the font (from 10 points) until the lines fit the height,
    // below a point in a box that small; other values keep 10 points. A box
    // of no width or height is refused. Nothing is drawn outside the box. Text
    // with characters the Windows ANSI encoding has not is drawn the same
    // way in an installed font that has them (embedded as a subset, the
    // text extractable in the order it is written), each paragraph in its
    // own direction: right-to-left text in the order its readers read it,
    // flush right, joined scripts shaped. 1 when drawn.
    int draw_text_box(double left, double top, double width, double height, std::string_view text,
                      int options);
    // Why the last draw_text_box drew nothing, in words for the user (""
    // when it drew).
    const std::string& draw_problem() const;
    // Why readers would not show the current page, in words for the user
    // ("" when they do): its page tree's /Count leaves it out.
    std::string page_problem();

    // ---- printing

    // Keeps a set of print settings and returns its handle (1, 2, ...).
    // Scaling outside 0..2 and a rotate value outside 0..1 are clamped.
    int print_options(int scaling, int auto_rotate_center, std::string_view title);
    // Prints pages first..last (last is limited to the page count) on the
    // named printer as one job of data type "RAW" named after the options'
    // title; the job's data is a PDF with one sheet of the printer's paper
    // per page. An unknown options handle prints with the defaults. 1 when
    // the job was submitted. Pages are measured first: beyond the
    // document's budget or a page's (kDocumentDecodedBytes,
    // kDocumentDecodeSeconds, kPrintDecodedBytesPerPage), with drawings
    // nested deeper than kMaxDrawingDepth or drawing themselves, objects
    // nested deeper than kMaxObjectDepth or holding themselves, or with a
    // stream that cannot be decoded, nothing is printed. A document that
    // needs its password to open prints once unlock() has opened it.
    int print_document(std::string_view printer, int first_page, int last_page, int options);
    // Why the last print_document printed nothing, in words ("" when it
    // printed, or none was asked for).
    const std::string& print_problem() const;

    struct State;

private:
    int draw_unicode_text_box(double left, double top, double width, double height, std::string_view text,
                              int options);
    std::unique_ptr<State> s_;
};

}  // namespace platform::pdfproc
