// Fixture of the signing library's tests: the engine's machine (drawing,
// processing and engine libraries, the suite's printer), the certificate
// library and the signing library registered, certificates made by OpenSSL
// at test time, and the outside tools that check signed files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "folvane/tests/real_engine_test.h"
#include "nuvexapdf/byteoperation.h"
#include "nuvexapdf/edit.h"
#include "shared/common/crypto.h"
#include "platform/certstore/capicom_com.h"
#include "platform/certstore/certstore.h"
#include "platform/pdfproc/tests/pdf_fixtures.h"

namespace nuvexapdf_tests {

using Bytes = std::vector<uint8_t>;
namespace bo = byteoperation;
namespace cs = platform::certstore;
using platform::testing::quoted;
using platform::testing::run_tool;

inline const std::string kUser = "HKCU\\SOFTWARE\\Nuvexa\\pdf\\";
inline const std::string kMachine = "HKLM\\SOFTWARE\\Nuvexa\\pdf\\";

// What the tools say about a signed file.
struct Verdict {
    std::string pdfsig;    // pdfsig's output
    int cms_status = -1;   // openssl cms -verify of the signature over the byte ranges
    std::string cms_out;
    int qpdf_status = -1;  // qpdf --check (0 or 3 = sound)
    std::vector<long> byte_range;
};

// A grey picture, rows from the top.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> grey;
    uint8_t at(int x, int y) const {
        return grey[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
    bool ink(int x, int y) const { return at(x, y) < 128; }
};

class SignTest : public folvane_tests::RealEngineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A certificate with a key (an RSA key of `bits` unless `dsa`; its CA
    // kept for checks) put into "My"; its unique container name.
    std::string add_certificate(const std::string& name, const std::string& email = "", bool dsa = false,
                                int bits = 2048);
    // The same with an RSA key its container keeps for signing only (key
    // type 2), the container exported so by openssl.
    std::string add_signing_only_certificate(const std::string& name);
    // The container chosen in the user's settings.
    static void choose(const std::string& container);
    static void user_setting(const std::string& name, const std::string& value);
    // Writes a PDF under C:\out\ and gives its Windows path.
    std::string put_pdf(const std::string& name, const Bytes& bytes);
    Bytes read(const std::string& windows_path) const;
    // An encrypted PDF as the engine makes it: the password record
    // enciphered with the document key (the record's password given
    // separately, so a wrong record can be written), 40-bit (strength 0) or
    // 128-bit (1). An empty record text writes no record.
    std::string put_encrypted_pdf(const std::string& name, const std::string& password, int strength,
                                  const std::string& record_password);
    // A one-page PDF made by the engine from a print job (encrypted with the
    // document key, 40-bit, when keyname is "", else 128-bit with keyname).
    std::string engine_pdf(const std::string& name, const std::string& keyname = "", bool digisign = false);
    // Signs the file in place through a fresh signing object.
    static bool sign_in_place(const std::string& windows_path, const std::string& user = "");
    // pdfsig, openssl cms over the two ranges, qpdf --check.
    Verdict verdict(const std::string& windows_path, const std::string& password = "") const;

    // From now on until the test ends, closes the certificate window with its
    // close box each time it is shown modally, counting in window_shown_.
    void close_certificate_window_when_shown();
    int window_shown_ = 0;
    std::shared_ptr<bool> closer_active_ = std::make_shared<bool>(false);
    // The debug log's lines since the test began (the log is switched on).
    static std::vector<std::string>& log_lines();
    // The messages of the log lines (without their timestamps).
    static std::vector<std::string> log_messages();
    // True when this process draws its windows where nobody sees them (the
    // offscreen platform of the tests; not so under a screenshot run's X
    // server).
    static bool on_no_screen();
    // True when a logged message holds `part`.
    static bool logged(const std::string& part);

    // The last "/Rect [" of the file (the newest widget's) as lower-left and
    // upper-right corner; empty when there is none.
    static std::vector<double> widget_rect(const Bytes& file);
    // Text as pdftotext gives it, without the marks of direction it puts
    // around right-to-left runs.
    static std::string logical_text(const std::string& extracted);

    // A PDF of one page whose dictionary is written as given (objects: 1
    // catalog, 2 page tree, 3 the page, 4 its content, 5 a text annotation,
    // 6 an array holding it), laid out as other programs write PDFs.
    static Bytes page_pdf(const std::string& page_dict,
                          const std::string& tree = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // Helvetica as a page's resources, for page_pdf.
    static const std::string kHelveticaResources;

    // Page 1 of a PDF as pdftoppm renders it (what a reader shows: its
    // visible box, turned by its /Rotate).
    Picture render(const std::string& windows_path, int dpi) const;

    std::string ca_pem_;  // the CA of the last certificate made
    // When it was made (the platform clock, Unix seconds): its chain is
    // checked at that time, whatever the host's date.
    int64_t made_at_ = 0;
    // openssl's option that checks a chain at that time.
    std::string at_made_time() const { return " -attime " + std::to_string(made_at_); }
};

}  // namespace nuvexapdf_tests
