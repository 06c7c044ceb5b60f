/*
 * Implements both library wrappers over late-bound COM calls made by member name. ComDrawing turns
 * each Drawing operation into one property put, one property get or one method call on the object
 * it holds. Its helpers skip a null object and log every failed call by name. create_drawing and
 * create_processing log a creation failure but still return a wrapper around the null object, so
 * callers must test exists(). Processing methods call the object directly without logging, and
 * turn a failure or an unconvertible result into 0 or an empty string.
 */
#include "folvane/drawing.h"

#include "shared/common/regi.h"

namespace folvane {

namespace com = platform::com;

namespace {

// The drawing library's document class, called by member name.
class ComDrawing : public Drawing {
public:
    explicit ComDrawing(com::ObjectRef obj) : o_(std::move(obj)) {}
    bool exists() const override { return static_cast<bool>(o_); }

    void first_switch(int32_t v) override { put("FirstSwitch", v); }
    void document_date(double ole_date) override { put("DocumentDate", com::Variant::date(ole_date)); }
    void author(const std::string& t) override { put("Author", t); }
    void machine_name(const std::string& t) override { put("MachineName", t); }
    void document_name(const std::string& t) override { put("DocumentName", t); }
    void first_extra(const std::string& t) override { put("Extra1", t); }
    void printer_name(const std::string& t) override { put("PrinterName", t); }
    void second_extra(const std::string& t) override { put("Extra2", t); }
    std::string second_extra() override { return get("Extra2").str(); }
    void output_file(const std::string& path) override { put("OutputFile", path); }
    void show_when_written(bool on) override { put("ShowWhenWritten", on); }
    void font_embedding(int32_t v) override { put("FontEmbedding", v); }
    void compression(int32_t v) override { put("Compression", v); }
    void second_switch(int32_t v) override { put("SecondSwitch", v); }
    void begin_document() override { call("BeginDoc"); }
    void paper_size(int32_t code) override { put("PaperSize", code); }
    void page_width(int32_t points) override { put("PageWidth", points); }
    void page_height(int32_t points) override { put("PageHeight", points); }
    // A failed read or a non-integer value reads as 0, which cannot be told apart from a real
    // width of 0.
    int32_t page_width() override { return get("PageWidth").to_int32().value_or(0); }
    int32_t page_height() override { return get("PageHeight").to_int32().value_or(0); }
    void orientation(int32_t v) override { put("Orientation", v); }
    double used_dc_resolution() override { return get("UsedDCResolution").to_double().value_or(0); }
    int32_t next_template_number() override { return get("NextTemplateNumber").to_int32().value_or(0); }
    void template_drawing(bool on) override { put("TemplateDrawing", on); }
    // The path goes first, then four zeros, then the two scales; the library takes these arguments
    // by position, so their order must be kept.
    void play_emf_file(const std::string& path, double x_scale, double y_scale) override {
        call("PlayEMFFile", {path, 0, 0, 0, 0, x_scale, y_scale});
    }
    void place_template(int32_t number) override { call("PlaceTemplate", {number}); }
    void new_page() override { call("NewPage"); }
    // True only when the call succeeds and its result converts to true; a failed call, a null
    // object or an unconvertible result gives false.
    bool end_document() override {
        const com::Result r = call("EndDoc");
        return r.ok() && r.value.to_bool().value_or(false);
    }
    int32_t damaged_page() override { return get("DamagedPage").to_int32().value_or(0); }
    std::string page_damage() override { return get("PageDamage").str(); }
    std::string notes() override { return get("Notes").str(); }

private:
    // A failure is logged but not returned, so setters give the caller no signal; a null object is
    // skipped without any log line.
    void put(std::string_view name, com::Variant v) {
        if (!o_) return;
        const com::Result r = o_.put(name, std::move(v));
        if (!r.ok()) report(name, r);
    }
    // Gives an empty Variant for a null object or a failed read, which the numeric getters above
    // turn into 0 through value_or.
    com::Variant get(std::string_view name) {
        if (!o_) return com::Variant();
        com::Result r = o_.get(name);
        if (!r.ok()) {
            report(name, r);
            return com::Variant();
        }
        return std::move(r.value);
    }
    // Unlike put, returns the Result so that end_document can read the method's value; a null
    // object gives an E_POINTER failure and is not logged.
    com::Result call(std::string_view name, std::vector<com::Variant> args = {}) {
        if (!o_) return com::Result::fail(com::E_POINTER);
        com::Result r = o_.call(name, std::move(args));
        if (!r.ok()) report(name, r);
        return r;
    }
    // Uses the library's own error text and falls back to the platform's text for the HRESULT when
    // that text is empty.
    static void report(std::string_view name, const com::Result& r) {
        regi::write_log("drawing library: " + std::string(name) + " failed: " +
                        (r.error.empty() ? com::error_text(r.hr) : r.error));
    }

