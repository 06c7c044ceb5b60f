// Command lines and the command runner.
#include <fstream>

#include "platform/system/tests/system_test.h"

namespace sys = platform::system;
using systest::SystemTest;
namespace fs = std::filesystem;

namespace {

// One input line and the argument vector parse_command_line must return for it; an empty vector
// means the line holds no items at all.
struct ParseCase {
    const char* line;
    std::vector<std::string> argv;
};

// Each case pins one splitting rule: whitespace runs separate items, backslashes count only before
// a quote, a doubled quote inside quotes gives one quote, quoted and unquoted parts of one item
// join, and the program item takes no escapes, so its trailing backslash stays literal.
TEST(CommandLine, SplitsTheWindowsWay) {
    const ParseCase cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"  prog \t a   b  ", {"prog", "a", "b"}},
        {"\"C:\\Program Files\\Nuvexa\\merrowin.exe\" /service",
         {"C:\\Program Files\\Nuvexa\\merrowin.exe", "/service"}},
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p \"\"", {"p", ""}},
        {"p \"\" \"\"  x", {"p", "", "", "x"}},
        {"p a\\\\b", {"p", "a\\\\b"}},          // backslashes not before a quote are literal
        {"p a\\\"b", {"p", "a\"b"}},            // \" is a literal quote
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},      // \\\" gives \ and a quote
        {"p \"a\\\\\" b", {"p", "a\\", "b"}},    // \\" gives \ and ends the quotes
        {"p \"a\"\"b\" c", {"p", "a\"b", "c"}},  // "" inside quotes is a quote
        {"p a\"b c\"d", {"p", "ab cd"}},
        {"\"C:\\dir\\\" b", {"C:\\dir\\", "b"}},  // no escapes in the program item
        {"C:\\a\"b c\"\\p.exe x", {"C:\\ab c\\p.exe", "x"}},
        {"rundll32 printui.dll,PrintUIEntry /Xs /q /n \"Nuvexa Postscript Printer\" Datatype \"NT EMF\"",
         {"rundll32", "printui.dll,PrintUIEntry", "/Xs", "/q", "/n", "Nuvexa Postscript Printer", "Datatype",
          "NT EMF"}},
        {"", {}},
    };
    // All cases share one assertion, so the streamed line is what tells a maintainer which case
    // failed.
    for (const auto& c : cases) EXPECT_EQ(sys::parse_command_line(c.line), c.argv) << "line: " << c.line;
}

// quote_argument must produce text that parse_arguments reads back as exactly one item equal to
// the input.
TEST(CommandLine, QuotingRoundTrips) {
    // The samples cover what quoting must survive: the empty string (still one item), whitespace,
    // embedded quotes, and trailing backslashes that would otherwise escape a closing quote.
    const std::string samples[] = {"", "plain", "two words", "tab\there", "q\"uote", "trail\\", "trail space\\",
                                   "\\\\server\\share\\", "a\\\\\"b", "\"", "\\\""};
    for (const auto& s : samples) {
        EXPECT_EQ(sys::parse_arguments(sys::quote_argument(s)), std::vector<std::string>{s}) << s;
    }
    // A whole vector goes through build_command_line and back, with a program path containing a
    // space and an empty argument in the middle.
    std::vector<std::string> argv = {"C:\\Program Files\\x.exe", "a b", "", "c\\\"d"};
    EXPECT_EQ(sys::parse_command_line(sys::build_command_line(argv)), argv);
    // arguments_text drops the quoted program item and the run of spaces after it, keeping the
    // rest verbatim, here everything from /service on.
    EXPECT_EQ(sys::arguments_text("\"C:\\a b\\c.exe\"   /service x"), "/service x");
}

