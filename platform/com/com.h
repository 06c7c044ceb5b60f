// COM for the suite: Variant, late-bound objects called by member name,
// class registration under HKCR, creation by ProgID or CLSID, and the
// in-process server entry points of a COM library.
//
// Calling an object (any deliverable):
//
//     namespace com = platform::com;
//     HRESULT hr = 0;
//     com::ObjectRef pdf = com::create_object("folvane.mypdf", &hr);
//     if (!pdf) return false;                      // not registered, no library
//     pdf.put("dpi", 300);
//     com::Variant name;                           // passed by reference:
//     com::Result r = pdf.call("get_name", {com::Variant::ref(name)});
//     if (r.ok() && r.value.to_bool().value_or(false)) ... name.str() ...
//
// Writing a class (inside a COM library):
//
//     class Logme : public com::Dispatch<Logme> {
//     public:
//         std::string lasterror;
//         com::Result logge(com::Args& a) {        // logge(file, text)
//             a.set(1, a.text(1) + "!");           // reaches a by-reference arg
//             return true;                         // automation Boolean (-1)
//         }
//         static std::span<const com::Member<Logme>> com_members() {
//             static const com::Member<Logme> m[] = {
//                 com::method("logge", &Logme::logge, 2),
//                 com::property("lasterror", &Logme::lasterror),
//             };
//             return m;
//         }
//     };
//     NUVEXA_COM_LIBRARY(com::class_entry<Logme>("logging.logme", "{...}"));
//
// and in CMake: nuvexa_com_library(tessiro SOURCES ... DEPS nuvexa_common).
// Inside its own deliverable a class is also made directly:
// `auto l = com::make_object<Logme>();` (then `l->logge(...)` or `l.call(...)`).
//
// Nothing here throws to the caller: failures come back as HRESULTs and
// error results. A member that throws (com::Error or any std::exception)
// becomes an error result of the call.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/clock.h"

