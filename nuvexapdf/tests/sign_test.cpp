/*
 * Gives the signing tests their machine and their checks. SetUp registers an in-process log
 * recorder and then the certificate and signing libraries; TearDown stops the window closer, lets
 * pending events run, resets the signing state and revokes the recorder. Certificates go into the
 * "My" store, and each one overwrites ca_pem_ and made_at_. verdict later uses both, so a file is
 * checked against the CA of the last certificate made, at the moment it was made. PDFs are written
 * under C:\out\, signed through a fresh signing object, and judged by pdfsig, qpdf, openssl cms
 * and pdftoppm run as outside tools.
 */
#include "nuvexapdf/tests/sign_test.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include "folvane/base64.h"
#include "platform/ui/testing.h"
#include "platform/ui/ui.h"
#include "shared/common/crypto.h"

namespace nuvexapdf_tests {

namespace com = platform::com;
namespace pt = platform::testing;
namespace fs = std::filesystem;

namespace {

// The logging library as a recorder registered in this process.
struct LogRecorder : com::Dispatch<LogRecorder> {
    // Static, so every fixture instance shares one list; SetUp empties it for each test.
    static std::vector<std::string> lines;
    // Keeps only the argument text at index 1 of each logge call and always reports success.
    com::Result logge(com::Args& a) {
        lines.push_back(a.text(1));
        return true;
    }
    static std::span<const com::Member<LogRecorder>> com_members() {
        // The 2 is the argument count the registered method is declared with.
        static const com::Member<LogRecorder> m[] = {com::method("logge", &LogRecorder::logge, 2)};
        return m;
    }
};
std::vector<std::string> LogRecorder::lines;
// Registered as a process class in SetUp and revoked by its clsid in TearDown, so each test gets a
// fresh registration.
const com::ClassEntry kLogClass =
    com::class_entry<LogRecorder>("logging.logme", "{3F1B2C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D}");

}  // namespace

std::vector<std::string>& SignTest::log_lines() { return LogRecorder::lines; }

// Drops the first 16 characters of each line as its timestamp prefix. A line of 16 characters or
// fewer is kept whole, so a 20-character line yields its last 4 characters.
std::vector<std::string> SignTest::log_messages() {
    std::vector<std::string> out;
    for (const auto& l : LogRecorder::lines) out.push_back(l.size() > 16 ? l.substr(16) : l);
    return out;
}

bool SignTest::on_no_screen() {
    // The application must exist before platformName can report which Qt platform draws the
    // windows.
    platform::ui::ensure_application();
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

bool SignTest::logged(const std::string& part) {
    for (const auto& m : log_messages())
        if (m.find(part) != std::string::npos) return true;
    return false;
}

// Example: "/Rect [40 30 10 20]" gives {10, 20, 40, 30}, with the smaller coordinates first. Any
// count of numbers other than four gives an empty result.
std::vector<double> SignTest::widget_rect(const Bytes& file) {
    const std::string s(file.begin(), file.end());
    const size_t at = s.rfind("/Rect [");
    if (at == std::string::npos) return {};
    // The offset 7 skips the "/Rect [" text itself, and the substring ends at the first ']' after
    // it.
    std::istringstream in(s.substr(at + 7, s.find(']', at) - at - 7));
    std::vector<double> v;
    for (double x; in >> x;) v.push_back(x);
    if (v.size() != 4) return {};
    return {std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

std::string SignTest::logical_text(const std::string& extracted) {
    // U+200E, U+200F, U+202A..U+202E and U+2066..U+2069, three bytes each in UTF-8.
    std::string out;
    for (size_t i = 0; i < extracted.size(); ++i) {
        // Bytes read past the end count as 0, so a truncated sequence at the end of the text is
        // copied rather than read out of range.
        const auto b = [&](size_t k) { return i + k < extracted.size() ? static_cast<uint8_t>(extracted[i + k]) : 0; };
        // These bytes are the UTF-8 forms: E2 80 8E/8F are U+200E/U+200F, E2 80 AA..AE are
        // U+202A..U+202E, and E2 81 A6..A9 are U+2066..U+2069.
        const bool mark = b(0) == 0xE2 && ((b(1) == 0x80 && (b(2) == 0x8E || b(2) == 0x8F || (b(2) >= 0xAA && b(2) <= 0xAE))) ||
                                           (b(1) == 0x81 && b(2) >= 0xA6 && b(2) <= 0xA9));
        // Together with the loop's ++i, this skips all three bytes of the mark.
        if (mark) i += 2;
        else out += extracted[i];
    }
    return out;
}

const std::string SignTest::kHelveticaResources =
    "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";

Bytes SignTest::page_pdf(const std::string& page_dict, const std::string& tree) {
    std::string s = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
    // Seven slots: slot 0 is the xref's free entry and stays 0, and slots 1 to 6 get each object's
    // byte offset as it is written.
    std::vector<size_t> off(7, 0);
    auto obj = [&](int n, const std::string& body) {
        off[static_cast<size_t>(n)] = s.size();
        s += std::to_string(n) + " 0 obj " + body + " endobj\n";
    };
    obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    obj(2, tree);
    obj(3, page_dict);
    const std::string content = "BT /F1 24 Tf 100 400 Td (Page of its own layout) Tj ET";
    // The /Length is the content's own size, so the stream length matches the bytes written
    // between stream and endstream.
    obj(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    obj(5, "<< /Type /Annot /Subtype /Text /Rect [20 20 40 40] /Contents (note) >>");
    obj(6, "[5 0 R]");
    const size_t xref = s.size();
    s += "xref\n0 7\n0000000000 65535 f \n";
    char e[32];
    for (int n = 1; n < 7; ++n) {
        // Each xref entry must be exactly 20 bytes: a 10-digit offset, a space, a 5-digit
        // generation, a space, "n", a space and a newline.
        std::snprintf(e, sizeof e, "%010zu 00000 n \n", off[static_cast<size_t>(n)]);
        s += e;
    }
    // startxref holds the offset where the "xref" line began, recorded before that line was
    // appended.
    s += "trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return Bytes(s.begin(), s.end());
}

Picture SignTest::render(const std::string& windows_path, int dpi) const {
    Picture p;
    const auto out = machine_folder() / "rendered";
    // The old picture is removed first, so a failed pdftoppm leaves nothing stale to read and the
    // result is an empty Picture.
    std::filesystem::remove(out.string() + ".pgm");
    run_tool("pdftoppm -gray -cropbox -singlefile -f 1 -l 1 -r " + std::to_string(dpi) + " " + quoted(host_path(windows_path)) +
             " " + quoted(out.string()));
    // A binary PGM: "P5", width, height, the largest value, then the pixels.
    std::ifstream f(out.string() + ".pgm", std::ios::binary);
    std::string magic;
    int max = 0;
    // Only 8-bit grey (maximum 255) is accepted, so one byte per pixel fills width*height bytes.
    if (!(f >> magic >> p.width >> p.height >> max) || magic != "P5" || max != 255) return Picture{};
    // Consumes the single whitespace byte that separates the header from the pixel data.
    f.get();
    p.grey.resize(static_cast<size_t>(p.width) * static_cast<size_t>(p.height));
    f.read(reinterpret_cast<char*>(p.grey.data()), static_cast<std::streamsize>(p.grey.size()));
    // A short read gives an empty Picture rather than a partly filled one.
    if (!f) return Picture{};
    return p;
}

void SignTest::SetUp() {
    RealEngineTest::SetUp();
    // The recorder must be registered before the first log message so that it receives that
    // message.
    ASSERT_EQ(com::register_process_class(kLogClass), com::S_OK);
    setting("debug", "1");
    regi::write_log("log on");  // the first message switches the log on
    // Clears the switch-on message, so the lines hold only what the test itself causes.
    LogRecorder::lines.clear();
    for (const char* lib : {"capicom.dll", "nuvexapdf.dll"}) {
        std::string error;
        ASSERT_EQ(com::register_library(pt::built_binary(lib).string(), &error), com::S_OK) << lib << ": " << error;
    }
    bo::reset_state_for_tests();
}

void SignTest::TearDown() {
    *closer_active_ = false;
    platform::ui::DoEvents();
    bo::reset_state_for_tests();
    com::revoke_process_class(kLogClass.clsid);
    RealEngineTest::TearDown();
}

// On a failed creation the expectation fails and "" is returned, leaving ca_pem_ and made_at_ from
// any earlier certificate.
std::string SignTest::add_certificate(const std::string& name, const std::string& email, bool dsa, int bits) {
    cs::CreateRequest r;
    r.name = name;
    r.email = email;
    r.dsa = dsa;
    r.bits = bits;
    std::string error;
    cs::Created c = cs::create_certificate(r, &error);
    EXPECT_TRUE(c.certificate) << error;
    if (!c.certificate) return "";
    EXPECT_TRUE(cs::add_to_store("My", *c.certificate, &error)) << error;
    ca_pem_ = c.ca_pem;
    // Whole seconds of the platform clock; at_made_time passes this value to openssl's -attime.
    made_at_ = platform::core::now_unix_ms() / 1000;
    return c.certificate->key_info()->unique_container_name;
}

std::string SignTest::add_signing_only_certificate(const std::string& name) {
    cs::CreateRequest r;
    r.name = name;
    std::string error;
    cs::Created c = cs::create_certificate(r, &error);
    EXPECT_TRUE(c.certificate) << error;
    if (!c.certificate) return "";
    const fs::path made = machine_folder() / "made.p12", pem = machine_folder() / "made.pem",
                   marked = machine_folder() / "marked.p12";
    pdftest::write_file(made, cs::to_pkcs12(*c.certificate));
    int status = 0;
    // Unpacks the PKCS#12 without a password into PEM, then packs it again with -keysig. The
    // loaded container's provider type is then expected to be kProvRsaSig.
    const std::string out = run_tool("openssl pkcs12 -in " + quoted(made.string()) + " -passin pass: -nodes -out " +
                                         quoted(pem.string()) + " && openssl pkcs12 -export -keysig -in " +
                                         quoted(pem.string()) + " -passout pass: -out " + quoted(marked.string()),
                                     &status);
    EXPECT_EQ(status, 0) << out;
    cs::CertificatePtr signing_only = cs::load_certificate(pdftest::read_file(marked), "", &error);
    EXPECT_TRUE(signing_only && signing_only->key_info()) << error;
    if (!signing_only || !signing_only->key_info()) return "";
    EXPECT_EQ(signing_only->key_info()->provider_type, cs::kProvRsaSig);
    EXPECT_TRUE(cs::add_to_store("My", *signing_only, &error)) << error;
    ca_pem_ = c.ca_pem;
    made_at_ = platform::core::now_unix_ms() / 1000;
    return signing_only->key_info()->unique_container_name;
}

void SignTest::choose(const std::string& container) {
    // An empty container writes an empty value, which the tests use to leave no choice in the
    // user's settings.
    ASSERT_TRUE(regi::reg_write_string(kUser + "UniqueContainerName", container));
}

void SignTest::user_setting(const std::string& name, const std::string& value) {
    ASSERT_TRUE(regi::reg_write_string(kUser + name, value));
}

std::string SignTest::put_pdf(const std::string& name, const Bytes& bytes) {
    const std::string path = "C:\\out\\" + name;
    write_file(path, bytes);
    return path;
}

Bytes SignTest::read(const std::string& windows_path) const {
    std::ifstream f(host(windows_path), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string SignTest::put_encrypted_pdf(const std::string& name, const std::string& password, int strength,
                                        const std::string& record_password) {
    const std::string path = put_pdf(name, pdftest::cairo_pdf(1));
    com::ObjectRef qp = com::create_object("iSED.QuickPDF");
    EXPECT_EQ(qp.call("loadfromfile", {path}).value.to_int32(), 1);
    if (!record_password.empty()) {
        // The record is base64-encoded first and then enciphered with the document key, before it
        // is stored as an info value.
        const std::string record =
            crypto::encipher(base64::base64_encode(record_password), crypto::document_key());
        qp.call("SetInfoValue", {"Nuvexa", record});
    }
    // Falls back to 0 when PermissionValue returns nothing readable as an int.
    const int32_t perms = qp.call("PermissionValue", {1, 1, 0, 1, 1, 1, 0, 0}).value.to_int32().value_or(0);
    EXPECT_EQ(qp.call("Encrypt", {password, "", strength, perms}).value.to_int32(), 1);
    EXPECT_EQ(qp.call("SaveToFile", {path}).value.to_int32(), 1);
    return path;
}

std::string SignTest::engine_pdf(const std::string& name, const std::string& keyname, bool digisign) {
    // The job holds one EMF page, and the engine turns it into the PDF at C:\out\<name>.
    const uint32_t job = submit({folvane_tests::emf_page("Signed by the engine")});
    com::ObjectRef pdf = engine();
    pdf.put("dpi", 600);
    pdf.put("jobpagesize", 9);
    pdf.put("keyname", keyname);
    pdf.put("digisign", digisign);
    EXPECT_TRUE(pdf.call("set_documentinformation", {folvane::to_variant(docuinfo())}).ok());
    const std::string path = "C:\\out\\" + name;
    EXPECT_TRUE(convert(pdf, job, path));
    return path;
}

namespace {
// While the test runs, looks for the window every 20 ms (messages let
// through before it opens, as the engine does between its steps, find
// nothing yet) and closes each showing.
void close_while_active(std::shared_ptr<bool> active, int* shown) {
    // Stops the chain of 20 ms checks once the fixture has cleared the shared flag.
    if (!*active) return;
    QWidget* w = platform::ui::testing::find_form("frmPrivKey");
    if (w && w->isVisible()) {
        ++*shown;
        platform::ui::testing::close_window(w);
    }
    // The lambda captures the shared_ptr, so the flag outlives the fixture for as long as a check
    // is still queued.
    QTimer::singleShot(20, [active, shown] { close_while_active(active, shown); });
}
}  // namespace

void SignTest::close_certificate_window_when_shown() {
    // Ensures the application exists before any posting to the UI event loop.
    platform::ui::ensure_application();
    *closer_active_ = true;
    auto active = closer_active_;
    int* shown = &window_shown_;
    // The first check is posted to the UI loop, and each later one is scheduled by
    // close_while_active itself.
    platform::ui::post([active, shown] { close_while_active(active, shown); });
}

bool SignTest::sign_in_place(const std::string& windows_path, const std::string& user) {
    auto e = com::make_object<nuvexapdf::edit>();
    e->username = user;
    e->pdfpath = windows_path;
    // With pdfpath equal to savepath, the signed output overwrites the input file.
    e->savepath = windows_path;
    return e->signit();
}

Verdict SignTest::verdict(const std::string& windows_path, const std::string& password) const {
    Verdict v;
    const std::string file = host_path(windows_path);
    v.pdfsig = run_tool("pdfsig " + (password.empty() ? "" : "-opw " + quoted(password) + " ") + quoted(file));
    int status = 0;
    run_tool("qpdf --check " + (password.empty() ? "" : "--password=" + quoted(password) + " ") + quoted(file),
             &status);
    // An exit status is kept only when the tool exited normally; otherwise it is -1.
    v.qpdf_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The last byte range and the signature between its ranges.
    const Bytes b = read(windows_path);
    const std::string text(b.begin(), b.end());
    const size_t at = text.rfind("/ByteRange [");
    if (at == std::string::npos) return v;
    // 12 is the length of "/ByteRange [". The 45 characters after it must hold all four numbers,
    // separated by single or repeated spaces and ending at ']'.
    std::string numbers = text.substr(at + 12, 45);
    for (size_t i = 0, n = 0; n < 4; ++n) {
        const size_t end = numbers.find_first_of(" ]", i);
        v.byte_range.push_back(std::stol(numbers.substr(i, end - i)));
        i = numbers.find_first_not_of(' ', end);
    }
    // byte_range[0] is not read, so the first range is taken from offset 0. For example, [0 100
    // 200 50] checks bytes 0..99 followed by bytes 200..249.
    const long c = v.byte_range[1], g = v.byte_range[2], len = v.byte_range[3];
    Bytes content(b.begin(), b.begin() + c);
    content.insert(content.end(), b.begin() + g, b.begin() + g + len);
    Bytes der;
    // Skips the '<' at offset c and the '>' at g-1, then decodes hex pairs. With c=100 and g=200,
    // characters 101..198 give 49 bytes.
    for (long i = c + 1; i + 1 < g - 1; i += 2) der.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    const auto dir = machine_folder();
    pdftest::write_file(dir / "range.bin", content);
    pdftest::write_file(dir / "sig.der", der);
    pdftest::write_file(dir / "ca.pem", Bytes(ca_pem_.begin(), ca_pem_.end()));
    // -attime checks the chain at the certificate's making time, whatever the host's date;
    // -purpose any skips the key-usage purpose checks.
    v.cms_out = run_tool("openssl cms -verify -binary -inform DER -purpose any -out /dev/null -in " +
                             quoted((dir / "sig.der").string()) + " -content " + quoted((dir / "range.bin").string()) +
                             " -CAfile " + quoted((dir / "ca.pem").string()) + at_made_time(),
                         &status);
    v.cms_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return v;
}

}  // namespace nuvexapdf_tests