    // Null when creation failed; every member then skips the library.
    com::ObjectRef o_;
};

}  // namespace

// Name used to create the drawing class; it is also quoted in the creation failure log line.
const char* const kDrawingProgId = "pdfdraw.piPDFDocument";
// Class identifier and interface identifier passed together to create_instance.
const char* const kProcessingClsid = "{0BD8488D-4D9A-43BB-9F0A-3667DE28AFBC}";
const char* const kProcessingIid = "{026B4A55-DA0F-4417-8EFE-C69582D87A7E}";

// Returns a non-null wrapper even when creation fails; the failure is logged with the text for its
// HRESULT.
std::unique_ptr<Drawing> create_drawing() {
    com::HRESULT hr = 0;
    com::ObjectRef o = com::create_object(kDrawingProgId, &hr);
    if (!o) regi::write_log(std::string("cannot create ") + kDrawingProgId + ": " + com::error_text(hr));
    return std::make_unique<ComDrawing>(std::move(o));
}

// Returns the Processing by value whether or not creation succeeded; only the log line shows the
// failure.
Processing create_processing() {
    com::HRESULT hr = 0;
    com::ObjectRef o = com::create_instance(kProcessingClsid, kProcessingIid, &hr);
    if (!o) regi::write_log(std::string("cannot create the PDF processing library: ") + com::error_text(hr));
    return Processing(std::move(o));
}

namespace {
// Turns a failed call or a value that does not convert to int32 into 0, so 0 also stands for
// failure in every integer Processing method.
int32_t int_result(const com::Result& r) { return r.ok() ? r.value.to_int32().value_or(0) : 0; }
}  // namespace

int32_t Processing::loadfromfile(const std::string& path) {
    return obj_ ? int_result(obj_.call("loadfromfile", {path})) : 0;
}
int32_t Processing::save_to_file(const std::string& path) {
    return obj_ ? int_result(obj_.call("SaveToFile", {path})) : 0;
}
// Reads f[0] through f[7], so the caller must pass at least eight flags; they go to the library as
// eight separate arguments.
int32_t Processing::permission_value(const int32_t f[8]) {
    return obj_ ? int_result(obj_.call("PermissionValue", {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]})) : 0;
}
int32_t Processing::encrypt(const std::string& owner, const std::string& user, int32_t strength, int32_t perms) {
    return obj_ ? int_result(obj_.call("Encrypt", {owner, user, strength, perms})) : 0;
}
int32_t Processing::store_info_value(const std::string& key, const std::string& value) {
    return obj_ ? int_result(obj_.call("SetInfoValue", {key, value})) : 0;
}
int32_t Processing::store_private_value(const std::string& key, const std::string& value) {
    return obj_ ? int_result(obj_.call("SetPrivateValue", {key, value})) : 0;
}
// A null object or a failed call gives "", with no log line, unlike ComDrawing.
std::string Processing::GetDefaultPrinterName() {
    if (!obj_) return "";
    const com::Result r = obj_.call("GetDefaultPrinterName");
    return r.ok() ? r.value.str() : std::string();
}
std::string Processing::GetPrinterNames() {
    if (!obj_) return "";
    const com::Result r = obj_.call("GetPrinterNames");
    return r.ok() ? r.value.str() : std::string();
}
int32_t Processing::PrintOptions(int32_t scaling, int32_t rotate, const std::string& title) {
    return obj_ ? int_result(obj_.call("PrintOptions", {scaling, rotate, title})) : 0;
}
int32_t Processing::PrintDocument(const std::string& printer, int32_t first, int32_t last, int32_t options) {
    return obj_ ? int_result(obj_.call("PrintDocument", {printer, first, last, options})) : 0;
}
std::string Processing::PrintProblem() {
    if (!obj_) return "";
    const com::Result r = obj_.call("PrintProblem");
    return r.ok() ? r.value.str() : std::string();
}

}  // namespace folvane
