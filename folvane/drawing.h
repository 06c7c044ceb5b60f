// The engine's view of the two outside PDF libraries it drives: the drawing
// library's document (one per engine, reused for every document it writes)
// and the processing library's document (one per run). Both are COM objects
// called late-bound; these wrappers keep the member names in one place and
// turn failed calls into neutral results (nothing, 0, "").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/com/com.h"

namespace folvane {

// The drawing library's document operations, in the terms the engine uses.
// Sizes are whole points. A call on a missing object does nothing.
class Drawing {
public:
    virtual ~Drawing() = default;
    virtual bool exists() const = 0;

    virtual void first_switch(int32_t v) = 0;
    virtual void document_date(double ole_date) = 0;
    virtual void author(const std::string& text) = 0;
    virtual void machine_name(const std::string& text) = 0;
    virtual void document_name(const std::string& text) = 0;
    virtual void first_extra(const std::string& text) = 0;
    virtual void printer_name(const std::string& text) = 0;
    virtual void second_extra(const std::string& text) = 0;
    virtual std::string second_extra() = 0;
    virtual void output_file(const std::string& path) = 0;
    virtual void show_when_written(bool on) = 0;
    virtual void font_embedding(int32_t v) = 0;
    virtual void compression(int32_t v) = 0;
    virtual void second_switch(int32_t v) = 0;
    virtual void begin_document() = 0;
    virtual void paper_size(int32_t code) = 0;
    virtual void page_width(int32_t points) = 0;
    virtual void page_height(int32_t points) = 0;
    virtual int32_t page_width() = 0;
    virtual int32_t page_height() = 0;
    virtual void orientation(int32_t v) = 0;
    virtual double used_dc_resolution() = 0;
    virtual int32_t next_template_number() = 0;
    virtual void template_drawing(bool on) = 0;
    virtual void play_emf_file(const std::string& path, double x_scale, double y_scale) = 0;
    virtual void place_template(int32_t number) = 0;
    virtual void new_page() = 0;
    // True when the document was written.
    virtual bool end_document() = 0;
    // After end_document: the first page that could not be drawn whole
    // (0 when none) and why.
    virtual int32_t damaged_page() = 0;
    virtual std::string page_damage() = 0;
    // After end_document: what pages left out as malformed, a line each.
    virtual std::string notes() = 0;
};

// The drawing library created by its ProgID; a Drawing whose exists() is
// false when the class cannot be created.
std::unique_ptr<Drawing> create_drawing();
// The ProgID of the drawing library's document class.
extern const char* const kDrawingProgId;

// The processing library's document, created by its class identifier
// through its interface.
class Processing {
public:
    explicit Processing(platform::com::ObjectRef obj) : obj_(std::move(obj)) {}
    bool exists() const { return static_cast<bool>(obj_); }

    int32_t loadfromfile(const std::string& path);
    int32_t save_to_file(const std::string& path);
    int32_t permission_value(const int32_t flags[8]);
    int32_t encrypt(const std::string& owner_password, const std::string& user_password, int32_t strength,
                    int32_t permissions);
    // The two storing operations of a custom value; each 1 when stored.
    int32_t store_info_value(const std::string& key, const std::string& value);
    int32_t store_private_value(const std::string& key, const std::string& value);
    std::string GetDefaultPrinterName();
    std::string GetPrinterNames();
    int32_t PrintOptions(int32_t scaling, int32_t auto_rotate_center, const std::string& title);
    int32_t PrintDocument(const std::string& printer, int32_t first, int32_t last, int32_t options);
    // Why the last PrintDocument printed nothing ("" when the library does not say).
    std::string PrintProblem();

private:
    platform::com::ObjectRef obj_;
};

// Creates the processing library's document by its class identifier (null
// object when that fails).
Processing create_processing();
extern const char* const kProcessingClsid;
extern const char* const kProcessingIid;

}  // namespace folvane
