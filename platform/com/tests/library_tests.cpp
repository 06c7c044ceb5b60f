// Registration and creation through real COM libraries: comtest_a.dll and
// comtest_b.dll, built from one source and both linking one static module.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/com/com.h"
#include "platform/com/tests/counter.h"
#include "platform/com/tests/probe.h"
#include "platform/core/core.h"
#include "platform/registry/registry.h"
#include "platform/testing/machine_test.h"

namespace com = platform::com;
namespace reg = platform::registry;
namespace fs = std::filesystem;
using com::Variant;

namespace {

// Class ids of the classes in comtest_a.dll and comtest_b.dll, and an interface id that both
// libraries register.
const std::string kClsidA = "{6E0B1C5A-0D3F-4E61-9C1A-00000000000A}";
const std::string kClsidB = "{6E0B1C5A-0D3F-4E61-9C1A-00000000000B}";
const std::string kIid = "{6E0B1C5A-0D3F-4E61-9C1A-1111111111AB}";

fs::path test_library(const std::string& which) {
    return platform::testing::build_dir() / "tests" / ("comtest_" + which + ".dll");
}

// Reads a value under Software\Classes in LocalMachine, the default value when name is empty. It
// returns "<missing>" so that an absent key differs from empty text.
std::string classes_value(const std::string& key, const std::string& name = "") {
    auto v = reg::get(reg::Hive::LocalMachine, "Software\\Classes\\" + key, name);
    return v ? v->text : "<missing>";
}

class ComLibraryTest : public platform::testing::MachineTest {
protected:
    // Both libraries are registered before every test, and a failed ASSERT stops that test before
    // its body runs.
    void SetUp() override {
        MachineTest::SetUp();
        std::string error;
        ASSERT_EQ(com::register_library(test_library("a").string(), &error), com::S_OK) << error;
        // b registers second, so for keys that both libraries write, b's values are the ones kept.
        ASSERT_EQ(com::register_library(test_library("b").string(), &error), com::S_OK) << error;
    }
};

TEST_F(ComLibraryTest, RegistrationWritesTheClassKeys) {
    EXPECT_EQ(classes_value("comtest.a\\CLSID"), kClsidA);
    EXPECT_EQ(classes_value("comtest.a"), "comtest probe");
    EXPECT_EQ(classes_value("CLSID\\" + kClsidA + "\\ProgID"), "comtest.a");
    // InprocServer32 holds the library path exactly as it was passed to register_library.
    EXPECT_EQ(classes_value("CLSID\\" + kClsidA + "\\InprocServer32"), test_library("a").string());
    EXPECT_EQ(classes_value("CLSID\\" + kClsidA + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(classes_value("Interface\\" + kIid), "comtest.b");  // both libraries name it; the last wins
    // HKCR shows them.
    EXPECT_EQ(com::clsid_from_progid("COMTEST.B"), kClsidB);
}

TEST_F(ComLibraryTest, CreatesByProgIdAndByClsid) {
    // h starts at -1 so that the check below proves create_object wrote S_OK into it.
    com::HRESULT h = -1;
    auto a = com::create_object("comtest.a", &h);
    ASSERT_TRUE(a) << com::error_text(h);
    EXPECT_EQ(h, com::S_OK);
    EXPECT_EQ(a.call("echo", {"hi"}).value.str(), "hi");
    EXPECT_TRUE(com::create_object("ComTest.A"));

    auto b = com::create_instance(kClsidB, "", &h);
    ASSERT_TRUE(b) << com::error_text(h);
    // A lowercase class id without braces is accepted, and the shared interface id can be
    // requested as well.
    EXPECT_TRUE(com::create_instance("6e0b1c5a-0d3f-4e61-9c1a-00000000000b", kIid, &h));
    EXPECT_TRUE(com::create_instance(kClsidB, com::IID_IDispatch, &h));
    // An interface the class does not offer gives no object and E_NOINTERFACE.
    EXPECT_FALSE(com::create_instance(kClsidB, "{00000000-1111-2222-3333-444444444444}", &h));
    EXPECT_EQ(h, com::E_NOINTERFACE);
}

TEST_F(ComLibraryTest, UnregisteredClassesFailCleanly) {
    com::HRESULT h = 0;
    EXPECT_FALSE(com::create_object("comtest.nothere", &h));
    EXPECT_EQ(h, com::CO_E_CLASSSTRING);
    // An empty ProgID also fails; its HRESULT is not checked here.
    EXPECT_FALSE(com::create_object("", &h));
    EXPECT_FALSE(com::create_instance("{00000000-1111-2222-3333-444444444444}", "", &h));
    EXPECT_EQ(h, com::REGDB_E_CLASSNOTREG);

    // Unregistering removes the keys, and creation fails again.
    ASSERT_EQ(com::unregister_library(test_library("a").string()), com::S_OK);
    EXPECT_EQ(classes_value("comtest.a\\CLSID"), "<missing>");
    EXPECT_EQ(reg::open_key(reg::Hive::LocalMachine, "Software\\Classes\\CLSID\\" + kClsidA),
              reg::ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(com::create_object("comtest.a", &h));
    EXPECT_EQ(h, com::CO_E_CLASSSTRING);
    EXPECT_TRUE(com::create_object("comtest.b"));
}

TEST_F(ComLibraryTest, ALibraryThatWillNotLoadFailsCreation) {
    // A registration left behind by a library that is gone, and one that
    // names a file which is no library.
    const std::string key = "Software\\Classes\\CLSID\\" + kClsidA + "\\InprocServer32";
    // a's InprocServer32 now names a file that does not exist.
    reg::put(reg::Hive::LocalMachine, key, "", reg::Value::sz("C:\\Program Files\\Nuvexa\\gone.dll"));
    com::HRESULT h = 0;
    EXPECT_FALSE(com::create_object("comtest.a", &h));
    EXPECT_EQ(h, com::HRESULT_MOD_NOT_FOUND);

    std::string not_a_library = "C:\\Program Files\\Nuvexa\\text.dll";
    // host() gives the real file behind the Windows-style path. Writing text there makes a file
    // that exists but cannot load as a library, and it fails with the same code.
    fs::create_directories(host("C:\\Program Files\\Nuvexa"));
    { std::ofstream(host(not_a_library)) << "not a library"; }
    reg::put(reg::Hive::LocalMachine, key, "", reg::Value::sz(not_a_library));
    EXPECT_FALSE(com::create_object("comtest.a", &h));
    EXPECT_EQ(h, com::HRESULT_MOD_NOT_FOUND);
    std::string error;
    // Registering a file that will not load fails with the same code and fills error.
    EXPECT_EQ(com::register_library(not_a_library, &error), com::HRESULT_MOD_NOT_FOUND);
    EXPECT_FALSE(error.empty());
}

TEST_F(ComLibraryTest, EachLibraryKeepsItsOwnModuleState) {
    auto a = com::create_object("comtest.a");
    auto a2 = com::create_object("comtest.a");
    auto b = com::create_object("comtest.b");
    ASSERT_TRUE(a && a2 && b);
    // a0 and b0 are read, not assumed, because other tests in this process may already have bumped
    // these counters.
    const int program_before = comtest::count();
    int a0 = *a.call("bump").value.to_int32();
    int b0 = *b.call("bump").value.to_int32();
    EXPECT_EQ(a.call("bump").value, Variant(a0 + 1));
    // a2 comes from the same library as a, so it continues a's counter: a0, then a0+1, then a0+2.
    // b counts on its own.
    EXPECT_EQ(a2.call("bump").value, Variant(a0 + 2));  // one copy per library
    EXPECT_EQ(b.call("bump").value, Variant(b0 + 1));
    // Bumps inside the libraries leave the program's copy unchanged.
    EXPECT_EQ(comtest::count(), program_before);
    // The program's own copy moves on its own.
    EXPECT_EQ(comtest::bump(), program_before + 1);
    EXPECT_EQ(b.call("bump").value, Variant(b0 + 2));
}

TEST_F(ComLibraryTest, LibrariesWorkOnTheProgramsMachineAndClock) {
    auto a = com::create_object("comtest.a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a.call("machine").value.str(), platform::core::machine_folder().string());
    // Moving the fake clock shows that the library reads the program's clock and not a clock of
    // its own.
    fake_clock.advance(12345);
    EXPECT_EQ(a.call("now").value.to_double(), static_cast<double>(fake_clock.now_unix_ms()));
    // A library creates objects of another library as a program does.
    auto r = a.call("make", {"comtest.b"});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.value.object().call("echo", {"nested"}).value.str(), "nested");
    // make throws com::Error carrying create_object's HRESULT, so the call reports
    // CO_E_CLASSSTRING.
    EXPECT_EQ(a.call("make", {"comtest.none"}).hr, com::CO_E_CLASSSTRING);
}

TEST_F(ComLibraryTest, CallsIntoALibraryKeepTheirContract) {
    auto b = com::create_object("comtest.b");
    ASSERT_TRUE(b);
    Variant x("one"), y(true);
    // The upper-case name and the by-reference arguments both work across the library boundary.
    // The bool moved into x still reads as -1.
    ASSERT_TRUE(b.call("SWAP", {Variant::ref(x), Variant::ref(y)}).ok());
    EXPECT_EQ(x, Variant(true));
    EXPECT_EQ(y.str(), "one");
    EXPECT_EQ(x.to_int32(), -1);
    auto r = b.call("fail");
    EXPECT_EQ(r.hr, com::DISP_E_EXCEPTION);
    EXPECT_EQ(r.error, "boom");
    EXPECT_EQ(b.call("missing").hr, com::DISP_E_UNKNOWNNAME);
}

TEST_F(ComLibraryTest, CanUnloadOnlyWithoutLiveObjects) {
    // RTLD_NOLOAD only returns a handle if the library is already loaded, and never loads it. The
    // dlclose below releases the reference this call took.
    void* lib = dlopen(test_library("a").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    auto can_unload = reinterpret_cast<int32_t (*)()>(dlsym(lib, "DllCanUnloadNow"));
    ASSERT_NE(can_unload, nullptr);
    {
        auto a = com::create_object("comtest.a");
        ASSERT_TRUE(a);
        // DllCanUnloadNow answers S_FALSE while an object from the library is alive, and S_OK once
        // the last one is released.
        EXPECT_EQ(can_unload(), com::S_FALSE);
    }
    EXPECT_EQ(can_unload(), com::S_OK);
    dlclose(lib);
}

TEST_F(ComLibraryTest, ALibraryInTheInstallFolderRegistersItsWindowsPath) {
    // install_directory() is a Windows-style path. host() gives the real location where the copy
    // is placed.
    const std::string installed = platform::core::install_directory() + "comtest_a.dll";
    fs::create_directories(host(platform::core::install_directory()));
    fs::copy_file(test_library("a"), host(installed));
    std::string error;
    ASSERT_EQ(com::register_library(installed, &error), com::S_OK) << error;
    // The key records the Windows path of the copy in the install folder, not its host path.
    EXPECT_EQ(classes_value("CLSID\\" + kClsidA + "\\InprocServer32"), "C:\\Program Files\\Nuvexa\\comtest_a.dll");
    auto a = com::create_object("comtest.a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a.call("echo", {1}).value, Variant(1));
}

TEST_F(ComLibraryTest, ProcessClassesNeedNoLibrary) {
    const std::string clsid = "{6E0B1C5A-0D3F-4E61-9C1A-0000000000CC}";
    // A process class is created from code in the program itself, so bump moves the program's own
    // counter. Revoking it makes the ProgID fail again.
    ASSERT_EQ(com::register_process_class(com::class_entry<comtest::Probe>("comtest.local", clsid)), com::S_OK);
    auto o = com::create_object("comtest.local");
    ASSERT_TRUE(o);
    int before = comtest::count();
    o.call("bump");
    EXPECT_EQ(comtest::count(), before + 1);  // the program's own module
    com::revoke_process_class(clsid);
    EXPECT_FALSE(com::create_object("comtest.local"));
}

}  // namespace
