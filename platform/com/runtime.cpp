// The COM runtime: objects, arguments, class registration under HKCR,
// creation from in-process server libraries, and the library entry points.
#include <dlfcn.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/com/com.h"
#include "platform/core/core.h"
#include "platform/registry/registry.h"

namespace platform::com {

namespace fs = std::filesystem;
namespace reg = platform::registry;

namespace {

// ASCII-only upper case that does not depend on the locale.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Win32 codes are mapped to the 0x8007xxxx form, keeping the low 16 bits: error 5 becomes
// 0x80070005, which is E_ACCESSDENIED.
HRESULT from_win32(long err) {
    if (err == 0) return S_OK;
    return to_hresult(0x80070000u | (static_cast<uint32_t>(err) & 0xFFFFu));
}

// Writes go under HKLM\Software\Classes, while lookups through default_text read the ClassesRoot
// hive.
const std::string kClasses = "Software\\Classes\\";

using GetClassObjectFn = int32_t (*)(const char*, const char*, void**);
using RegisterFn = int32_t (*)();

// ----------------------------------------------------------- class factory

class EntryFactory : public ClassFactory {
public:
    // Only a pointer to the entry is kept, so the entry must outlive the factory: it is the
    // library's namespace-scope array, or a stack copy for process classes.
    EntryFactory(const ClassEntry* entry, ModuleState* module) : entry_(entry), module_(module) {}

    HRESULT create_instance(std::string_view iid, ObjectRef& out) noexcept override {
        out.reset();
        // An empty iid means IDispatch. Any other iid text must be a valid GUID, else the result
        // is E_INVALIDARG.
        auto want = iid.empty() ? std::optional<std::string>(std::string(IID_IDispatch)) : normalize_guid(iid);
        if (!want) return E_INVALIDARG;
        bool known = *want == IID_IUnknown || *want == IID_IDispatch;
        // The listed interfaces are compared in normalized form, so braces and letter case in the
        // ClassEntry do not matter.
        for (const auto& i : entry_->interfaces)
            if (normalize_guid(i) == want) known = true;
        if (!known) return E_NOINTERFACE;
        Object* o = nullptr;
        try {
            // A throwing constructor never escapes this noexcept function: bad_alloc becomes
            // E_OUTOFMEMORY and anything else becomes E_FAIL.
            o = entry_->create ? entry_->create() : nullptr;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_FAIL;
        }
        if (!o) return E_FAIL;
        // The object is counted in the module before the first reference is taken. The ObjectRef
        // constructor then raises its count from 0 to 1.
        o->set_module(module_);
        out = ObjectRef(o);
        return S_OK;
    }

    // These counts feed library_can_unload next to the live-object count.
    HRESULT lock_server(bool lock) noexcept override {
        if (lock)
            ++module_->locks;
        else
            --module_->locks;
        return S_OK;
    }