namespace platform::com {

// ------------------------------------------------------------------ results

using HRESULT = int32_t;

constexpr HRESULT to_hresult(uint32_t code) { return static_cast<HRESULT>(code); }
constexpr bool SUCCEEDED(HRESULT h) { return h >= 0; }
constexpr bool FAILED(HRESULT h) { return h < 0; }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = to_hresult(0x80004001);
constexpr HRESULT E_NOINTERFACE = to_hresult(0x80004002);
constexpr HRESULT E_POINTER = to_hresult(0x80004003);
constexpr HRESULT E_FAIL = to_hresult(0x80004005);
constexpr HRESULT E_UNEXPECTED = to_hresult(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = to_hresult(0x80070005);
constexpr HRESULT E_OUTOFMEMORY = to_hresult(0x8007000E);
constexpr HRESULT E_INVALIDARG = to_hresult(0x80070057);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = to_hresult(0x80020003);
constexpr HRESULT DISP_E_TYPEMISMATCH = to_hresult(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = to_hresult(0x80020006);
constexpr HRESULT DISP_E_EXCEPTION = to_hresult(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = to_hresult(0x8002000A);
constexpr HRESULT DISP_E_BADPARAMCOUNT = to_hresult(0x8002000E);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = to_hresult(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = to_hresult(0x80040154);
constexpr HRESULT CO_E_CLASSSTRING = to_hresult(0x800401F3);
constexpr HRESULT CO_E_ERRORINDLL = to_hresult(0x800401F9);
constexpr HRESULT HRESULT_MOD_NOT_FOUND = to_hresult(0x8007007E);  // the library will not load
constexpr HRESULT HRESULT_PROC_NOT_FOUND = to_hresult(0x8007007F); // an entry point is missing

// The system's text for an HRESULT ("Class not registered", ...).
std::string error_text(HRESULT h);

// A member throws this to fail its call with a chosen HRESULT and text.
struct Error : std::exception {
    HRESULT code;
    std::string description;
    Error(HRESULT c, std::string d) : code(c), description(std::move(d)) {}
    const char* what() const noexcept override { return description.c_str(); }
};

// ---------------------------------------------------------------- objects

class Object;

// An owning reference to a reference-counted object (null allowed).
// Copies add a reference, destruction releases one.
template <class T>
class Ref;
using ObjectRef = Ref<Object>;

struct Result;

// ---------------------------------------------------------------- Variant

using Bytes = std::vector<uint8_t>;

// The kinds of value, numbered as the automation VARTYPEs.
enum class VarType : uint16_t {
    Empty = 0,
    Null = 1,
    Int16 = 2,    // VT_I2
    Int32 = 3,    // VT_I4
    Double = 5,   // VT_R8
    Date = 7,     // VT_DATE: days since 1899-12-30, time as the fraction
    Text = 8,     // VT_BSTR (UTF-8 bytes)
    Object = 9,   // VT_DISPATCH
    Bool = 11,    // VT_BOOL: -1 true, 0 false
    Array = 0x200C,  // VT_ARRAY | VT_VARIANT
    Bytes = 0x2011,  // VT_ARRAY | VT_UI1
};

class Variant {
public:
    Variant();  // Empty
    Variant(bool b);
    Variant(int16_t i);
    Variant(int32_t i);
    // Other integers: Int32 when the value fits, else Double.
    template <class I>
        requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, int16_t> &&
                 !std::is_same_v<I, int32_t>)
    Variant(I i) : Variant(from_integer(static_cast<long double>(i))) {}
    Variant(double d);
    Variant(const char* s);
    Variant(std::string s);
    Variant(std::string_view s);
    Variant(Bytes b);
    Variant(ObjectRef o);  // a null reference makes an Object variant holding Nothing

    static Variant null();
    static Variant date(double ole_date);
    static Variant date(const core::SystemTime& t);
    static Variant array(std::vector<Variant> items);
    // A by-reference argument: the callee reads and writes `target`.
    static Variant ref(Variant& target);

    Variant(const Variant&);
    Variant(Variant&&) noexcept;
    Variant& operator=(const Variant&);
    Variant& operator=(Variant&&) noexcept;
    ~Variant();

    // The kind of the value (of the referenced value for a reference).
    VarType type() const;
    bool is_ref() const { return type_ == kRef; }
    bool is_empty() const { return type() == VarType::Empty; }
    bool is_null() const { return type() == VarType::Null; }

    // The value itself: a reference resolved, else *this.
    const Variant& deref() const;
    Variant& deref();
    // Stores `v` where this variant points: into the referenced variable
    // for a reference, else into this variant.
    void assign(Variant v);

    // Conversions by the automation rules; nullopt = the conversion fails
    // (type mismatch or overflow), so a caller can tell a failing test:
    //   auto d = v.to_int32(); if (!d || *d >= 1) ...
    // Empty converts to "", 0, False. Text converts to a number when it holds
    // one (blanks around it allowed, '.' decimal point, "&H" hex); Empty text
    // is not a number. Booleans are -1/0 as numbers and "True"/"False" as
    // text. Doubles convert to integers with round-half-even. Null, objects
    // and arrays convert to nothing (bytes convert to and from text).
    std::optional<std::string> to_text() const;
    std::optional<int32_t> to_int32() const;
    std::optional<int16_t> to_int16() const;
    std::optional<double> to_double() const;
    std::optional<bool> to_bool() const;
    std::optional<double> to_date() const;  // OLE date
    std::optional<Bytes> to_bytes() const;
    // Shorthand for to_text().value_or("").
    std::string str() const;

    // Direct access; null/empty when the value is of another kind.
    ObjectRef object() const;
    const std::vector<Variant>* items() const;
    std::vector<Variant>* items();

    // Same kind and value (references compare what they refer to).
    bool operator==(const Variant& o) const;

    // A readable form: "text" in quotes, 5, 1.5, True, Empty, Null,
    // #2026-01-01 10:00:00#, <4 bytes>, <object>, (1, "a").
    std::string describe() const;

private:
    static constexpr uint16_t kRef = 0x4000;
    static Variant from_integer(long double v);

    uint16_t type_ = 0;
    int32_t i_ = 0;    // Int16, Int32, Bool (-1/0)
    double d_ = 0;     // Double, Date
    std::string s_;    // Text
    Bytes b_;          // Bytes
    std::vector<Variant> a_;  // Array
    Object* o_ = nullptr;     // Object (one reference held)
    Variant* r_ = nullptr;    // reference target
};

std::ostream& operator<<(std::ostream& os, const Variant& v);

// OLE dates <-> broken-down time (no time zone applied).
double ole_date(const core::SystemTime& t);
core::SystemTime from_ole_date(double d);

// ------------------------------------------------------------- call results

// What a call gives back: its HRESULT, the value, and the error text.
// Note: ok() tells the call succeeded; a False result is value.to_bool().
struct Result {
    HRESULT hr = S_OK;
    Variant value;
    std::string error;  // description when the call failed

    Result() = default;
    template <class V>
        requires(std::is_constructible_v<Variant, V &&> && !std::is_same_v<std::remove_cvref_t<V>, Result>)
    Result(V&& v) : value(std::forward<V>(v)) {}
    static Result fail(HRESULT h, std::string description = "");
    bool ok() const { return SUCCEEDED(hr); }
};

// ------------------------------------------------------------------ Object

// The invoke kinds (DISPATCH_* flags).
enum InvokeKind : unsigned {
    Method = 1,
    PropertyGet = 2,
    PropertyPut = 4,
    PropertyPutRef = 8,
};

// What a member is, for callers that list or drive members (winhost com).
struct MemberInfo {
    std::string name;
    bool method = false, get = false, put = false;
    int min_args = 0, max_args = 0;  // of the method or the getter
};

// Per-library counters behind DllCanUnloadNow.
struct ModuleState {
    std::atomic<long> objects{0};
    std::atomic<long> locks{0};
};

// The base of every object: a reference count and late-bound dispatch.
class Object {
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    long add_ref() noexcept { return refs_.fetch_add(1) + 1; }
    long release() noexcept {
        long n = refs_.fetch_sub(1) - 1;
        if (n == 0) delete this;
        return n;
    }

    // IDispatch::Invoke by name (case-insensitive). `kind` holds the
    // InvokeKind bits the caller accepts; for a put the value is the last
    // argument. Arguments made with Variant::ref are written back.
    virtual Result invoke(std::string_view name, unsigned kind, std::span<Variant> args) noexcept = 0;
    // The members in their interface order (dispatch id = position + 1).
    virtual std::vector<MemberInfo> members() const { return {}; }

    // Set by the class factory of a library: the object counts as alive
    // there until it is destroyed.
    void set_module(ModuleState* m) noexcept;

protected:
    virtual ~Object();

private:
    std::atomic<long> refs_{0};
    ModuleState* module_ = nullptr;
};

template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    explicit Ref(T* p) : p_(p) {
        if (p_) p_->add_ref();
    }
    Ref(const Ref& o) : Ref(o.p_) {}
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U>
        requires std::is_convertible_v<U*, T*>
    Ref(const Ref<U>& o) : Ref(static_cast<T*>(o.get())) {}
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() { reset(); }
    void reset() {
        if (auto* p = std::exchange(p_, nullptr)) p->release();
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    bool operator==(const Ref& o) const { return p_ == o.p_; }

    // Late-bound calls. call() is a method call that also reads a property
    // of that name (as a script's obj.member(args) does); get() reads a
    // property, put() writes one. On a null reference: E_POINTER.
    Result call(std::string_view member, std::vector<Variant> args = {}) const {
        return invoke_on(p_, member, Method | PropertyGet, args);
    }
    Result get(std::string_view property, std::vector<Variant> args = {}) const {
        return invoke_on(p_, property, PropertyGet, args);
    }
    Result put(std::string_view property, Variant value) const {
        std::vector<Variant> args{std::move(value)};
        return invoke_on(p_, property, PropertyPut, args);
    }

private:
    static Result invoke_on(Object* o, std::string_view name, unsigned kind, std::vector<Variant>& args);
    T* p_ = nullptr;
};

// Makes an object of a class directly (inside its own deliverable).
template <class T, class... A>
Ref<T> make_object(A&&... a) {
    return Ref<T>(new T(std::forward<A>(a)...));
}

// ---------------------------------------------------------- member tables

// The arguments of a call as a member sees them. Reads resolve references;
// an index past the end reads as Empty (an omitted optional argument, so
// text(i) gives ""). The typed reads fail the call with
// DISP_E_TYPEMISMATCH when the argument does not convert.
class Args {
public:
    explicit Args(std::span<Variant> a) : a_(a) {}
    size_t size() const { return a_.size(); }
    const Variant& operator[](size_t i) const;
    std::string text(size_t i) const;
    int32_t int32(size_t i) const;
    int16_t int16(size_t i) const;
    double real(size_t i) const;
    bool boolean(size_t i) const;
    double date(size_t i) const;
    Bytes bytes(size_t i) const;
    ObjectRef object(size_t i) const;
    // Writes an argument back: the caller sees it when it passed the
    // argument by reference (Variant::ref); otherwise only this call does.
    void set(size_t i, Variant v);

private:
    std::span<Variant> a_;
};

template <class T>
using Handler = Result (T::*)(Args&);

// A data member bound as a property (get and put, converted by kind).
template <class T>
using Field = std::variant<std::monostate, std::string T::*, bool T::*, int32_t T::*, int16_t T::*,
                           double T::*, Variant T::*, ObjectRef T::*>;

// One entry of a class's member table.
template <class T>
struct Member {
    std::string_view name;
    bool is_method = false, can_get = false, can_put = false;
    int min_args = 0, max_args = 0;
    Handler<T> fn = nullptr;   // the method, or the getter
    Handler<T> put = nullptr;  // the setter (value is the last argument)
    Field<T> field;            // a data member instead of get/put handlers
};

// A method taking min_args..max_args arguments.
template <class T>
Member<T> method(std::string_view name, Handler<T> fn, int min_args = 0, int max_args = -1) {
    Member<T> m;
    m.name = name;
    m.is_method = true;
    m.min_args = min_args;
    m.max_args = max_args < 0 ? min_args : max_args;
    m.fn = fn;
    return m;
}
// A read-only property computed by a handler.
template <class T>
Member<T> getter(std::string_view name, Handler<T> get, int min_args = 0, int max_args = -1) {
    Member<T> m = method(name, get, min_args, max_args);
    m.is_method = false;
    m.can_get = true;
    return m;
}
// A read/write property through two handlers.
template <class T>
Member<T> property(std::string_view name, Handler<T> get, Handler<T> put) {
    Member<T> m = getter(name, get);
    m.can_put = true;
    m.put = put;
    return m;
}
// A read/write property that is a data member.
template <class T, class F>
Member<T> property(std::string_view name, F T::*field) {
    Member<T> m;
    m.name = name;
    m.can_get = m.can_put = true;
    m.field = field;
    return m;
}
// A read-only property that is a data member.
template <class T, class F>
Member<T> readonly(std::string_view name, F T::*field) {
    Member<T> m = property(name, field);
    m.can_put = false;
    return m;
}

namespace detail {
bool iequals(std::string_view a, std::string_view b);
// Gets or puts a data-member property of `self` (declared per field kind).
template <class T>
Result field_get(T& self, const Field<T>& f);
template <class T>
Result field_put(T& self, const Field<T>& f, const Variant& v);
}  // namespace detail

// The base of a class with a member table: T provides
//   static std::span<const Member<T>> com_members();
template <class T>
class Dispatch : public Object {
public:
    Result invoke(std::string_view name, unsigned kind, std::span<Variant> args) noexcept override;
    std::vector<MemberInfo> members() const override;
};

// --------------------------------------------------------- classes, creation

constexpr std::string_view IID_IUnknown = "{00000000-0000-0000-C000-000000000046}";
constexpr std::string_view IID_IDispatch = "{00020400-0000-0000-C000-000000000046}";
constexpr std::string_view IID_IClassFactory = "{00000001-0000-0000-C000-000000000046}";

// The upper-case braced form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" of a
// GUID text (braces optional, any case); nullopt when it is none.
std::optional<std::string> normalize_guid(std::string_view text);

// A class a library serves: ProgID, CLSID, the interfaces it answers to
// besides IUnknown and IDispatch (registered under HKCR\Interface), and
// how to make one.
struct ClassEntry {
    std::string progid;
    std::string clsid;
    std::vector<std::string> interfaces;
    std::string description;  // default value of the keys ("" = the ProgID)
    Object* (*create)() = nullptr;
};

template <class T>
ClassEntry class_entry(std::string progid, std::string clsid, std::vector<std::string> interfaces = {},
                       std::string description = "") {
    return ClassEntry{std::move(progid), std::move(clsid), std::move(interfaces), std::move(description),
                      []() -> Object* { return new T(); }};
}

// IClassFactory.
class ClassFactory : public Object {
public:
    virtual HRESULT create_instance(std::string_view iid, ObjectRef& out) noexcept = 0;
    virtual HRESULT lock_server(bool lock) noexcept = 0;
};

// CreateObject(progid): resolves HKCR\<progid>\CLSID and creates the class.
// A null reference on failure, `hr` (when given) saying why:
// CO_E_CLASSSTRING (unknown ProgID), REGDB_E_CLASSNOTREG (no library
// registered), HRESULT_MOD_NOT_FOUND (the library will not load), or what
// the class factory said.
ObjectRef create_object(std::string_view progid, HRESULT* hr = nullptr);
// CoCreateInstance(clsid, iid): E_NOINTERFACE when the class does not
// answer to `iid` ("" = IDispatch).
ObjectRef create_instance(std::string_view clsid, std::string_view iid = "", HRESULT* hr = nullptr);
// CLSIDFromProgID: "" when unknown.
std::string clsid_from_progid(std::string_view progid);

// Writes the registration of a class served by the library at
// `library_path` (a Windows path, or a host path for a library outside the
// machine) into HKLM\Software\Classes: <ProgID>\CLSID, CLSID\{..}\ProgID,
// CLSID\{..}\InprocServer32 (ThreadingModel Apartment) and
// Interface\{iid} for each interface.
HRESULT register_class(const ClassEntry& c, std::string_view library_path);
HRESULT unregister_class(const ClassEntry& c);

// CoRegisterClassObject: makes a class creatable in this process without a
// library (its ProgID resolves too). Revoked by CLSID.
HRESULT register_process_class(const ClassEntry& c);
void revoke_process_class(std::string_view clsid);

// regsvr32: loads the library (Windows path, or host path) and calls its
// DllRegisterServer / DllUnregisterServer. `error`, when given, gets the
// reason of a failure.
HRESULT register_library(std::string_view path, std::string* error = nullptr);
HRESULT unregister_library(std::string_view path, std::string* error = nullptr);
// True when the file exports the four entry points of a COM library.
bool is_com_library(std::string_view path);

// --------------------------------------------------------- library exports

namespace detail {
HRESULT library_register(std::span<const ClassEntry> classes, const void* self);
HRESULT library_unregister(std::span<const ClassEntry> classes);
HRESULT library_get_class_object(std::span<const ClassEntry> classes, ModuleState* module, const char* clsid,
                                 const char* iid, void** out);
HRESULT library_can_unload(const ModuleState* module);
}  // namespace detail

}  // namespace platform::com

// Exports the four entry points of a COM library serving the given
// classes (ClassEntry values, usually class_entry<T>(...)). Use once per
// library, at namespace scope.
#define NUVEXA_COM_LIBRARY(...)                                                                              \
    namespace {                                                                                             \
    ::platform::com::ModuleState nuvexa_com_module_state;                                                   \
    const ::platform::com::ClassEntry nuvexa_com_classes[] = {__VA_ARGS__};                                 \
    }                                                                                                       \
    extern "C" __attribute__((visibility("default"))) int32_t DllRegisterServer() {                         \
        return ::platform::com::detail::library_register(nuvexa_com_classes, &nuvexa_com_module_state);    \
    }                                                                                                       \
    extern "C" __attribute__((visibility("default"))) int32_t DllUnregisterServer() {                       \
        return ::platform::com::detail::library_unregister(nuvexa_com_classes);                             \
    }                                                                                                       \
    extern "C" __attribute__((visibility("default"))) int32_t DllGetClassObject(const char* clsid,          \
                                                                                const char* iid, void** out) { \
        return ::platform::com::detail::library_get_class_object(nuvexa_com_classes,                        \
                                                                 &nuvexa_com_module_state, clsid, iid, out); \
    }                                                                                                       \
    extern "C" __attribute__((visibility("default"))) int32_t DllCanUnloadNow() {                           \
        return ::platform::com::detail::library_can_unload(&nuvexa_com_module_state);                       \
    }

#include "platform/com/com_impl.h"
