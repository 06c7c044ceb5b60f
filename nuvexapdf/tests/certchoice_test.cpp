// What the certificate window lists, shows and stores, apart from the window.
#include "nuvexapdf/certchoice.h"
#include "nuvexapdf/tests/sign_test.h"

namespace nuvexapdf_tests {
namespace {

namespace com = platform::com;

using CertChoiceTest = SignTest;

// Three certificates go into the store: one with an RSA key, one whose third argument gives the
// DSA key checked below, and one added without any key. The rows come back in the order they were
// added.
TEST_F(CertChoiceTest, RowsAndKeyFieldsOfTheStore) {
    const std::string rsa = add_certificate("Quentin", "q@example.org");
    add_certificate("Rupert", "", true);
    // A certificate alone, without its key.
    cs::Created other = cs::create_certificate({"Sybil", "", false, 30});
    ASSERT_TRUE(cs::add_to_store("My", *cs::load_certificate(other.certificate->der(), "")));

    com::ObjectRef store = certchoice::open_store();
    ASSERT_TRUE(store);
    const auto rows = certchoice::read_rows(store);
    // The certificate without a key is still listed as a row.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].issuer, "Quentin Test CA");
    EXPECT_EQ(rows[0].subject, "Quentin");
    // Ten characters: the date only, with no time.
    EXPECT_EQ(rows[0].valid_from.size(), 10u);  // a date without its time
    EXPECT_EQ(rows[2].subject, "Sybil");

    // key_fields gives an optional. It holds the key container's fields only when the certificate
    // has a key; the container name starts with a brace.
    const auto q = certchoice::key_fields(rows[0].certificate);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->unique_container, rsa);
    EXPECT_EQ(q->provider_type, "RSA_FULL");
    EXPECT_EQ(q->accessible, "True");
    EXPECT_EQ(q->hardware_device, "False");
    EXPECT_EQ(q->container.front(), '{');
    EXPECT_EQ(certchoice::key_fields(rows[1].certificate)->provider_type, "DSS");
    // For the certificate without a key there are no key fields.
    EXPECT_FALSE(certchoice::key_fields(rows[2].certificate));

    struct Case {
        int32_t type;
        const char* text;
    } cases[] = {{1, "RSA_FULL"}, {2, "RSA_SIG"}, {3, "DSS"}, {4, "FORTEZZA"}, {24, "UNKNOWN"}, {0, "UNKNOWN"}};
    for (const auto& c : cases) EXPECT_EQ(certchoice::provider_type_text(c.type), c.text);
}

TEST_F(CertChoiceTest, ChooseAndDisableWriteBothRoots) {
    // An empty name leaves both values empty under the user root.
    certchoice::choose("");
    EXPECT_EQ(regi::reg_read(kUser + "UniqueContainerName"), "");
    EXPECT_EQ(regi::reg_read(kUser + "sign"), "");

    // A name is kept in bo::kept_container and written, with sign "1", under both the user and the
    // machine roots.
    certchoice::choose("abc123");
    EXPECT_EQ(bo::kept_container, "abc123");
    for (const std::string& root : {kUser, kMachine}) {
        EXPECT_EQ(regi::reg_read(root + "UniqueContainerName"), "abc123") << root;
        EXPECT_EQ(regi::reg_read(root + "sign"), "1") << root;
    }
    // disable empties the kept name and writes an empty name and sign "0" under both roots.
    certchoice::disable();
    EXPECT_EQ(bo::kept_container, "");
    for (const std::string& root : {kUser, kMachine}) {
        EXPECT_EQ(regi::reg_read(root + "UniqueContainerName"), "") << root;
        EXPECT_EQ(regi::reg_read(root + "sign"), "0") << root;
    }
}

TEST_F(CertChoiceTest, MissingCertificateLibraryOpensNoStore) {
    // Without the first class of the certificate library, open_store fails with an error text, and
    // read_rows on a null store gives no rows.
    ASSERT_EQ(com::unregister_class(platform::certstore::capicom_class_entries()[0]), com::S_OK);
    std::string error;
    EXPECT_FALSE(certchoice::open_store(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(certchoice::read_rows(nullptr).empty());
}

}  // namespace
}  // namespace nuvexapdf_tests