    // The factory itself exposes no late-bound members.
    Result invoke(std::string_view, unsigned, std::span<Variant>) noexcept override {
        return Result::fail(DISP_E_MEMBERNOTFOUND);
    }

private:
    const ClassEntry* entry_;
    ModuleState* module_;
};

// -------------------------------------------------------- process state

struct Runtime {
    std::mutex mutex;
    // Handles are keyed by the lexically normal host path and are never closed in this code, so
    // repeated loads reuse one handle.
    std::map<std::string, void*> libraries;        // host path -> handle (kept loaded)
    // Keyed by the normalized CLSID, so lookups must normalize first.
    std::map<std::string, ClassEntry> process_classes;  // CLSID -> class
    ModuleState process_module;
};

Runtime& runtime() {
    // Allocated on the heap and never deleted, so no destructor runs for it at exit.
    static Runtime* r = new Runtime();  // lives as long as the loaded libraries
    return *r;
}

// A library path as registered: a Windows path, or a host path of a library
// outside the machine folder.
fs::path host_library_path(std::string_view path) {
    // A leading '/' marks a host path used as it is; anything else goes through
    // core::to_host_path.
    if (!path.empty() && path.front() == '/') return fs::path(std::string(path));
    return core::to_host_path(path);
}

void* load_library(std::string_view path, std::string* error) {
    fs::path host = host_library_path(path);
    std::error_code ec;
    // A missing file is reported before taking the mutex and without calling dlopen.
    if (!fs::is_regular_file(host, ec)) {
        if (error) *error = "library not found: " + std::string(path);
        return nullptr;
    }
    auto& rt = runtime();
    std::lock_guard<std::mutex> lock(rt.mutex);
    auto key = host.lexically_normal().string();
    if (auto it = rt.libraries.find(key); it != rt.libraries.end()) return it->second;
    // RTLD_NOW resolves every symbol at load, so unresolved dependencies fail here rather than
    // later. RTLD_LOCAL keeps the library's symbols out of global lookup, so each library's entry
    // points are found only through dlsym on its own handle.
    void* h = dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        if (error) {
            const char* e = dlerror();
            *error = e ? e : "cannot load " + key;
        }
        return nullptr;
    }
    rt.libraries[key] = h;
    return h;
}

template <class Fn>
Fn entry_point(void* lib, const char* name) {
    // The result is null when the library does not export `name`.
    return reinterpret_cast<Fn>(dlsym(lib, name));
}

std::optional<std::string> default_text(std::string_view key) {
    // Reads the unnamed value of the ClassesRoot key. A missing value, or one of another type than
    // REG_SZ or REG_EXPAND_SZ, gives nullopt.
    auto v = reg::get(reg::Hive::ClassesRoot, key, "");
    if (!v || (v->type != reg::REG_SZ && v->type != reg::REG_EXPAND_SZ)) return std::nullopt;
    return v->text;
}

HRESULT put_default(const std::string& key, std::string_view name, const std::string& value) {
    // `name` "" writes the key's default value; a failed Win32 status becomes an 0x8007xxxx
    // HRESULT.
    return from_win32(reg::put(reg::Hive::LocalMachine, kClasses + key, name, reg::Value::sz(value)));
}

HRESULT delete_tree_if_present(const std::string& key) {
    // A key that is already absent counts as success, so unregistering a class that was never
    // registered succeeds.
    if (reg::open_key(reg::Hive::LocalMachine, kClasses + key) != reg::ERROR_SUCCESS) return S_OK;
    return from_win32(reg::delete_tree(reg::Hive::LocalMachine, kClasses + key));
}

HRESULT call_entry(std::string_view path, const char* name, std::string* error) {
    std::string why;
    void* lib = load_library(path, &why);
    if (!lib) {
        if (error) *error = why;
        return HRESULT_MOD_NOT_FOUND;
    }
    auto fn = entry_point<RegisterFn>(lib, name);
    if (!fn) {
        if (error) *error = std::string(name) + " not found in " + std::string(path);
        return HRESULT_PROC_NOT_FOUND;
    }
    // The registration entry runs inside the library, which writes its classes through
    // register_class or unregister_class.
    HRESULT h = fn();
    if (FAILED(h) && error) *error = std::string(name) + " failed: " + error_text(h);
    return h;
}

}  // namespace

// ------------------------------------------------------------ errors, texts

std::string error_text(HRESULT h) {
    // A fixed table of texts. Any other code is formatted in hex, so 0x80070002 gives "Error
    // 0x80070002".
    switch (static_cast<uint32_t>(h)) {
        case 0: return "The operation completed successfully.";
        case 1: return "Incorrect function.";
        case 0x80004001: return "Not implemented";
        case 0x80004002: return "No such interface supported";
        case 0x80004003: return "Invalid pointer";
        case 0x80004005: return "Unspecified error";
        case 0x8000FFFF: return "Catastrophic failure";
        case 0x80070005: return "Access is denied.";
        case 0x8007000E: return "Ran out of memory";
        case 0x80070057: return "The parameter is incorrect.";
        case 0x80020003: return "Member not found.";
        case 0x80020005: return "Type mismatch.";
        case 0x80020006: return "Unknown name.";
        case 0x80020009: return "Exception occurred.";
        case 0x8002000A: return "Out of present range.";
        case 0x8002000E: return "Invalid number of parameters.";
        case 0x80040111: return "ClassFactory cannot supply requested class";
        case 0x80040154: return "Class not registered";
        case 0x800401F3: return "Invalid class string";
        case 0x800401F9: return "Error in the DLL";
        case 0x8007007E: return "The specified module could not be found.";
        case 0x8007007F: return "The specified procedure could not be found.";
        default: {
            char b[32];
            std::snprintf(b, sizeof b, "Error 0x%08X", static_cast<unsigned>(h));
            return b;
        }
    }
}

