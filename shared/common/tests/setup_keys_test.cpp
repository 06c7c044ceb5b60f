// The setup step that makes the installation's cipher keys.
#include <cstdlib>
#include <string>

#include "platform/registry/registry.h"
#include "shared/common/crypto.h"
#include "shared/common/tests/common_test.h"

namespace {

using common_tests::CommonTest;

// Each test runs the built setup command as a separate process and reads back what it left in the
// machine hive.
class SetupKeysTest : public CommonTest {
protected:
    static bool run_setup() {
        // The binary's path is quoted and all output is discarded; only a zero exit status counts
        // as success.
        std::string cmd = "\"" + platform::testing::built_binary("winhost").string() + "\" setup >/dev/null 2>&1";
        return std::system(cmd.c_str()) == 0;
    }
    static std::string key(std::string_view name) {
        platform::registry::close_all();
        auto v = platform::registry::get(platform::registry::Hive::LocalMachine, "SOFTWARE\\Nuvexa\\pdf", name);
        // An absent value reads as empty text, which then fails the length checks.
        return v ? v->text : "";
    }
};

TEST_F(SetupKeysTest, KeysAreMadeOnceAndKeptOnASecondRun) {
    ASSERT_TRUE(run_setup());
    // The first run must leave a 15-letter SMTP key and a 7-letter document key, all lowercase,
    // and the crypto accessors must return the same text.
    const std::string smtp = key(crypto::kSmtpKeyValue), document = key(crypto::kDocumentKeyValue);
    EXPECT_EQ(smtp.size(), 15u);
    EXPECT_EQ(document.size(), 7u);
    for (char c : smtp + document) EXPECT_TRUE(c >= 'a' && c <= 'z');
    EXPECT_EQ(crypto::smtp_key(), smtp);
    EXPECT_EQ(crypto::document_key(), document);

    ASSERT_TRUE(run_setup());
    EXPECT_EQ(key(crypto::kSmtpKeyValue), smtp);
    EXPECT_EQ(key(crypto::kDocumentKeyValue), document);

    // Another installation gets keys of its own.
    platform::registry::delete_value(platform::registry::Hive::LocalMachine, "SOFTWARE\\Nuvexa\\pdf",
                                     crypto::kSmtpKeyValue);
    // With only the SMTP value deleted, the next run makes a new SMTP key and keeps the document
    // key.
    ASSERT_TRUE(run_setup());
    EXPECT_NE(key(crypto::kSmtpKeyValue), smtp);
    EXPECT_EQ(key(crypto::kDocumentKeyValue), document);
}

}  // namespace
