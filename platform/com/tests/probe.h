// A class with one member of every kind, served by the test COM libraries
// and used in-process by the dispatch tests.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/com/com.h"
#include "platform/com/tests/counter.h"
#include "platform/core/clock.h"
#include "platform/core/core.h"

namespace comtest {

namespace com = platform::com;

// Probe's public fields are exposed as properties through com_members, and count is also exposed
// as readonly_count.
class Probe : public com::Dispatch<Probe> {
public:
    std::string lasterror;
    bool flag = false;
    int32_t count = 0;
    // Being int16, small rejects puts outside -32768..32767.
    int16_t small = 0;
    double ratio = 0;
    com::Variant anything;
    com::ObjectRef child;

    // Uses the counter of whichever module this code is linked into: the program, or one of the
    // libraries.
    com::Result bump(com::Args&) { return comtest::bump(); }
    com::Result echo(com::Args& a) { return a[0]; }
    com::Result swap(com::Args& a) {
        // a[0] is copied before it is overwritten. Through a.set the swap reaches any by-reference
        // arguments.
        com::Variant first = a[0];
        a.set(0, a[1]);
        a.set(1, first);
        return true;
    }
    // join(a, [b]): an omitted optional text counts as "".
    com::Result join(com::Args& a) { return a.text(0) + "|" + a.text(1); }
    // a.int32 fails on text that is not a number, such as "abc", and the call reports
    // DISP_E_TYPEMISMATCH.
    com::Result twice(com::Args& a) { return a.int32(0) * 2; }
    // The message of the exception becomes the call's error text, with DISP_E_EXCEPTION.
    com::Result fail(com::Args&) { throw std::runtime_error("boom"); }
    com::Result refuse(com::Args&) { throw com::Error(com::E_ACCESSDENIED, "not today"); }
    com::Result machine(com::Args&) { return platform::core::machine_folder().string(); }
    com::Result now(com::Args&) { return static_cast<double>(platform::core::now_unix_ms()); }
    com::Result make(com::Args& a) {
        com::HRESULT h = 0;
        auto o = com::create_object(a.text(0), &h);
        // The thrown error carries create_object's own HRESULT back to the caller.
        if (!o) throw com::Error(h, "cannot create " + a.text(0));
        return o;
    }
    com::Result get_name(com::Args&) { return name_; }
    com::Result put_name(com::Args& a) {
        // A put passes the new value as the last argument, so it is read at a.size() - 1.
        name_ = a.text(a.size() - 1);
        return {};
    }

    static std::span<const com::Member<Probe>> com_members() {
        // Built once, the table's order is the order members() lists. A single count fixes the
        // number of arguments exactly, as echo shows, and two counts give the minimum and maximum.
        static const com::Member<Probe> m[] = {
            com::property("lasterror", &Probe::lasterror),
            com::property("flag", &Probe::flag),
            com::property("count", &Probe::count),
            com::property("small", &Probe::small),
            com::property("ratio", &Probe::ratio),
            com::property("anything", &Probe::anything),
            com::property("child", &Probe::child),
            com::readonly("readonly_count", &Probe::count),
            com::property("Name", &Probe::get_name, &Probe::put_name),
            com::method("bump", &Probe::bump),
            com::method("echo", &Probe::echo, 1),
            com::method("swap", &Probe::swap, 2),
            com::method("join", &Probe::join, 1, 2),
            com::method("twice", &Probe::twice, 1),
            com::method("fail", &Probe::fail),
            com::method("refuse", &Probe::refuse),
            com::method("machine", &Probe::machine),
            com::method("now", &Probe::now),
            com::method("make", &Probe::make, 1),
        };
        return m;
    }

private:
    // get("name") returns this until put_name replaces it.
    std::string name_ = "probe";
};

}  // namespace comtest