Result Result::fail(HRESULT h, std::string description) {
    Result r;
    r.hr = h;
    // An empty description is replaced by the system text, so every failed Result carries some
    // error text.
    r.error = description.empty() ? error_text(h) : std::move(description);
    return r;
}

std::optional<std::string> normalize_guid(std::string_view text) {
    // Braces are stripped only when both are present. "{a1b2...}" with 38 characters becomes 36; a
    // brace at one end only leaves 37 characters and fails.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36) return std::nullopt;
    std::string out = "{";
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // The hyphens must sit at positions 8, 13, 18 and 23, and every other character must be a
        // hex digit; the hex letters are upper-cased.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        out += upper(c);
    }
    return out + "}";
}

// ------------------------------------------------------------ objects, args

Object::~Object() {
    // Lowers the live-object count that library_can_unload checks.
    if (module_) --module_->objects;
}

void Object::set_module(ModuleState* m) noexcept {
    // Only the first non-null module is recorded, so a second call never counts the object twice.
    if (module_ || !m) return;
    module_ = m;
    ++m->objects;
}

namespace detail {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

Result invoke_object(Object* o, std::string_view name, unsigned kind, std::span<Variant> args) {
    if (!o) return Result::fail(E_POINTER, "Object variable not set");
    return o->invoke(name, kind, args);
}

}  // namespace detail

const Variant& Args::operator[](size_t i) const {
    // An index past the end reads this shared Empty, returned by const reference.
    static const Variant empty;
    return i < a_.size() ? a_[i].deref() : empty;
}

namespace {
template <class T>
T checked(std::optional<T> v) {
    // The thrown Error is turned into a failed Result by Dispatch::invoke, so a member never sees
    // a conversion failure as a return value.
    if (!v) throw Error(DISP_E_TYPEMISMATCH, error_text(DISP_E_TYPEMISMATCH));
    return std::move(*v);
}
}  // namespace

std::string Args::text(size_t i) const { return checked((*this)[i].to_text()); }
int32_t Args::int32(size_t i) const { return checked((*this)[i].to_int32()); }
int16_t Args::int16(size_t i) const { return checked((*this)[i].to_int16()); }
double Args::real(size_t i) const { return checked((*this)[i].to_double()); }
bool Args::boolean(size_t i) const { return checked((*this)[i].to_bool()); }
double Args::date(size_t i) const { return checked((*this)[i].to_date()); }
Bytes Args::bytes(size_t i) const { return checked((*this)[i].to_bytes()); }

ObjectRef Args::object(size_t i) const {
    const Variant& v = (*this)[i];
    // Empty, an omitted argument, gives a null reference; any other kind that is not an object
    // throws a type mismatch.
    if (v.type() == VarType::Empty) return ObjectRef();
    if (v.type() != VarType::Object) throw Error(DISP_E_TYPEMISMATCH, error_text(DISP_E_TYPEMISMATCH));
    return v.object();
}

void Args::set(size_t i, Variant v) {
    // An index past the end is ignored without error.
    if (i < a_.size()) a_[i].assign(std::move(v));
}

// ------------------------------------------------------------- registration

HRESULT register_class(const ClassEntry& c, std::string_view library_path) {
    auto clsid = normalize_guid(c.clsid);
    if (!clsid || c.progid.empty()) return E_INVALIDARG;
    const std::string desc = c.description.empty() ? c.progid : c.description;
    const std::string ck = "CLSID\\" + *clsid;
    HRESULT h = S_OK;
    // Every write is still attempted after a failure; only the first failing HRESULT is returned.
    auto step = [&](HRESULT r) {
        if (SUCCEEDED(h) && FAILED(r)) h = r;
    };
    step(put_default(c.progid, "", desc));
    step(put_default(c.progid + "\\CLSID", "", *clsid));
    step(put_default(ck, "", desc));
    step(put_default(ck + "\\ProgID", "", c.progid));
    // create_instance later reads this path back and passes it to load_library.
    step(put_default(ck + "\\InprocServer32", "", std::string(library_path)));
    step(put_default(ck + "\\InprocServer32", "ThreadingModel", "Apartment"));
    for (const auto& i : c.interfaces) {
        auto iid = normalize_guid(i);
        if (!iid) {
            step(E_INVALIDARG);
            continue;
        }
        // The default value of each Interface key is the ProgID.
        step(put_default("Interface\\" + *iid, "", c.progid));
    }
    return h;
}

