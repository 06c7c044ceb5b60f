// The outside PDF drawing library: a document that is set up, filled with
// pages (metafiles played onto them, templates placed on them) and written
// as one PDF file. cairo's PDF surface draws; qpdf writes the document
// information and the chosen compression.
//
// Sizes are whole points (1/72 inch); the origin of a page or template is
// its top-left corner. One Document writes one PDF at a time and is reused
// for the next (BeginDoc ... EndDoc).
//
// Where the information texts go in the PDF's Info dictionary:
//   document name -> /Title      author        -> /Author
//   first extra   -> /Subject    second extra  -> /Creator
//   machine name  -> /Machine    printer name  -> /Printer
//   document date -> /CreationDate and /ModDate
// An empty text writes no entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/clock.h"

namespace platform::gdi {
class EmfFile;
}

namespace platform::pdfdraw {

// The library's paper codes.
enum PaperCode : int32_t {
    psUserDefined = 0, psLetter, psA4, psA3, psLegal, psB5, psC5, ps8x11, psB4, psA5, psFolio, psExecutive,
    psEnvB4, psEnvB5, psEnvC6, psEnvDL, psEnvMonarch, psEnv9, psEnv10, psEnv11,
};

struct PointSize {
    int32_t width = 0, height = 0;
};

// Portrait size of a paper code in points (A4 595 x 842, Letter 612 x 792,
// A3 842 x 1191 ...); nullopt for psUserDefined and unknown codes.
std::optional<PointSize> paper_points(int32_t code);

// The resolution of the drawing surface: points.
constexpr int32_t kUsedDcResolution = 72;

// Font embedding values (as the dialogs name them). cairo always embeds
// the fonts a document uses, as subsets with their character maps, so
// every value gives embedded subsets:
//   0 "All fonts"               embedded (subsets)
//   1 "Only characterset"       embedded (subsets of the characters used)
//   2 "Only special characters" embedded (subsets)
//   3 "Nothing"                 cannot be honoured: fonts are still embedded
// Compression: 1 compresses every stream (Flate); 0 writes streams
// uncompressed, except images that keep their own encoding (JPEG).

class Document {
public:
    Document();
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // ---- set-up (before BeginDoc; kept for the next document)
    // The first switch: any value returns every setting and text to its
    // default, as for a new document.
    void first_switch(int32_t value);
    // The second switch: the unit of sizes; only 1 (points) is known, and
    // the value is kept as given.
    void second_switch(int32_t value) { second_switch_ = value; }
    int32_t second_switch() const { return second_switch_; }

    void set_document_date(const core::SystemTime& local);
    void set_author(std::string_view t) { author_ = t; }
    void set_machine_name(std::string_view t) { machine_ = t; }
    void set_document_name(std::string_view t) { document_ = t; }
    void set_extra1(std::string_view t) { extra1_ = t; }
    void set_printer_name(std::string_view t) { printer_ = t; }
    void set_extra2(std::string_view t) { extra2_ = t; }
    const std::string& author() const { return author_; }
    const std::string& machine_name() const { return machine_; }
    const std::string& document_name() const { return document_; }
    const std::string& extra1() const { return extra1_; }
    const std::string& printer_name() const { return printer_; }
    const std::string& extra2() const { return extra2_; }

    // The PDF file to write: a Windows path, or a host path for tools
    // outside the machine (set_output_host_file).
    void set_output_file(std::string_view windows_path);
    void set_output_host_file(const std::filesystem::path& host_path);
    const std::string& output_file() const { return output_; }

    // Show the PDF when it is written: opened with its associated program
    // (ShellExecute "open").
    void set_show_when_written(bool on) { show_ = on; }
    bool show_when_written() const { return show_; }
    void set_font_embedding(int32_t v) { font_embedding_ = v; }
    int32_t font_embedding() const { return font_embedding_; }
    void set_compression(int32_t v) { compression_ = v; }
    int32_t compression() const { return compression_; }

    // ---- the document
    // Starts a document with its first page (A4 portrait unless set).
    bool begin_document();
    bool in_document() const;

    // Page (or template, while template drawing is on) set-up. A new page
    // takes the current settings. The paper size follows the orientation;
    // orientation turns the current size to portrait or landscape.
    bool set_paper_size(int32_t code);
    int32_t paper_size() const;
    bool set_page_width(int32_t points);
    bool set_page_height(int32_t points);
    int32_t page_width() const;
    int32_t page_height() const;
    bool set_orientation(int32_t orientation);  // 0 portrait, 1 landscape
    int32_t orientation() const;
    int32_t used_dc_resolution() const { return kUsedDcResolution; }

    // Templates: numbered from 1. While template drawing is on, drawing
    // goes into the new template; turning it off keeps the template.
    int32_t next_template_number() const;
    bool set_template_drawing(bool on);
    bool template_drawing() const;
    // Places a template at the origin of the current page (or template).
    // In the PDF a template is one form object, shared by every page; one
    // whose drawings combine with what lies below them (raster operations)
    // is drawn into each page that places it, where it reads that page.
    bool place_template(int32_t number);

    // Plays a metafile (Windows path) at the origin of the current page or
    // template, plus (x, y) points; the metafile's device units are
    // multiplied by the scales. `width` and `height` are not used (0).
    bool play_emf_file(std::string_view windows_path, double x, double y, double width, double height,
                       double x_scale, double y_scale);
    bool play_emf(std::shared_ptr<const gdi::EmfFile> emf, double x, double y, double x_scale, double y_scale);

    // Finishes the current page and begins the next; false when the page
    // could not be drawn whole (the document then will not be written).
    bool new_page();
    // Writes the file; true when it was written. The document ends either
    // way. A document with a page or template that could not be drawn whole
    // (its player stopped at a limit, or left a bitmap out) is not written.
    bool end_document();
    // After end_document: the first page that could not be drawn whole (0
    // when none, or when it was a template), and why ("" when every page and
    // template was drawn whole).
    int32_t damaged_page() const { return damaged_page_; }
    const std::string& page_damage() const { return page_damage_; }
    // After end_document: what the pages and templates left out as
    // malformed, one line each ("page 2: 1 malformed record left out:
    // EMR_STRETCHDIBITS (1)").
    const std::vector<std::string>& notes() const { return notes_; }
    int32_t page_count() const;

    // Why the last failing operation failed ("" after a success).
    const std::string& last_error() const { return error_; }

private:
    struct State;
    std::unique_ptr<State> s_;
    bool fail(std::string why);

    int32_t second_switch_ = 1;
    std::optional<core::SystemTime> date_;
    std::string author_, machine_, document_, extra1_, printer_, extra2_;
    std::string output_;
    std::filesystem::path output_host_;
    bool show_ = false;
    int32_t font_embedding_ = 0, compression_ = 1;
    std::string error_;
    int32_t damaged_page_ = 0;
    std::string page_damage_;
    std::vector<std::string> notes_;
};

}  // namespace platform::pdfdraw
