// The COM classes as the suite calls them, from the registered capicom.dll.
#include <cstdlib>
#include <ctime>

#include "platform/certstore/capicom_com.h"
#include "platform/certstore/tests/cert_test.h"
#include "platform/com/com.h"

namespace certstore_tests {
namespace {

namespace com = platform::com;
namespace fs = std::filesystem;

// Each test registers the built capicom.dll, then drives the COM classes only by progid and by
// late-bound get, put and call, as a script would.
class CapicomTest : public platform::testing::MachineTest {
protected:
    // Registration runs after the machine setup. ASSERT_EQ ends the test with the registration's
    // error text when it fails.
    void SetUp() override {
        MachineTest::SetUp();
        std::string error;
        ASSERT_EQ(com::register_library(platform::testing::built_binary("capicom.dll").string(), &error), com::S_OK)
            << error;
    }
    // A failed creation is recorded with the HRESULT's text, but the empty reference is still
    // returned, so the caller's own checks report what follows.
    static com::ObjectRef create(const char* progid) {
        com::HRESULT hr = 0;
        com::ObjectRef o = com::create_object(progid, &hr);
        EXPECT_TRUE(o) << progid << ": " << com::error_text(hr);
        return o;
    }
    // Opens the "My" store with location 2 and mode 0. The first test expects location 3 to be
    // refused.
    static com::ObjectRef open_my() {
        com::ObjectRef store = create("CAPICOM.Store");
        EXPECT_TRUE(store.call("Open", {2, "My", 0}).ok());
        return store;
    }
};

// Both certificates are added before the store is opened. Item is 1-based and follows the order of
// adding, so 1 is Carol and 2 is Dave. GetInfo kinds 0, 1 and 2 are the subject name, the issuer
// name and the subject e-mail (InfoType). The issuer is the throw-away CA, named after the
// certificate plus " Test CA".
TEST_F(CapicomTest, StoreListsCertificatesWithTheirKeys) {
    EXPECT_EQ(com::clsid_from_progid("CAPICOM.Store"), cs::kStoreClsid);
    add_certificate("Carol", "carol@example.org");
    add_certificate("Dave", "", true);
    com::ObjectRef store = open_my();
    com::ObjectRef certs = store.get("Certificates").value.object();
    ASSERT_TRUE(certs);
    ASSERT_EQ(certs.get("Count").value.to_int32(), 2);
    com::ObjectRef carol = certs.call("Item", {1}).value.object();
    ASSERT_TRUE(carol);
    EXPECT_EQ(carol.call("GetInfo", {0}).value.str(), "Carol");
    EXPECT_EQ(carol.call("GetInfo", {1}).value.str(), "Carol Test CA");
    EXPECT_EQ(carol.call("GetInfo", {2}).value.str(), "carol@example.org");
    EXPECT_EQ(carol.call("HasPrivateKey").value.to_bool(), true);
    EXPECT_EQ(carol.get("ValidToDate").value.type(), com::VarType::Date);
    com::ObjectRef key = carol.get("PrivateKey").value.object();
    ASSERT_TRUE(key);
    // 1 is kProvRsaFull. Dave's key is expected to give 3, kProvDss.
    EXPECT_EQ(key.get("ProviderType").value.to_int32(), 1);
    EXPECT_EQ(key.get("UniqueContainerName").value.str().size(), 32u);
    EXPECT_EQ(key.call("IsExportable").value.to_bool(), true);
    EXPECT_EQ(key.call("IsHardwareDevice").value.to_bool(), false);
    com::ObjectRef dave = certs.call("Item", {2}).value.object();
    EXPECT_EQ(dave.get("PrivateKey").value.object().get("ProviderType").value.to_int32(), 3);
    // Out of range, a store of another location, or not opened: errors.
    EXPECT_FALSE(certs.call("Item", {3}).ok());
    EXPECT_TRUE(store.call("Close").ok());
    // After Close, the Certificates property must fail.
    EXPECT_FALSE(store.get("Certificates").ok());
    com::Result r = create("CAPICOM.Store").call("Open", {3, "My", 0});
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.error.empty());
}

// Options 1 is ChainOption::WholeChain. In Sign, true asks for a detached signature and the last
// argument 1 for binary output. A Sign call before Content is set must fail.
TEST_F(CapicomTest, SignedDataSignsDetachedInBinary) {
    cs::Created made = add_certificate("Erin");
    com::ObjectRef cert = open_my().get("Certificates").value.object().call("Item", {1}).value.object();
    com::ObjectRef signer = create("CAPICOM.Signer");
    ASSERT_TRUE(signer.put("Certificate", cert).ok());
    ASSERT_TRUE(signer.put("Options", 1).ok());
    com::ObjectRef data = create("CAPICOM.SignedData");
    EXPECT_FALSE(data.call("Sign", {signer, true, 1}).ok());  // no content yet
    ASSERT_TRUE(data.put("Content", com::Bytes{'%', 'P', 'D', 'F'}).ok());
    com::Result r = data.call("Sign", {signer, true, 1});
    ASSERT_TRUE(r.ok()) << r.error;
    const auto der = r.value.to_bytes();
    ASSERT_TRUE(der && !der->empty());
    const fs::path dir = machine_folder();
    write_host(dir / "sig.der", *der);
    write_host(dir / "content", std::string("%PDF"));
    write_host(dir / "ca.pem", made.ca_pem);
    int status = 0;
    // openssl cms checks the detached signature against the content written separately and against
    // the CA certificate. -purpose any lifts the purpose check, so exit status 0 means the
    // signature verified.
    const std::string out = shell("openssl cms -verify -binary -inform DER -in '" + (dir / "sig.der").string() +
                                      "' -content '" + (dir / "content").string() + "' -CAfile '" +
                                      (dir / "ca.pem").string() + "' -purpose any -out /dev/null" + at_now(),
                                  &status);
    EXPECT_EQ(status, 0) << out;
    // BinaryToHex of the signature must equal to_hex of the same bytes, in upper-case hex.
    com::Result hex = create("CAPICOM.Utilities").call("BinaryToHex", {r.value});
    EXPECT_EQ(hex.value.str(), cs::to_hex(*der));
    // Base64 encoding (0) gives text.
    EXPECT_EQ(data.call("Sign", {signer, true, 0}).value.type(), com::VarType::Text);
    // A signer without a certificate fails with a description.
    com::Result none = data.call("Sign", {create("CAPICOM.Signer"), true, 1});
    EXPECT_FALSE(none.ok());
    EXPECT_FALSE(none.error.empty());
}

// Each case sets TZ and calls tzset so the C library rereads the zone. POSIX offsets are
// west-positive, so "IST-5:30" is 5:30 ahead of UTC: 15:30 local is 10:00 UTC, a difference of 330
// minutes. "NST3:30" gives -210.
TEST_F(CapicomTest, LocalTimeToUtcFollowsTheSystemTimeZone) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    com::ObjectRef u = create("CAPICOM.Utilities");
    struct Case {
        const char* tz;
        int minutes;  // local minus UTC
    } cases[] = {{"IST-5:30", 330}, {"NST3:30", -210}, {"UTC0", 0}};
    platform::core::SystemTime local;
    local.year = 2026;
    local.month = 12;
    local.day = 13;
    local.hour = 15;
    local.minute = 30;
    for (const auto& c : cases) {
        ::setenv("TZ", c.tz, 1);
        ::tzset();
        com::Result r = u.call("LocalTimeToUTCTime", {com::Variant::date(local)});
        ASSERT_TRUE(r.ok()) << r.error;
        // OLE dates count days, so multiplying by 24 * 60 gives minutes, compared within 0.01
        // minute.
        const double diff = (com::ole_date(local) - *r.value.to_date()) * 24 * 60;
        EXPECT_NEAR(diff, c.minutes, 0.01) << c.tz;
    }
    // Puts TZ back as it was, unsetting it if it had been unset.
    if (old) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace certstore_tests