HRESULT unregister_class(const ClassEntry& c) {
    auto clsid = normalize_guid(c.clsid);
    if (!clsid) return E_INVALIDARG;
    HRESULT h = S_OK;
    auto step = [&](HRESULT r) {
        if (SUCCEEDED(h) && FAILED(r)) h = r;
    };
    // The ProgID goes only when it still names this class.
    auto current = reg::get(reg::Hive::LocalMachine, kClasses + c.progid + "\\CLSID", "");
    // Reads HKLM directly. The ProgID key is kept when its CLSID value names another class, so
    // unregistering one class cannot remove a ProgID that has been re-pointed to another.
    if (!c.progid.empty() && (!current || normalize_guid(current->text) == clsid))
        step(delete_tree_if_present(c.progid));
    step(delete_tree_if_present("CLSID\\" + *clsid));
    for (const auto& i : c.interfaces)
        if (auto iid = normalize_guid(i)) step(delete_tree_if_present("Interface\\" + *iid));
    return h;
}

HRESULT register_process_class(const ClassEntry& c) {
    auto clsid = normalize_guid(c.clsid);
    // A process class has no library behind it, so a create function is required.
    if (!clsid || !c.create) return E_INVALIDARG;
    auto& rt = runtime();
    std::lock_guard<std::mutex> lock(rt.mutex);
    // Registering the same CLSID again replaces the earlier entry.
    rt.process_classes[*clsid] = c;
    return S_OK;
}

void revoke_process_class(std::string_view clsid) {
    auto c = normalize_guid(clsid);
    if (!c) return;
    auto& rt = runtime();
    std::lock_guard<std::mutex> lock(rt.mutex);
    rt.process_classes.erase(*c);
}

HRESULT register_library(std::string_view path, std::string* error) {
    return call_entry(path, "DllRegisterServer", error);
}

HRESULT unregister_library(std::string_view path, std::string* error) {
    return call_entry(path, "DllUnregisterServer", error);
}

bool is_com_library(std::string_view path) {
    void* lib = load_library(path, nullptr);
    if (!lib) return false;
    // All four entry points must be exported. Note that checking a library also loads it and keeps
    // it loaded.
    for (const char* name : {"DllRegisterServer", "DllUnregisterServer", "DllGetClassObject", "DllCanUnloadNow"})
        if (!dlsym(lib, name)) return false;
    return true;
}

// ----------------------------------------------------------------- creation

std::string clsid_from_progid(std::string_view progid) {
    if (progid.empty()) return "";
    {
        auto& rt = runtime();
        std::lock_guard<std::mutex> lock(rt.mutex);
        // Process classes win over the registry. The map is ordered by CLSID, so when two of them
        // share a ProgID the lowest CLSID is returned.
        for (const auto& [clsid, c] : rt.process_classes)
            if (detail::iequals(c.progid, progid)) return clsid;
    }
    auto text = default_text(std::string(progid) + "\\CLSID");
    if (!text) return "";
    // A malformed CLSID value in the registry gives "", the same as an unknown ProgID.
    return normalize_guid(*text).value_or("");
}

