// Late-bound calls on a class used in-process (no library involved).
#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/com/tests/probe.h"

namespace com = platform::com;
using com::Variant;

namespace {

// Each test gets a fresh Probe, reached two ways: probe reads its fields directly to check
// results, while obj drives the same object through late-bound calls by member name.
class DispatchTest : public ::testing::Test {
protected:
    com::Ref<comtest::Probe> probe = com::make_object<comtest::Probe>();
    com::ObjectRef obj = probe;
};

TEST_F(DispatchTest, MemberNamesAreCaseInsensitive) {
    // Any spelling of the name resolves to the one echo entry in the member table.
    for (const char* name : {"echo", "ECHO", "Echo"}) {
        auto r = obj.call(name, {Variant("x")});
        ASSERT_TRUE(r.ok()) << name << ": " << r.error;
        EXPECT_EQ(r.value.str(), "x");
    }
    // The table spells these members "lasterror" and "Name", so this put and the get below also
    // match across case.
    ASSERT_TRUE(obj.put("LASTERROR", "bad").ok());
    EXPECT_EQ(probe->lasterror, "bad");
    EXPECT_EQ(obj.get("name").value.str(), "probe");
}

TEST_F(DispatchTest, ByReferenceArgumentsReachTheCaller) {
    Variant a("left"), b(2);
    // Variant::ref lets the a.set calls inside swap write into the caller's a and b.
    auto r = obj.call("swap", {Variant::ref(a), Variant::ref(b)});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(a, Variant(2));
    EXPECT_EQ(b, Variant("left"));
    // Passed by value, the caller's variable stays as it was.
    Variant c("keep");
    // swap still writes c's value into b through the reference, giving b "keep", but c itself is a
    // copy and is left unchanged.
    ASSERT_TRUE(obj.call("swap", {c, Variant::ref(b)}).ok());
    EXPECT_EQ(c.str(), "keep");
    EXPECT_EQ(b.str(), "keep");
}

TEST_F(DispatchTest, BooleansCrossAsMinusOne) {
    // swap returns true; a Bool that holds true reads as -1 through to_int32.
    auto r = obj.call("swap", {Variant(), Variant()});
    EXPECT_EQ(r.value.type(), com::VarType::Bool);
    EXPECT_EQ(r.value.to_int32(), -1);
    // The text "True" converts to the bool field, and the integer 0 stores false.
    ASSERT_TRUE(obj.put("flag", Variant("True")).ok());
    EXPECT_TRUE(probe->flag);
    EXPECT_EQ(obj.get("flag").value.to_int32(), -1);
    ASSERT_TRUE(obj.put("flag", 0).ok());
    EXPECT_EQ(obj.get("flag").value, Variant(false));
}

TEST_F(DispatchTest, FailuresComeBackAsErrorResults) {
    // Each case pairs a member and its arguments with the HRESULT the call must report.
    struct Case {
        const char* member;
        std::vector<Variant> args;
        com::HRESULT hr;
    } cases[] = {
        {"nosuchmember", {}, com::DISP_E_UNKNOWNNAME},
        {"echo", {}, com::DISP_E_BADPARAMCOUNT},
        {"echo", {1, 2}, com::DISP_E_BADPARAMCOUNT},
        {"join", {1, 2, 3}, com::DISP_E_BADPARAMCOUNT},
        {"twice", {"abc"}, com::DISP_E_TYPEMISMATCH},
        {"fail", {}, com::DISP_E_EXCEPTION},
        {"refuse", {}, com::E_ACCESSDENIED},
    };
    // echo takes exactly one argument, so both zero and two arguments fail, and join allows one or
    // two. "abc" fails the integer conversion in twice. A plain exception from fail becomes
    // DISP_E_EXCEPTION, while the com::Error from refuse keeps its own code.
    for (auto& c : cases) {
        auto r = obj.call(c.member, c.args);
        EXPECT_EQ(r.hr, c.hr) << c.member;
        EXPECT_FALSE(r.ok());
        EXPECT_FALSE(r.error.empty());
    }
    // The error text is the thrown exception's message.
    EXPECT_EQ(obj.call("fail").error, "boom");
    EXPECT_EQ(obj.call("refuse").error, "not today");
    // Property kinds are checked too.
    EXPECT_EQ(obj.put("readonly_count", 1).hr, com::DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(obj.put("bump", 1).hr, com::DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(obj.put("count", "many").hr, com::DISP_E_TYPEMISMATCH);
    EXPECT_EQ(obj.put("small", 70000).hr, com::DISP_E_TYPEMISMATCH);
    EXPECT_EQ(obj.put("child", "text").hr, com::DISP_E_TYPEMISMATCH);
    // A null reference fails the call instead of crashing.
    EXPECT_EQ(com::ObjectRef().call("echo", {1}).hr, com::E_POINTER);
}

TEST_F(DispatchTest, OmittedOptionalArgumentsAreEmptyText) {
    // For the missing second argument, a.text(1) yields "", and an empty Variant converts to "" in
    // the same way.
    EXPECT_EQ(obj.call("join", {"a"}).value.str(), "a|");
    EXPECT_EQ(obj.call("join", {"a", Variant()}).value.str(), "a|");
    EXPECT_EQ(obj.call("join", {"a", 7}).value.str(), "a|7");
}

TEST_F(DispatchTest, FieldPropertiesConvertOnPut) {
    // Spaces around the digits are accepted. readonly_count reads the same count field.
    ASSERT_TRUE(obj.put("count", " 41 ").ok());
    EXPECT_EQ(probe->count, 41);
    EXPECT_EQ(obj.get("readonly_count").value, Variant(41));
    ASSERT_TRUE(obj.put("ratio", "0.25").ok());
    EXPECT_EQ(probe->ratio, 0.25);
    // A number put into a string field is stored as its text.
    ASSERT_TRUE(obj.put("lasterror", 12).ok());
    EXPECT_EQ(probe->lasterror, "12");
    ASSERT_TRUE(obj.put("anything", Variant::array({1, "x"})).ok());
    EXPECT_EQ(obj.get("anything").value.describe(), "(1, \"x\")");
    // Objects travel as references to the same object.
    ASSERT_TRUE(obj.put("child", Variant(obj)).ok());
    EXPECT_EQ(probe->child, obj);
    // Through child the probe holds a reference to itself, which would keep it alive after the
    // fixture ends.
    probe->child.reset();  // break the cycle
    // call() reads a property as a script's obj.member does.
    EXPECT_EQ(obj.call("count").value, Variant(41));
    // Handler properties receive the value as the last argument.
    ASSERT_TRUE(obj.put("Name", "renamed").ok());
    // put_name takes the new value from the last argument.
    EXPECT_EQ(obj.get("NAME").value.str(), "renamed");
}

TEST_F(DispatchTest, MembersAreListedInTableOrder) {
    // Entries follow com_members order, so the first is the lasterror field, which has get and put
    // but is not a method.
    auto members = obj->members();
    ASSERT_GE(members.size(), 10u);
    EXPECT_EQ(members[0].name, "lasterror");
    EXPECT_TRUE(members[0].get && members[0].put && !members[0].method);
    auto join = std::find_if(members.begin(), members.end(), [](auto& m) { return m.name == "join"; });
    ASSERT_NE(join, members.end());
    EXPECT_TRUE(join->method);
    // These bounds come from method("join", ..., 1, 2) in the table.
    EXPECT_EQ(join->min_args, 1);
    EXPECT_EQ(join->max_args, 2);
}

TEST(ObjectLifetimeTest, ReferencesKeepObjectsAlive) {
    // The counter is static so the local struct's destructor can reach it. It is reset below
    // because a static keeps its value across repeated runs.
    static int destroyed = 0;
    struct Counted : com::Dispatch<Counted> {
        ~Counted() override { ++destroyed; }
        static std::span<const com::Member<Counted>> com_members() { return {}; }
    };
    destroyed = 0;
    {
        com::ObjectRef a = com::make_object<Counted>();
        // The Variant keeps the object alive after a is reset, and its copy keeps it alive after
        // held is cleared.
        Variant held(a);
        a.reset();
        EXPECT_EQ(destroyed, 0);
        Variant copy = held;
        held = Variant();
        EXPECT_EQ(destroyed, 0);
    }
    // The object is destroyed once, when the last reference (copy) leaves scope.
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