// Relies on the fixture's machine defining SystemRoot and windir as C:\Windows.
TEST_F(SystemTest, ExpandsTheMachinesVariables) {
    EXPECT_EQ(sys::expand_environment_strings("%SystemRoot%\\System32\\x.exe \"%1\""),
              "C:\\Windows\\System32\\x.exe \"%1\"");
    // Unknown names, an empty %% pair and a lone trailing % are all left as written, not removed.
    EXPECT_EQ(sys::expand_environment_strings("%windir%|%NoSuchVariable%|%%|100%"),
              "C:\\Windows|%NoSuchVariable%|%%|100%");
}

// With a RecordingRunner installed through ScopedRunner, shell_run and shell_execute become
// recorded requests, kept in call order with every parameter.
TEST_F(SystemTest, RecordingRunnerSeesExactlyWhatWasAsked) {
    sys::RecordingRunner rec;
    sys::ScopedRunner scope(rec);
    const std::string cmd = "rundll32 printui.dll,PrintUIEntry /q /k /n \"Nuvexa Postscript Printer\"";
    EXPECT_TRUE(sys::shell_run(cmd, sys::SW_SHOWMINIMIZED, false).ok());
    // shell_execute reports success as a value above 32.
    EXPECT_GT(sys::shell_execute("open", "C:\\x.pdf", "", "C:\\", sys::SW_SHOWNORMAL), 32);
    auto r = rec.requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].kind, sys::RunKind::Run);
    EXPECT_EQ(r[0].command_line, cmd);
    EXPECT_EQ(r[0].window_style, sys::SW_SHOWMINIMIZED);
    EXPECT_FALSE(r[0].wait);
    EXPECT_EQ(r[1].kind, sys::RunKind::ShellExecute);
    EXPECT_EQ(r[1].file, "C:\\x.pdf");
    EXPECT_EQ(r[1].directory, "C:\\");
}

// Handler keys match the command case-insensitively and ignore the .exe and .dll suffixes:
// printui.dll,PrintUIEntry catches RUNDLL32.EXE PRINTUI.DLL,PrintUIEntry, and shell32,... catches
// shell32.dll,...
TEST_F(SystemTest, RundllEntriesGoToTheirHandlers) {
    std::vector<sys::CommandInvocation> seen;
    sys::register_command_handler("printui.dll,PrintUIEntry", [&](const sys::CommandInvocation& inv) {
        seen.push_back(inv);
        return 0;
    });
    auto r = sys::shell_run("RUNDLL32.EXE PRINTUI.DLL,PrintUIEntry /Xs /q /n \"Nuvexa Postscript Printer\" status pause",
                            sys::SW_HIDE, true);
    EXPECT_TRUE(r.ok());
    ASSERT_EQ(seen.size(), 1u);
    // arguments_text keeps the quotes as typed, while arguments holds the split, unquoted items.
    EXPECT_EQ(seen[0].arguments_text, "/Xs /q /n \"Nuvexa Postscript Printer\" status pause");
    EXPECT_EQ(seen[0].arguments,
              (std::vector<std::string>{"/Xs", "/q", "/n", "Nuvexa Postscript Printer", "status", "pause"}));
    EXPECT_EQ(seen[0].window_style, sys::SW_HIDE);
    EXPECT_TRUE(seen[0].wait);

    // The add-printer wizard: nothing registered yet, then a handler.
    const std::string wizard = "rundll32.exe shell32.dll,SHHelpShortcuts_RunDLL AddPrinter";
    // With no handler for that entry, shell_run fails with ERROR_PROC_NOT_FOUND.
    EXPECT_EQ(sys::shell_run(wizard, sys::SW_SHOWMINIMIZED).error, sys::ERROR_PROC_NOT_FOUND);
    std::vector<std::string> wizard_args;
    sys::register_command_handler("shell32,SHHelpShortcuts_RunDLL", [&](const sys::CommandInvocation& inv) {
        wizard_args = inv.arguments;
        return 0;
    });
    EXPECT_TRUE(sys::shell_run(wizard, sys::SW_SHOWMINIMIZED).ok());
    EXPECT_EQ(wizard_args, std::vector<std::string>{"AddPrinter"});
    // Passing nullptr removes a handler; both lambdas capture this test's locals, so they must not
    // outlive it.
    sys::register_command_handler("printui.dll,PrintUIEntry", nullptr);
    sys::register_command_handler("shell32,SHHelpShortcuts_RunDLL", nullptr);
}

