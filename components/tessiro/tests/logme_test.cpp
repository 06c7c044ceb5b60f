/*
 * Tests logging.logme through its COM members, which are called with texts by reference so each
 * test checks both what was written and what the caller's variables became. Through logge, a name
 * without a backslash gets the default file and trailing line ends are stripped. A file that
 * cannot be opened leads to numbered retries, and a file past 5,242,880 bytes is rotated. Further
 * fixtures cover the debug key that gates logtofile and logtoevent, the product word read from
 * proxy.ini, and entries reaching the event log.
 */
#include "components/tessiro/tests/tessiro_test.h"
#include "platform/system/eventlog.h"

namespace {

using namespace tessiro_tests;

// Calls a two-text member by reference; gives the result and leaves the
// texts as the callee changed them.
bool call2(const com::ObjectRef& o, const char* member, std::string& a, std::string& b) {
    // Both texts go in as references so the callee's changes come back. The result is read through
    // to_bool, since logtoevent's true comes back as -1, and a value giving no bool counts as
    // false.
    com::Variant va(a), vb(b);
    com::Result r = o.call(member, {com::Variant::ref(va), com::Variant::ref(vb)});
    EXPECT_TRUE(r.ok()) << r.error;
    a = va.str();
    b = vb.str();
    return r.value.to_bool().value_or(false);
}

class LogmeTest : public TessiroTest {
protected:
    void SetUp() override {
        TessiroTest::SetUp();
        install();
        // Named logs live in this folder; without it every try of a C:\logs name would fail.
        files::CreateFolder("C:\\logs");
    }
};

TEST_F(LogmeTest, LoggeWithoutFolderWritesTheDefaultLog) {
    auto o = create();
    // None of these names holds a backslash, so each is replaced by the install folder's
    // Nuvexa.log, and the caller sees that name whatever the letter case given.
    for (std::string name : {"", "pdf.log", "NUVEXA.LOG"}) {
        SCOPED_TRACE(name);
        std::string text = "line of " + name;
        EXPECT_TRUE(call2(o, "logge", name, text));
        EXPECT_EQ(name, kInstall + "Nuvexa.log");
    }
    EXPECT_EQ(content(kInstall + "Nuvexa.log"), "line of \r\nline of pdf.log\r\nline of NUVEXA.LOG\r\n");
}

TEST_F(LogmeTest, TrailingLineEndsAreStrippedUpToSix) {
    auto o = create();
    std::string file = "C:\\logs\\pdf.log", two = "two\r\n\r\n", seven = "seven";
    for (int i = 0; i < 7; ++i) seven += "\r\n";
    EXPECT_TRUE(call2(o, "logge", file, two));
    EXPECT_EQ(two, "two");
    EXPECT_TRUE(call2(o, "logge", file, seven));
    // At most six pairs are stripped, so seven leave "seven\r\n", which is what the caller gets
    // back.
    EXPECT_EQ(seven, "seven\r\n");
    // The break left inside the text is written visibly, on the same line.
    EXPECT_EQ(content(file), "two\r\nseven\\r\\n\r\n");
    // Methods are reached by any letter case, through proto and log_warning alike.
    std::string p = "proto", w = "warning";
    EXPECT_TRUE(call2(o, "PROTO", file, p));
    EXPECT_TRUE(call2(o, "Log_Warning", file, w));
    EXPECT_EQ(content(file), "two\r\nseven\\r\\n\r\nproto\r\nwarning\r\n");
}

TEST_F(LogmeTest, EmptyTextWritesNothing) {
    auto o = create();
    std::string file = "C:\\logs\\pdf.log", empty, breaks = "\r\n\r\n";
    EXPECT_FALSE(call2(o, "logge", file, empty));
    // Both texts are empty once stripped, so logge returns false before opening anything and the
    // file is never created.
    EXPECT_FALSE(call2(o, "logge", file, breaks));
    EXPECT_FALSE(files::FileExists(file));
}

TEST_F(LogmeTest, FileHeldExclusivelyMovesTheLineToANumberedFile) {
    auto o = create();
    files::write_all_atomic("C:\\logs\\pdf.log", "held\r\n");
    files::File holder;
    // Share mode 0 makes the first append fail. The second try inserts 1 before the first dot of
    // the path, so pdf.log becomes pdf1.log.
    ASSERT_TRUE(holder.open("C:\\logs\\pdf.log", files::GENERIC_READ, 0, files::OPEN_EXISTING));
    std::string file = "C:\\logs\\pdf.log", text = "while held";
    EXPECT_TRUE(call2(o, "logge", file, text));
    EXPECT_EQ(file, "C:\\logs\\pdf1.log");
    EXPECT_EQ(content("C:\\logs\\pdf1.log"), "while held\r\n");
    EXPECT_EQ(content("C:\\logs\\pdf.log"), "held\r\n");
}

TEST_F(LogmeTest, KeptFileFollowsRotationDeletionAndHoldersOfOthers) {
    // Two objects, as two processes have, writing one log.
    auto mine = create(), other = create();
    const std::string file = "C:\\logs\\pdf.log";
    auto log = [&file](const com::ObjectRef& o, const std::string& line) {
        std::string f = file, t = line;
        const bool ok = call2(o, "logge", f, t);
        return ok ? f : "<failed>";
    };
    EXPECT_EQ(log(mine, "mine 1"), file);
    EXPECT_EQ(log(other, "other 1"), file);
    EXPECT_EQ(content(file), "mine 1\r\nother 1\r\n");

    // The other writer takes the file past the limit and rotates it: the
    // next line of this one starts the new file.
    ASSERT_TRUE(files::append_all(file, std::string(5242880, 'a')));
    // The other object's kept file is now past the limit, so after writing other 2 it renames the
    // file to .bak, and other 2 ends that copy.
    EXPECT_EQ(log(other, "other 2"), file);
    EXPECT_FALSE(files::FileExists(file));
    const std::string bak = content(file + ".bak");
    EXPECT_EQ(bak.substr(bak.size() - 9), "other 2\r\n");
    // This object still holds the file from mine 1, yet its next line starts the fresh file rather
    // than the renamed copy.
    EXPECT_EQ(log(mine, "mine 2"), file);
    EXPECT_EQ(content(file), "mine 2\r\n");
    EXPECT_EQ(log(other, "other 3"), file);
    EXPECT_EQ(content(file), "mine 2\r\nother 3\r\n");

    // Deleted, or replaced, between two lines.
    ASSERT_TRUE(files::DeleteFile(file));
    EXPECT_EQ(log(mine, "mine 3"), file);
    EXPECT_EQ(content(file), "mine 3\r\n");
    ASSERT_TRUE(files::write_all_atomic(file, "replaced\r\n"));
    EXPECT_EQ(log(mine, "mine 4"), file);
    EXPECT_EQ(content(file), "replaced\r\nmine 4\r\n");

    // Held with no sharing between two lines of a writer that keeps it open.
    {
        files::File holder;
        ASSERT_TRUE(holder.open(file, files::GENERIC_READ, 0, files::OPEN_EXISTING));
        // Even with the file kept open from earlier lines, the exclusive holder diverts this line
        // to pdf1.log. Once the holder closes, lines return to pdf.log.
        EXPECT_EQ(log(mine, "while held"), "C:\\logs\\pdf1.log");
    }
    EXPECT_EQ(log(mine, "released"), file);
    EXPECT_EQ(content(file), "replaced\r\nmine 4\r\nreleased\r\n");
    EXPECT_EQ(content("C:\\logs\\pdf1.log"), "while held\r\n");
}

TEST_F(LogmeTest, NumbersGoBeforeTheFirstDotOfThePath) {
    auto o = create();
    // The folder "my.logs" is missing: the tries name my1.logs, my12.logs, ...
    files::CreateFolder("C:\\my12.logs");
    std::string file = "C:\\my.logs\\pdf.log", text = "x";
    EXPECT_TRUE(call2(o, "logge", file, text));
    // Numbers accumulate at the first dot of the whole path: try 1 gives my1.logs and try 2 gives
    // my12.logs, which exists, so the line lands there.
    EXPECT_EQ(file, "C:\\my12.logs\\pdf.log");
    EXPECT_EQ(content("C:\\my12.logs\\pdf.log"), "x\r\n");

    // Without any such folder all ten tries fail; no dot means appended digits.
    std::string nowhere = "C:\\missing\\log", t = "y";
    EXPECT_FALSE(call2(o, "logge", nowhere, t));
    // Without a dot each try appends its number, 1 through 9 in turn, and the name is left as the
    // last try made it.
    EXPECT_EQ(nowhere, "C:\\missing\\log123456789");
}

TEST_F(LogmeTest, RotationAboveFiveMegabytesKeepsEveryLine) {
    auto o = create();
    const std::string file = "C:\\logs\\pdf.log";
    const std::string line = "last line";
    // Exactly 5,242,880 bytes after the write: the file stays.
    files::write_all_atomic(file, std::string(5242880 - line.size() - 2, 'a'));
    files::write_all_atomic(file + ".bak", "older copy");
    std::string f = file, t = line;
    EXPECT_TRUE(call2(o, "logge", f, t));
    EXPECT_EQ(files::FileSize(file), 5242880);
    EXPECT_EQ(content(file + ".bak"), "older copy");
    // One more byte: the file becomes the copy, and the next line starts anew.
    f = file, t = "";
    t = "b";
    EXPECT_TRUE(call2(o, "logge", f, t));
    EXPECT_FALSE(files::FileExists(file));
    // The 3 bytes of b and its line end take the file past the limit, so it is renamed to .bak,
    // replacing the older copy.
    EXPECT_EQ(files::FileSize(file + ".bak"), 5242880 + 3);
    std::string bak = content(file + ".bak");
    EXPECT_EQ(bak.substr(bak.size() - 14), "last line\r\nb\r\n");
    f = file, t = "fresh";
    EXPECT_TRUE(call2(o, "logge", f, t));
    EXPECT_EQ(content(file), "fresh\r\n");
}

TEST_F(LogmeTest, TimestampIsFourteenDigits) {
    auto o = create();
    com::Result r = o.call("timestamp");
    ASSERT_TRUE(r.ok());
    std::string ts = r.value.str();
    // The WMI value cut at '.' or '+' and the fallback's formatted clock both give year, month,
    // day, hour, minute and second: 4+2+2+2+2+2 = 14 digits.
    ASSERT_EQ(ts.size(), 14u);
    for (char c : ts) EXPECT_TRUE(c >= '0' && c <= '9');
    EXPECT_EQ(ts.substr(0, 4), std::to_string(platform::core::local_time().year));
}

TEST_F(LogmeTest, DebugKeyGatesOnlyFileAndEventEntries) {
    auto off = create();
    std::string file = "C:\\logs\\app.log", text = "entry";
    EXPECT_TRUE(call2(off, "logtofile", file, text));
    com::Variant v("event");
    com::Result r = off.call("logtoevent", {com::Variant::ref(v)});
    ASSERT_TRUE(r.ok());
    // With the debug key off, logtoevent reports false while logtofile still returns true, and
    // neither writes anything.
    EXPECT_EQ(r.value.to_int32(), 0);
    EXPECT_FALSE(files::FileExists(file));

    platform::registry::shell_reg_write("HKLM\\SOFTWARE\\Nuvexa\\debug", "1", "REG_DWORD");
    auto on = create();  // the key is read at creation
    text = "entry\r\n";
    EXPECT_TRUE(call2(on, "logtofile", file, text));
    EXPECT_EQ(text, "entry");
    std::string written = content(file);
    EXPECT_EQ(written.find("Information\t"), 0u);
    EXPECT_NE(written.find(": entry\r\n"), std::string::npos);
    std::string empty_name, t2 = "to default";
    // Unlike logge, logtofile replaces only an empty name with the default file.
    EXPECT_TRUE(call2(on, "logtofile", empty_name, t2));
    EXPECT_EQ(empty_name, kInstall + "Nuvexa.log");
}

class ProductWordTest : public TessiroTest {};

TEST_F(ProductWordTest, ProxyIniNamesTheWord) {
    // Blanks are removed and the word after the last '=' is taken with its line end dropped, which
    // gives Acme.
    files::write_all_atomic(kInstall + "proxy.ini", "[proxy]\r\nproduct =  Acme  \r\n");
    install();
    // The debug key path follows the word, so this key, not the Nuvexa one, switches the object
    // on.
    platform::registry::shell_reg_write("HKLM\\SOFTWARE\\Acme\\debug", "1", "REG_SZ");
    auto o = create();
    std::string file, text = "hello";
    EXPECT_TRUE(call2(o, "logge", file, text));
    EXPECT_EQ(file, kInstall + "Acme.log");
    // Its debug key switched the object on.
    std::string app, entry = "x";
    EXPECT_TRUE(call2(o, "logtofile", app, entry));
    EXPECT_NE(content(kInstall + "Acme.log").find("Information\t"), std::string::npos);
}

TEST_F(ProductWordTest, WordWithPathCharactersIsRefused) {
    // Dots and backslashes are not plain word characters, so the word falls back to Nuvexa and the
    // log stays in the install folder.
    files::write_all_atomic(kInstall + "proxy.ini", "product=..\\..\\Windows\\evil\n");
    install();
    auto o = create();
    std::string file, text = "hello";
    EXPECT_TRUE(call2(o, "logge", file, text));
    EXPECT_EQ(file, kInstall + "Nuvexa.log");
}

}  // namespace

