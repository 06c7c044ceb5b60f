/*
 * Runs get_object and Object against a real slapd that the suite starts once, whose cap of two
 * entries per unpaged search makes the paging visible. SetUp points directory_uri at that server
 * for each test. Single tests then change the machine settings to cover no server, an unreachable
 * one, missing objects and the bind password file. One test walks from the root DSE down to an
 * account's attributes.
 */
#include "platform/directory/directory.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "platform/core/core.h"
#include "platform/directory/tests/slapd_server.h"
#include "platform/testing/machine_test.h"

namespace dir = platform::directory;
using platform::core::set_machine_setting;

namespace {

// The Users container holds three users, more than the server's cap of two, and the user under
// Sales holds two proxyAddresses values in a fixed order.
const char* kEntries =
    "dn: cn=Users,dc=nuvexa,dc=test\nobjectClass: container\ncn: Users\n\n"
    "dn: cn=A,cn=Users,dc=nuvexa,dc=test\nobjectClass: user\ncn: A\n\n"
    "dn: cn=B,cn=Users,dc=nuvexa,dc=test\nobjectClass: user\ncn: B\n\n"
    "dn: cn=C,cn=Users,dc=nuvexa,dc=test\nobjectClass: user\ncn: C\n\n"
    "dn: ou=Sales,dc=nuvexa,dc=test\nobjectClass: organizationalUnit\nou: Sales\n\n"
    "dn: cn=Jane Doe,ou=Sales,dc=nuvexa,dc=test\nobjectClass: user\ncn: Jane Doe\n"
    "sAMAccountName: JDoe\nproxyAddresses: X400:c=US;p=Org\nproxyAddresses: SMTP:jdoe@nuvexa.test\n\n";

class DirectoryTest : public platform::testing::MachineTest {
protected:
    // Started once for the whole suite and deleted in TearDownTestSuite.
    static void SetUpTestSuite() { server_ = new dir::testing::SlapdServer(kEntries); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        MachineTest::SetUp();
        // Stops this test when slapd failed to start, instead of reporting directory failures.
        ASSERT_TRUE(server_->ok()) << "slapd did not start";
        set_machine_setting("directory_uri", server_->uri());
    }
    // A password file with the given mode; returns its path.
    std::string password_file(const std::string& password, mode_t mode) {
        auto p = machine_folder() / "bind.pw";
        std::ofstream(p) << password << "\n";
        ::chmod(p.c_str(), mode);
        return p.string();
    }
    static dir::testing::SlapdServer* server_;
};
dir::testing::SlapdServer* DirectoryTest::server_ = nullptr;

TEST_F(DirectoryTest, NoServerConfiguredMeansNoDirectory) {
    set_machine_setting("directory_uri", "");
    dir::Object root;
    std::string error;
    EXPECT_FALSE(dir::configured());
    EXPECT_FALSE(dir::get_object("LDAP://RootDSE", root, &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(DirectoryTest, UnreachableServerFails) {
    // Nothing listens on loopback port 1, so the connection is refused.
    set_machine_setting("directory_uri", "ldap://127.0.0.1:1/");
    dir::Object root;
    EXPECT_FALSE(dir::get_object("LDAP://RootDSE", root));
}

TEST_F(DirectoryTest, WalksFromRootToAccounts) {
    dir::Object root;
    ASSERT_TRUE(dir::get_object("LDAP://RootDSE", root));
    std::string context;
    // Answered either by the server's own value or by get's fallback to the first namingContexts
    // value.
    ASSERT_TRUE(root.get("defaultNamingContext", context));
    EXPECT_EQ(context, "dc=nuvexa,dc=test");

    dir::Object domain;
    ASSERT_TRUE(dir::get_object("LDAP://" + context, domain));
    EXPECT_EQ(domain.Class(), "domainDNS");
    std::vector<dir::Object> top;
    ASSERT_TRUE(domain.children(top));
    // The Users container and the Sales unit.
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].Class(), "container");
    EXPECT_EQ(top[1].Class(), "organizationalUnit");

    std::vector<dir::Object> sales;
    ASSERT_TRUE(top[1].children(sales));
    ASSERT_EQ(sales.size(), 1u);
    const auto& jane = sales[0];
    EXPECT_EQ(jane.Class(), "user");
    EXPECT_EQ(jane.path(), "LDAP://cn=Jane Doe,ou=Sales,dc=nuvexa,dc=test");
    std::string account;
    // The lowercase name checks that lookup ignores case.
    EXPECT_TRUE(jane.get("samaccountname", account));
    EXPECT_EQ(account, "JDoe");
    std::vector<std::string> proxies;
    ASSERT_TRUE(jane.get("proxyAddresses", proxies));
    EXPECT_EQ(proxies, (std::vector<std::string>{"X400:c=US;p=Org", "SMTP:jdoe@nuvexa.test"}));
    // A value the object lacks cannot be read.
    EXPECT_FALSE(top[0].get("proxyAddresses", proxies));
    std::vector<dir::Object> none;
    // A leaf enumerates successfully to an empty list.
    EXPECT_TRUE(jane.children(none));
    EXPECT_TRUE(none.empty());
}

TEST_F(DirectoryTest, ContainerLargerThanTheServersLimitIsReadWhole) {
    dir::Object users;
    ASSERT_TRUE(dir::get_object("LDAP://cn=Users,dc=nuvexa,dc=test", users));
    std::vector<dir::Object> children;
    // Three children against a cap of two: only the paged search returns them all.
    ASSERT_TRUE(users.children(children));
    std::vector<std::string> names;
    for (const auto& c : children) names.push_back(c.dn());
    // Sorted because the server's order is not part of what is tested.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"cn=A,cn=Users,dc=nuvexa,dc=test", "cn=B,cn=Users,dc=nuvexa,dc=test",
                                               "cn=C,cn=Users,dc=nuvexa,dc=test"}));
}

TEST_F(DirectoryTest, MissingObjectFails) {
    dir::Object o;
    EXPECT_FALSE(dir::get_object("LDAP://cn=Nobody,dc=nuvexa,dc=test", o));
    EXPECT_FALSE(dir::get_object("LDAP://", o));
    EXPECT_FALSE(dir::get_object("GC://RootDSE", o));
}

TEST_F(DirectoryTest, BindsWithPasswordFromOwnerOnlyFile) {
    // kAdminDn is the server's rootdn, whose password the fixture generated.
    set_machine_setting("directory_bind_dn", dir::testing::kAdminDn);
    dir::Object root;

    set_machine_setting("directory_bind_password_file", password_file(server_->admin_password(), 0600));
    EXPECT_TRUE(dir::get_object("LDAP://RootDSE", root));

    set_machine_setting("directory_bind_password_file", password_file("wrong", 0600));
    // A wrong password makes the bind, and so get_object, fail.
    EXPECT_FALSE(dir::get_object("LDAP://RootDSE", root));

    // A password file others can read is refused before anything is sent.
    std::string error;
    set_machine_setting("directory_bind_password_file", password_file(server_->admin_password(), 0644));
    EXPECT_FALSE(dir::get_object("LDAP://RootDSE", root, &error));
    // The reason names the permission rule.
    EXPECT_NE(error.find("owner only"), std::string::npos);
}

}  // namespace
