// The printer installation class as a COM class. `calls_dispatch<Self>`
// carries the members; each COM class derived from it lists them in its own
// interface order with the entries of `calls_members<Self>`.
//
// Every text argument is passed by reference: a member that fills in a
// default writes it back into the caller's variable. An omitted optional
// argument counts as empty text.
#pragma once

#include <span>

#include "folvane/calls/calls.h"
#include "platform/com/com.h"

namespace folvane {

// This base class wraps one printer_installation. Each member reads its COM arguments as text,
// calls the routine, and writes back any text the routine may have filled in through a.set, so the
// caller's variables receive defaults such as the monitor printer name.
template <class Self>
class calls_dispatch : public platform::com::Dispatch<Self> {
public:
    using Args = platform::com::Args;
    using Result = platform::com::Result;
    using Variant = platform::com::Variant;

    explicit calls_dispatch(spool_folder_procs procs) : inst_(procs) {}

    Result get_lasterror(Args&) { return inst_.lasterror; }
    Result put_lasterror(Args& a) {
        // A property put takes its new value from the last argument.
        inst_.lasterror = a.text(a.size() - 1);
        return {};
    }
    Result get_useuser(Args&) { return inst_.useuser; }
    Result put_useuser(Args& a) {
        inst_.useuser = a.boolean(a.size() - 1);
        return {};
    }

    // The name is copied out, may be replaced by the routine's default, and is then written back
    // to argument 0.
    Result delete_printer(Args& a) {
        std::string name = a.text(0);
        const bool deleted = inst_.delete_printer(name);
        a.set(0, name);
        return deleted;
    }
    // All five texts are written back, even though only the first may be changed.
    Result install_printer(Args& a) {
        std::string v[5];
        for (size_t i = 0; i < 5; ++i) v[i] = a.text(i);
        const bool added = inst_.install_printer(v[0], v[1], v[2], v[3], v[4]);
        for (size_t i = 0; i < 5; ++i) a.set(i, v[i]);
        return added;
    }
    Result set_default_settings(Args& a) {
        std::string name = a.text(0);
        inst_.set_default_settings(name);
        a.set(0, name);
        return Variant();
    }
    Result install_nuvexa_printer(Args& a) {
        std::string name = a.text(0);
        inst_.install_nuvexa_printer(name);
        a.set(0, name);
        return {};
    }
    Result testpage(Args& a) {
        std::string name = a.text(0);
        inst_.testpage(name);
        a.set(0, name);
        return {};
    }
    // The printer name is only read, so nothing is written back.
    Result GetPrinterQueue(Args& a) { return inst_.GetPrinterQueue(a.text(0)); }
    Result get_spooldir(Args& a) { return inst_.get_spooldir(a.text(0)); }
    // Argument 0 is the printer and argument 1 the folder. Only the folder is written back,
    // because the procedure may fill it in.
    Result set_spooldir(Args& a) {
        std::string folder = a.text(1);
        std::string result = inst_.set_spooldir(a.text(0), folder);
        a.set(1, folder);
        return result;
    }
    Result get_defaultspooldir(Args&) { return inst_.get_defaultspooldir(); }
    Result restart_service(Args& a) {
        inst_.restart_service(a.text(0));
        return Variant();
    }
    Result set_nuvexa_spooldir(Args& a) { return inst_.set_nuvexa_spooldir(a.text(0)); }
    Result changeit(Args& a) {
        inst_.changeit(a.text(0));
        return {};
    }

protected:
    // This is protected so derived COM classes share the one instance that all members act on.
    printer_installation inst_;
};

// The member table entries of a class derived from calls_dispatch<Self>.
template <class Self>
struct calls_members {
    using B = calls_dispatch<Self>;
    using M = platform::com::Member<Self>;

    // A property pairs a name with its get and put members.
    static M lasterror() { return platform::com::property<Self>("lasterror", &B::get_lasterror, &B::put_lasterror); }
    static M useuser() { return platform::com::property<Self>("useuser", &B::get_useuser, &B::put_useuser); }
    // The two numbers appear to be the least and most argument counts. This makes the printer name
    // optional here, which matches the base routines' empty-name defaults.
    static M delete_printer() { return platform::com::method<Self>("delete_printer", &B::delete_printer, 0, 1); }
    static M install_printer() { return platform::com::method<Self>("install_printer", &B::install_printer, 0, 5); }
    static M set_default_settings() {
        return platform::com::method<Self>("set_default_settings", &B::set_default_settings, 0, 1);
    }
    static M install_nuvexa_printer() {
        return platform::com::method<Self>("install_nuvexa_printer", &B::install_nuvexa_printer, 0, 1);
    }
    static M testpage() { return platform::com::method<Self>("testpage", &B::testpage, 0, 1); }
    static M GetPrinterQueue() { return platform::com::method<Self>("GetPrinterQueue", &B::GetPrinterQueue, 1); }
    static M get_spooldir() { return platform::com::method<Self>("get_spooldir", &B::get_spooldir, 1); }
    // The printer argument is required and the folder argument is optional.
    static M set_spooldir() { return platform::com::method<Self>("set_spooldir", &B::set_spooldir, 1, 2); }
    static M get_defaultspooldir() {
        return platform::com::method<Self>("get_defaultspooldir", &B::get_defaultspooldir, 0);
    }
    static M restart_service() { return platform::com::method<Self>("restart_service", &B::restart_service, 1); }
    static M set_nuvexa_spooldir() {
        return platform::com::method<Self>("set_nuvexa_spooldir", &B::set_nuvexa_spooldir, 1);
    }
    static M changeit() { return platform::com::method<Self>("changeit", &B::changeit, 1); }
};

// folvane.calls.
class calls : public calls_dispatch<calls> {
public:
    // folvane.calls is given the shared modules' spool-folder procedures.
    calls() : calls_dispatch<calls>(shared_spool_folder_procs()) {}
    static std::span<const platform::com::Member<calls>> com_members();
};

// The class identifier of folvane.calls and its entry for a COM library.
inline constexpr const char* kCallsProgId = "folvane.calls";
inline constexpr const char* kCallsClsid = "{8D8EBBD8-C848-445A-8962-B4544858ED48}";
// This is the entry a COM library lists to offer folvane.calls.
platform::com::ClassEntry calls_class_entry();

}  // namespace folvane