namespace {

using namespace tessiro_tests;

class EventLogTest : public TessiroTest {
protected:
    void SetUp() override {
        TessiroTest::SetUp();
        install();
        platform::registry::shell_reg_write("HKLM\\SOFTWARE\\Nuvexa\\debug", "1", "REG_DWORD");
    }
};

TEST_F(EventLogTest, EntriesReachTheEventLog) {
    namespace sys = platform::system;
    auto o = create();
    com::Variant text("job done\r\n"), empty("");
    com::Result r = o.call("logtoevent", {com::Variant::ref(text)});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value.to_int32(), -1);
    EXPECT_EQ(text.str(), "job done");
    ASSERT_TRUE(o.call("logtoevent", {com::Variant::ref(empty)}).ok());
    ASSERT_TRUE(o.call("LogNTEvent", {"direct", int16_t{2}, int32_t{7}}).ok());

    auto entries = sys::read_event_log("Application");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].source, "tessiro");
    EXPECT_EQ(entries[0].event_type, 4);
    EXPECT_EQ(entries[0].event_id, 0u);
    ASSERT_EQ(entries[0].strings.size(), 1u);
    const std::string& s = entries[0].strings[0];
    // The string is 14 timestamp digits, the 2 characters of ": " and the 8 of "job done".
    ASSERT_EQ(s.size(), 14u + 2 + 8);
    EXPECT_EQ(s.substr(14), ": job done");
    EXPECT_EQ(entries[0].data, std::vector<uint8_t>(s.c_str(), s.c_str() + s.size() + 1));
    EXPECT_EQ(entries[1].strings, std::vector<std::string>{"Trying to log something empty"});
    // An empty text is reported as a fixed message with event id 1 in place of its own.
    EXPECT_EQ(entries[1].event_id, 1u);
    EXPECT_EQ(entries[2].event_type, 2);
    EXPECT_EQ(entries[2].event_id, 7u);
    EXPECT_EQ(entries[2].strings, std::vector<std::string>{"direct"});
}

}  // namespace