ObjectRef create_instance(std::string_view clsid_text, std::string_view iid, HRESULT* hr_out) {
    HRESULT dummy = S_OK;
    // `h` aliases the caller's HRESULT or a local, so every path can write it unconditionally.
    HRESULT& h = hr_out ? *hr_out : dummy;
    ObjectRef out;
    auto clsid = normalize_guid(clsid_text);
    if (!clsid) {
        h = CO_E_CLASSSTRING;
        return out;
    }
    // Classes made creatable by this process come first.
    {
        auto& rt = runtime();
        std::unique_lock<std::mutex> lock(rt.mutex);
        if (auto it = rt.process_classes.find(*clsid); it != rt.process_classes.end()) {
            // The entry is copied and the mutex released before create() runs, so a constructor
            // that itself creates objects does not block on this mutex.
            ClassEntry entry = it->second;
            lock.unlock();
            EntryFactory factory(&entry, &rt.process_module);
            factory.add_ref();  // a stack object: never released to zero
            h = factory.create_instance(iid, out);
            return out;
        }
    }
    auto path = default_text("CLSID\\" + *clsid + "\\InprocServer32");
    if (!path || path->empty()) {
        h = REGDB_E_CLASSNOTREG;
        return out;
    }
    void* lib = load_library(*path, nullptr);
    if (!lib) {
        h = HRESULT_MOD_NOT_FOUND;
        return out;
    }
    auto get = entry_point<GetClassObjectFn>(lib, "DllGetClassObject");
    if (!get) {
        h = CO_E_ERRORINDLL;
        return out;
    }
    void* raw = nullptr;
    // The class factory is always requested from the library, whatever `iid` the caller asked for.
    h = get(clsid->c_str(), std::string(IID_IClassFactory).c_str(), &raw);
    if (FAILED(h) || !raw) {
        // A library that reports success but returns no pointer is treated as
        // CLASS_E_CLASSNOTAVAILABLE.
        if (SUCCEEDED(h)) h = CLASS_E_CLASSNOTAVAILABLE;
        return out;
    }
    auto* factory = static_cast<ClassFactory*>(raw);
    // keep takes a second reference before the handed-over one is dropped; in the other order the
    // count would fall from 1 to 0 and delete the factory. The last reference goes when keep is
    // destroyed at return.
    Ref<ClassFactory> keep(factory);
    factory->release();  // the reference DllGetClassObject handed over
    h = factory->create_instance(iid, out);
    // Guards against a factory that filled `out` and then failed.
    if (FAILED(h)) out.reset();
    return out;
}

ObjectRef create_object(std::string_view progid, HRESULT* hr_out) {
    std::string clsid = clsid_from_progid(progid);
    if (clsid.empty()) {
        if (hr_out) *hr_out = CO_E_CLASSSTRING;
        return ObjectRef();
    }
    // An empty iid asks for IDispatch.
    return create_instance(clsid, "", hr_out);
}

// ----------------------------------------------------------- library side

namespace detail {

HRESULT library_register(std::span<const ClassEntry> classes, const void* self) {
    Dl_info info{};
    // `self` is an object inside the library, so dladdr names the library's own file rather than
    // the host program.
    if (!dladdr(self, &info) || !info.dli_fname || !*info.dli_fname) return E_UNEXPECTED;
    std::error_code ec;
    fs::path file = fs::absolute(info.dli_fname, ec);
    // When the absolute path cannot be formed, the name dladdr gave is used as it is.
    if (ec) file = info.dli_fname;
    // InprocServer32 names the library by its Windows path; a library outside
    // the machine folder (a build folder) is named by its host path.
    std::string path = core::to_windows_path(file);
    // The fallback path is written as it is; when it starts with '/', host_library_path later uses
    // it as a host path.
    if (path.empty()) path = file.lexically_normal().string();
    HRESULT h = S_OK;
    // Every class is registered even after a failure; the first failing HRESULT is returned.
    for (const auto& c : classes) {
        HRESULT r = register_class(c, path);
        if (SUCCEEDED(h) && FAILED(r)) h = r;
    }
    return h;
}

HRESULT library_unregister(std::span<const ClassEntry> classes) {
    HRESULT h = S_OK;
    for (const auto& c : classes) {
        HRESULT r = unregister_class(c);
        if (SUCCEEDED(h) && FAILED(r)) h = r;
    }
    return h;
}

HRESULT library_get_class_object(std::span<const ClassEntry> classes, ModuleState* module, const char* clsid,
                                 const char* iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto want = normalize_guid(clsid ? clsid : "");
    auto want_iid = normalize_guid(iid ? iid : "");
    if (!want) return E_INVALIDARG;
    // Only IClassFactory or IUnknown can be requested here; the object's own interfaces are
    // checked later, in create_instance.
    if (!want_iid || (*want_iid != IID_IClassFactory && *want_iid != IID_IUnknown)) return E_NOINTERFACE;
    for (const auto& c : classes) {
        if (normalize_guid(c.clsid) != want) continue;
        ClassFactory* f = nullptr;
        try {
            // Each call makes a new factory. Its count starts at 0, so add_ref hands exactly one
            // reference to the caller.
            f = new EntryFactory(&c, module);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        f->add_ref();
        *out = f;
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT library_can_unload(const ModuleState* module) {
    // S_FALSE while any object of the library is alive or any lock_server lock is held.
    return module->objects.load() == 0 && module->locks.load() == 0 ? S_OK : S_FALSE;
}

}  // namespace detail

}  // namespace platform::com
