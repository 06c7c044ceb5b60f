/*
 * Tests the user list kept in an INI file. register_user trims and lower-cases the caller's name
 * in place, then stores it under [user] with a directory mail address or "default". find_user and
 * get_user_mail answer from a list loaded into the process, and that list persists between calls,
 * so reset_state_for_tests stands in for a fresh process. UserListTest points the path setting at
 * a folder so the list lives in user.ini there, and DirectoryLookupTest adds an LDAP test server
 * for address lookups. Further tests cover path selection, plain INI writes that cannot add lines
 * or keys, and concurrent registration from two processes.
 */
#include "shared/common/myuser.h"

#include <sys/wait.h>
#include <unistd.h>

#include "platform/files/files.h"
#include "platform/directory/tests/slapd_server.h"
#include "shared/common/fileapi.h"
#include "shared/common/tests/common_test.h"

namespace {

namespace files = platform::files;
using common_tests::CommonTest;

// The list file expected when the path setting names a folder: user.ini is appended to the folder
// path, as the checks below and the ".INI" case show.
const std::string kIni = "C:\\Program Files\\Nuvexa\\user.ini";

class UserListTest : public CommonTest {
protected:
    // Every test starts with the path setting naming a folder with a trailing backslash, so
    // user_ini_path resolves to kIni unless a test writes another path.
    void SetUp() override {
        CommonTest::SetUp();
        regi::reg_write_string("HKLM\\SOFTWARE\\Nuvexa\\pdf\\path", "C:\\Program Files\\Nuvexa\\");
    }
    // "<missing>" stands for a file that read_all could not return, which lets tests assert that a
    // call created no file at all.
    static std::string text(const std::string& path = kIni) {
        auto b = files::read_all(path);
        return b ? std::string(b->begin(), b->end()) : "<missing>";
    }
    static std::string entry(const std::string& section, const std::string& key, const std::string& file = kIni) {
        return fileapi::ini_read(section, key, "<none>", file);
    }
};

// The name is changed in place by every entry point: register_user, find_user and get_user_mail
// each leave the trimmed, lower-cased form in their argument.
TEST_F(UserListTest, RegisterTrimsAndLowerCasesTheCallersName) {
    std::string user = "  Bob Smith ";
    myuser::register_user(user);
    EXPECT_EQ(user, "bob smith");
    EXPECT_EQ(myuser::user_ini_path(), kIni);
    EXPECT_EQ(entry("user", "bob smith"), "default");  // no directory
    // The raw text proves the entry is written as key=value with no spaces around the sign.
    EXPECT_NE(text().find("bob smith=default"), std::string::npos);
    std::string again = "BOB SMITH";
    // Index 0 because this is the first and only name in the loaded list.
    EXPECT_EQ(myuser::find_user(again), 0);
    EXPECT_EQ(again, "bob smith");
    std::string mail_user = " bob smith ";
    EXPECT_EQ(myuser::get_user_mail(mail_user), "default");
    EXPECT_EQ(mail_user, "bob smith");
    std::string nobody = "nobody", empty;
    // Unknown and empty names both give an empty address rather than "default".
    EXPECT_EQ(myuser::get_user_mail(nobody), "");
    EXPECT_EQ(myuser::get_user_mail(empty), "");
}

// Three scenarios contrast a name already in the loaded list, a name the process remembers after
// the file lost it, and a name that appears in the file only after loading.
TEST_F(UserListTest, KnownAddressWinsAndIsLowerCased) {
    files::write_all_atomic(kIni, "[user]\nalice=Alice@Example.ORG\nzoe=default\n");
    std::string alice = "Alice";
    EXPECT_EQ(myuser::register_user(alice), 1);  // loaded alice and zoe
    // Found at load time, the stored address keeps its original case because register_user does
    // not write the entry again.
    EXPECT_EQ(entry("user", "alice"), "Alice@Example.ORG");  // found in the list: not rewritten

    myuser::reset_state_for_tests();  // a new process, whose list does not hold the name yet
    files::write_all_atomic(kIni, "[user]\nzoe=default\nalice=Alice@Example.ORG\n");
    std::string z = "zoe";
    myuser::register_user(z);  // loads the list
    // The file now lacks alice, but the process still holds the list read when zoe was registered.
    files::write_all_atomic(kIni, "[user]\nzoe=default\n");
    std::string a = "alice";
    // Index 1 comes from the in-memory list, where alice followed zoe, not from the current file.
    EXPECT_EQ(myuser::find_user(a), 1);
    // Names known to the process are neither looked up nor written again.
    myuser::register_user(a);
    EXPECT_EQ(entry("user", "alice"), "<none>");

    myuser::reset_state_for_tests();
    files::write_all_atomic(kIni, "[user]\nzoe=default\n");
    std::string zoe = "zoe";
    myuser::register_user(zoe);
    // The address appears in the file only after the list was loaded, so registering the name
    // finds it there and writes it back lower-cased.
    files::write_all_atomic(kIni, "[user]\nzoe=default\nalice=Alice@Example.ORG\n");
    std::string alice2 = "ALICE";
    EXPECT_EQ(myuser::register_user(alice2), 1);
    EXPECT_EQ(entry("user", "alice"), "alice@example.org");
}

// Loading trims and case-folds keys: " Ann " becomes index 0 and "BEN" index 1. Keys from other
// sections such as [email] never join the list.
TEST_F(UserListTest, LoadAndFindFollowTheFile) {
    std::string none = "x";
    EXPECT_EQ(myuser::find_user(none), -1);
    files::write_all_atomic(kIni, "[user]\n Ann = a@x\nBEN=default\nnoequals\n[email]\na@x=ann\n");
    myuser::load_user_list();
    std::string ann = "ann", ben = "Ben", no = "noequals", email = "a@x";
    EXPECT_EQ(myuser::find_user(ann), 0);
    EXPECT_EQ(myuser::find_user(ben), 1);
    EXPECT_EQ(myuser::find_user(email), -1);
    auto lines = myuser::ini_section_lines("user", kIni);
    ASSERT_FALSE(lines.empty());
    // ini_section_lines ends with the empty text that follows the last line break.
    EXPECT_EQ(lines.back(), "");
    // An absent section reads as empty text and splits into no lines.
    EXPECT_EQ(myuser::ini_read_section("nothing", kIni), "");
    EXPECT_TRUE(myuser::ini_section_lines("nothing", kIni).empty());
    (void)no;
}

// A path that ends in ".ini" is taken as the list file itself, with no user.ini appended.
TEST_F(UserListTest, PathNamingAnIniFileIsTheUserList) {
    regi::reg_write_string("HKLM\\SOFTWARE\\Nuvexa\\pdf\\path", "C:\\lists\\owners.ini");
    files::CreateFolder("C:\\lists");
    std::string u = "max";
    myuser::register_user(u);
    EXPECT_EQ(myuser::user_ini_path(), "C:\\lists\\owners.ini");
    EXPECT_EQ(entry("user", "max", "C:\\lists\\owners.ini"), "default");

    // Letter case counts: ".INI" names a folder.
    myuser::reset_state_for_tests();
    regi::reg_write_string("HKLM\\SOFTWARE\\Nuvexa\\pdf\\path", "C:\\lists\\A.INI");
    // locate_user_ini recomputes the path without registering anyone, so the check sees only path
    // selection.
    myuser::locate_user_ini();
    EXPECT_EQ(myuser::user_ini_path(), "C:\\lists\\A.INI\\user.ini");
}

// ini_write_plain trims and cleans its arguments in place. CR and LF are removed from all three,
// and the key also loses brackets and "=", so " eve\r\n[x]=y " becomes "evexy".
TEST_F(UserListTest, PlainWritesCannotAddLinesOrKeys) {
    std::string s = " user ", k = " eve\r\n[x]=y ", v = " Eve@Mail\r\nmallory=evil ", f = kIni;
    myuser::ini_write_plain(s, k, v, f);
    EXPECT_EQ(s, "user");
    EXPECT_EQ(k, "evexy");
    // The value keeps "=" but loses the line break, so "mallory" stays inside the value instead of
    // becoming its own key.
    EXPECT_EQ(v, "Eve@Mailmallory=evil");
    EXPECT_EQ(entry("user", "evexy"), "Eve@Mailmallory=evil");
    EXPECT_EQ(entry("user", "mallory"), "<none>");
    EXPECT_EQ(entry("x", "y"), "<none>");
    // Two items: the single stored line plus the trailing empty text.
    EXPECT_EQ(myuser::ini_section_lines("user", kIni).size(), 2u);

    myuser::ini_write_plain("user", "a", "1", kIni);
    // An empty value removes the key instead of storing an empty string.
    myuser::ini_write_plain("user", "a", "", kIni);
    EXPECT_EQ(entry("user", "a"), "<none>");
    // A key that is empty as passed leaves ini_read_section reporting nothing for the section.
    myuser::ini_write_plain("user", "", "x", kIni);
    EXPECT_EQ(myuser::ini_read_section("user", kIni), "");
}

// The owner names include a single NUL character. Each reduces to an empty key, and neither
// register_user nor remember_user_email may disturb the existing entry.
TEST_F(UserListTest, OwnerNamedOnlyWithRemovedCharactersKeepsTheList) {
    std::string ann = "ann";
    myuser::register_user(ann);
    // Such a key is empty once cleaned; writing nothing beats deleting the section.
    for (std::string owner : {std::string("="), std::string("[]"), std::string(" [=] "), std::string("\0", 1)}) {
        SCOPED_TRACE(owner);
        myuser::register_user(owner);
        std::string mail = "x@example.org";
        myuser::remember_user_email(owner, mail);
        EXPECT_EQ(entry("user", "ann"), "default");
    }
    myuser::ini_write_plain("user", "\r\n", "v", kIni);
    EXPECT_EQ(entry("user", "ann"), "default");
}

// remember_user_email rejects text that is not an address before writing anything. A valid pair is
// trimmed and lower-cased in place and stored both ways: name to mail under [user], mail to name
// under [email].
TEST_F(UserListTest, RememberUserEmailWritesBothSectionsOnce) {
    std::string user = " Carl ", bad = "not-an-address";
    myuser::remember_user_email(user, bad);
    EXPECT_EQ(text(), "<missing>");

    std::string mail = " Carl@Example.org ";
    myuser::remember_user_email(user, mail);
    EXPECT_EQ(user, "carl");
    EXPECT_EQ(mail, "carl@example.org");
    EXPECT_EQ(entry("user", "carl"), "carl@example.org");
    EXPECT_EQ(entry("email", "carl@example.org"), "carl");

    files::DeleteFile(kIni);
    std::string u2 = "carl", m2 = "carl@example.org";
    // The process remembers the pair, so even with the file deleted nothing is rewritten.
    myuser::remember_user_email(u2, m2);  // the same pair again writes nothing
    EXPECT_EQ(text(), "<missing>");
}

// Each helper registers 40 names with its own prefix at the same time as the other. A lost update
// between their read and write would drop names from the count below.
TEST_F(UserListTest, TwoProcessesRegisteringAtOnceLoseNoEntry) {
    auto helper = platform::testing::build_dir() / "tests" / "user_list_helper";
    auto spawn = [&](const char* prefix) {
        pid_t pid = ::fork();
        // If exec fails the child leaves with 127 at once instead of running the parent's test
        // code, and the exit check below then fails.
        if (pid == 0) {
            ::execl(helper.c_str(), "user_list_helper", prefix, "40", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    };
    pid_t a = spawn("first"), b = spawn("second");
    for (pid_t p : {a, b}) {
        int status = 0;
        ::waitpid(p, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto lines = myuser::ini_section_lines("user", kIni);
    EXPECT_EQ(lines.size(), 81u);  // 80 names and the empty text after the last
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(entry("user", "first" + std::to_string(i)), "default");
        EXPECT_EQ(entry("user", "second" + std::to_string(i)), "default");
    }
}

// ------------------------------------------------------------ the directory

// The server lists the objects of a container by the length of their
// names, then by the names: "cn=No Mail" comes before "cn=Zed Last In Order".
const char* kDirectory =
    "dn: cn=Computers,dc=nuvexa,dc=test\nobjectClass: container\ncn: Computers\n\n"
    "dn: cn=Users,dc=nuvexa,dc=test\nobjectClass: container\ncn: Users\n\n"
    "dn: cn=Jane Doe,cn=Users,dc=nuvexa,dc=test\nobjectClass: user\ncn: Jane Doe\nsAMAccountName: JDoe\n"
    "proxyAddresses: X400:c=US;p=Org;s=Doe\nproxyAddresses: SMTP:Jane.Doe@Nuvexa.test\n"
    "proxyAddresses: smtp:JDoe@Nuvexa.test\n\n"
    "dn: ou=Sales,dc=nuvexa,dc=test\nobjectClass: organizationalUnit\nou: Sales\n\n"
    "dn: cn=Max Muster,ou=Sales,dc=nuvexa,dc=test\nobjectClass: user\ncn: Max Muster\n"
    "sAMAccountName: mmuster\nproxyAddresses:  X400:C=DE;P=Org;S=Muster \nproxyAddresses: SMTP:Max.M@Nuvexa.test\n\n"
    "dn: ou=Lab,dc=nuvexa,dc=test\nobjectClass: organizationalUnit\nou: Lab\n\n"
    "dn: cn=No Mail,ou=Lab,dc=nuvexa,dc=test\nobjectClass: user\ncn: No Mail\nsAMAccountName: nomail\n\n"
    "dn: cn=Zed Last In Order,ou=Lab,dc=nuvexa,dc=test\nobjectClass: user\ncn: Zed Last In Order\nsAMAccountName: zed\n"
    "proxyAddresses: SMTP:zed@nuvexa.test\n\n";

// One server serves the whole suite: it is created before the first test and deleted after the
// last. Each SetUp asserts it started and points directory_uri at it.
class DirectoryLookupTest : public UserListTest {
protected:
    static void SetUpTestSuite() { server_ = new platform::directory::testing::SlapdServer(kDirectory); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        UserListTest::SetUp();
        ASSERT_TRUE(server_->ok()) << "slapd did not start";
        platform::core::set_machine_setting("directory_uri", server_->uri());
    }
    static platform::directory::testing::SlapdServer* server_;
};
platform::directory::testing::SlapdServer* DirectoryLookupTest::server_ = nullptr;

TEST_F(DirectoryLookupTest, AddressesOfTheAccount) {
    struct Case {
        const char* user;
        const char* mail;
    };
    const Case cases[] = {
        // The mail address that holds the user name, without its prefix.
        {"jdoe", "jdoe@nuvexa.test"},
        // No address holds the name: the first entry, prefix and all.
        {"mmuster", "x400:c=de;p=org;s=muster"},
        // An account without proxy addresses cannot be read: the error ends
        // the search with "default" at the next object of its container.
        {"nomail", "default"},
        {"zed", "zed@nuvexa.test"},
        // Not in the directory.
        {"ghost", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        // Each case starts from a clean process state, so the cached last finding cannot answer
        // for the previous name.
        myuser::reset_state_for_tests();
        EXPECT_EQ(myuser::lookup_mail_in_directory(c.user), c.mail);
    }
}

TEST_F(DirectoryLookupTest, RegisterStoresTheDirectoryAddress) {
    std::string jane = "JDoe", ghost = "Ghost";
    myuser::register_user(jane);
    myuser::register_user(ghost);
    EXPECT_EQ(entry("user", "jdoe"), "jdoe@nuvexa.test");
    // A name the directory lacks is still registered, with "default" as its address.
    EXPECT_EQ(entry("user", "ghost"), "default");
}

TEST_F(DirectoryLookupTest, LastFindingIsCached) {
    EXPECT_EQ(myuser::lookup_mail_in_directory("jdoe"), "jdoe@nuvexa.test");
    // Port 1 leaves no reachable directory, so any answer for the same name must come from the
    // cache.
    platform::core::set_machine_setting("directory_uri", "ldap://127.0.0.1:1/");
    EXPECT_EQ(myuser::lookup_mail_in_directory("jdoe"), "jdoe@nuvexa.test");
    // A different name misses the cache, and with no directory the result is empty.
    EXPECT_EQ(myuser::lookup_mail_in_directory("mmuster"), "");  // no directory now
}

}  // namespace