// Runs the install command that ensure_system_defaults records, with the INF path put in place of
// %1; the program handler for kInfInstallProgram must receive that path as its only argument.
TEST_F(SystemTest, InfInstallCommandReachesItsProgramHandler) {
    ASSERT_TRUE(sys::ensure_system_defaults());
    auto command = platform::registry::shell_reg_read("HKCR\\inffile\\shell\\install\\command\\");
    ASSERT_TRUE(command.has_value());
    std::string line = *command;
    const std::string inf = "C:\\Windows\\inf\\nuvexa.inf";
    // The recorded command must contain %1; only its first occurrence is replaced.
    line.replace(line.find("%1"), 2, inf);
    std::vector<std::string> args;
    sys::register_program_handler(sys::kInfInstallProgram, [&](const sys::CommandInvocation& inv) {
        args = inv.arguments;
        return 0;
    });
    EXPECT_TRUE(sys::shell_run(line, sys::SW_SHOWNORMAL, false).ok());
    EXPECT_EQ(args, std::vector<std::string>{inf});
    sys::register_program_handler(sys::kInfInstallProgram, nullptr);
}

// A missing program gives ERROR_FILE_NOT_FOUND and a document under a missing folder gives
// ERROR_PATH_NOT_FOUND; for a missing file, shell_execute answers the open verb with SE_ERR_FNF
// but the print verb with SE_ERR_NOASSOC.
TEST_F(SystemTest, MissingProgramsAndDocumentsAreReported) {
    EXPECT_EQ(sys::shell_run("\"C:\\Program Files\\Nuvexa\\nothere.exe\" /x").error, sys::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(sys::shell_run("\"C:\\nowhere\\a.pdf\"").error, sys::ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(sys::shell_execute("open", "C:\\missing.pdf"), sys::SE_ERR_FNF);
    EXPECT_EQ(sys::shell_execute("print", "C:\\missing.pdf"), sys::SE_ERR_NOASSOC);
    // Shell syntax is no command: nothing runs.
    EXPECT_FALSE(sys::shell_run("cmd /c echo x > C:\\out.txt", sys::SW_HIDE, true).ok());
    // host maps the machine path to the host file system, where a shell redirection would have
    // created the file.
    EXPECT_FALSE(fs::exists(host("C:\\out.txt")));
}

// A document opens by starting the machine's document_opener with the document's host path as one
// argument vector item, so the spaces, semicolon and $( ) in the name reach the opener unchanged.
TEST_F(SystemTest, DocumentsOpenWithTheAssociatedProgramAsAnArgumentVector) {
    install("nuvexa_test_child", "opener");
    platform::core::set_machine_setting("document_opener", host(platform::core::install_directory() + "opener").string());
    const std::string doc = "C:\\docs\\a b; $(touch x).pdf";
    fs::create_directories(host("C:\\docs"));
    std::ofstream(host(doc)) << "%PDF";

    auto r = sys::shell_run("\"" + doc + "\"", sys::SW_SHOWNORMAL, true);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(child_record(), std::vector<std::string>{host(doc).string()});

    // A URL with & and quotes also arrives as one item; shell_execute does not wait, so the old
    // record is removed first and the test polls until a new one appears.
    const std::string url = "https://example.invalid/x?a=1&b='2'";
    fs::remove(machine_folder() / "child-record.txt");
    EXPECT_GT(sys::shell_execute("open", url), 32);
    ASSERT_TRUE(systest::eventually([&] { return child_recorded(); }));
    EXPECT_EQ(child_record(), std::vector<std::string>{url});
}

}  // namespace
