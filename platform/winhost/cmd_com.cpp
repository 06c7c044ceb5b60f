// winhost com PROGID [MEMBER [ARG ...]] ...: creates an object and calls its
// members in order, printing each result and, after a call, its arguments
// (every argument is passed by reference, so a member's changes show). A
// method that answers False says it did not do what it was asked: the
// calls after it are still made (a property read after it tells why), and
// the exit code is 1.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/winhost/winhost.h"

namespace {

namespace com = platform::com;

// Printed on standard error whenever the arguments cannot be used, and registered with the command
// below as its help text.
const char kUsage[] =
    "com PROGID [MEMBER [ARG ...]] ...   create a COM object and call its members\n"
    "      MEMBER ARG...  calls a method or reads a property; MEMBER=VALUE writes a property.\n"
    "      A member takes its required arguments, then optional ones up to the next\n"
    "      member name or \"--\". ARG: 12 (number), 1.5, true/false (Boolean), other text;\n"
    "      typed: text:, int:, short:, double:, bool:, date:\n"
    "      Exit code 0; 1 when the object cannot be made, a call fails (the calls after it\n"
    "      are not made) or a method answers False (they are); 2 for a bad argument.";

// The comparison used for type prefixes, the words true and false, and member names, so all of
// these match the way com::detail::iequals matches them.
bool iequals(std::string_view a, std::string_view b) { return com::detail::iequals(a, b); }

// An argument as written on the command line.
std::optional<com::Variant> parse_arg(const std::string& a) {
    // Gives what follows the prefix when the argument starts with it: "int:12" gives "12", and
    // "int:" alone gives an empty string, which the conversion below then judges.
    auto typed = [&](std::string_view prefix) -> std::optional<std::string> {
        if (a.size() >= prefix.size() && iequals(std::string_view(a).substr(0, prefix.size()), prefix))
            return a.substr(prefix.size());
        return std::nullopt;
    };
    if (auto t = typed("text:")) return com::Variant(*t);
    // Each typed form converts its text through a Variant; when the conversion gives nothing, the
    // whole argument is bad and the caller exits with 2.
    if (auto t = typed("int:")) {
        auto v = com::Variant(*t).to_int32();
        return v ? std::optional<com::Variant>(com::Variant(*v)) : std::nullopt;
    }
    if (auto t = typed("short:")) {
        auto v = com::Variant(*t).to_int16();
        return v ? std::optional<com::Variant>(com::Variant(*v)) : std::nullopt;
    }
    if (auto t = typed("double:")) {
        auto v = com::Variant(*t).to_double();
        return v ? std::optional<com::Variant>(com::Variant(*v)) : std::nullopt;
    }
    if (auto t = typed("bool:")) {
        auto v = com::Variant(*t).to_bool();
        return v ? std::optional<com::Variant>(com::Variant(*v)) : std::nullopt;
    }
    if (auto t = typed("date:")) {
        auto v = com::Variant(*t).to_date();
        return v ? std::optional<com::Variant>(com::Variant::date(*v)) : std::nullopt;
    }
    // Checked before the number scan, so true and false become Booleans; "text:true" is the way to
    // pass the word as text.
    if (iequals(a, "true")) return com::Variant(true);
    if (iequals(a, "false")) return com::Variant(false);
    // Plain decimal numbers; anything else is text.
    bool numeric = !a.empty();
    bool point = false;
    // A leading '-' counts only when more follows, and one '.' counts only when it is not the last
    // character: "-1.5" and ".5" are numeric, while "-", "1." and "1.2.3" stay text.
    for (size_t i = 0; i < a.size() && numeric; ++i) {
        char c = a[i];
        if (c == '-' && i == 0 && a.size() > 1) continue;
        if (c == '.' && !point && i + 1 < a.size()) {
            point = true;
            continue;
        }
        numeric = c >= '0' && c <= '9';
    }
    // A number without a point is tried as a 32-bit integer first ("12" becomes an int). If that
    // gives nothing, it is tried as a double, and if that also fails the argument stays text.
    if (numeric) {
        com::Variant text(a);
        if (!point)
            if (auto i = text.to_int32()) return com::Variant(*i);
        if (auto d = text.to_double()) return com::Variant(*d);
    }
    return com::Variant(a);
}

// Returns the first member whose name matches, or nullptr for a name the object does not list.
const com::MemberInfo* find_member(const std::vector<com::MemberInfo>& members, std::string_view name) {
    for (const auto& m : members)
        if (iequals(m.name, name)) return &m;
    return nullptr;
}

// Prints the argument count as "2" or as a range such as "1..3". A property shows its count only
// when it takes arguments.
void list_members(const std::vector<com::MemberInfo>& members) {
    for (const auto& m : members) {
        std::string kind = m.method ? "method" : (m.put ? "property" : "read-only property");
        std::string count = m.min_args == m.max_args ? std::to_string(m.min_args)
                                                     : std::to_string(m.min_args) + ".." + std::to_string(m.max_args);
        std::printf("  %s (%s%s)\n", m.name.c_str(), kind.c_str(),
                    m.method || m.max_args > 0 ? (", " + count + " arguments").c_str() : "");
    }
}

int com_command(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fprintf(stderr, "usage: winhost %s\n", kUsage);
        return 2;
    }
    com::HRESULT h = com::S_OK;
    const std::string& id = args[0];
    // An id starting with '{' is passed to create_instance, and any other id to create_object.
    // Either way h receives the code printed on failure.
    com::ObjectRef obj = !id.empty() && id.front() == '{' ? com::create_instance(id, "", &h)
                                                          : com::create_object(id, &h);
    if (!obj) {
        std::fprintf(stderr, "winhost com: cannot create %s: %s (0x%08X)\n", id.c_str(), com::error_text(h).c_str(),
                     static_cast<unsigned>(h));
        return 1;
    }
    const auto members = obj->members();
    // With no members named, the object's members are listed and the exit code is 0.
    if (args.size() == 1) {
        std::printf("created %s\n", id.c_str());
        list_members(members);
        return 0;
    }
    bool answered_false = false;
    // i moves past the token here and past each argument the member takes inside the loop.
    for (size_t i = 1; i < args.size();) {
        const std::string& token = args[i++];
        if (token == "--") continue;
        // MEMBER=VALUE writes a property.
        if (auto eq = token.find('='); eq != std::string::npos && eq > 0) {
            std::string name = token.substr(0, eq);
            auto value = parse_arg(token.substr(eq + 1));
            if (!value) {
                std::fprintf(stderr, "winhost com: bad value in %s\n", token.c_str());
                return 2;
            }
            com::Result r = obj.put(name, *value);
            if (!r.ok()) {
                std::fprintf(stderr, "%s: error 0x%08X: %s\n", name.c_str(), static_cast<unsigned>(r.hr),
                             r.error.c_str());
                return 1;
            }
            std::printf("%s = %s\n", name.c_str(), value->describe().c_str());
            continue;
        }
        const com::MemberInfo* info = find_member(members, token);
        // An unknown name requires no arguments and takes almost any number of them, so it
        // collects arguments until "--", a known member name or the end.
        int min_args = info ? info->min_args : 0;
        int max_args = info ? info->max_args : 1 << 20;
        std::vector<com::Variant> values;
        // Required arguments are taken even when they read "--" or a member name. With min_args 2,
        // "Foo -- x" passes "--" as text.
        while (i < args.size() && static_cast<int>(values.size()) < max_args) {
            const std::string& a = args[i];
            bool required = static_cast<int>(values.size()) < min_args;
            if (!required && (a == "--" || find_member(members, a))) break;
            auto v = parse_arg(a);
            if (!v) {
                std::fprintf(stderr, "winhost com: bad argument %s\n", a.c_str());
                return 2;
            }
            values.push_back(*v);
            ++i;
        }
        // Passing references lets the member change values, so the "arg" lines printed after the
        // call show those changes.
        std::vector<com::Variant> refs;
        for (auto& v : values) refs.push_back(com::Variant::ref(v));
        // Only a known non-method is read as a property; unknown names are called as methods.
        com::Result r = info && !info->method ? obj.get(token, refs) : obj.call(token, refs);
        if (!r.ok()) {
            std::fprintf(stderr, "%s: error 0x%08X: %s\n", token.c_str(), static_cast<unsigned>(r.hr),
                         r.error.c_str());
            return 1;
        }
        std::printf("%s = %s\n", token.c_str(), r.value.describe().c_str());
        for (size_t k = 0; k < values.size(); ++k)
            std::printf("  arg %zu = %s\n", k + 1, values[k].describe().c_str());
        // A property's False is a value; a method's is its failure.
        const bool is_method = !info || info->method;
        // A Boolean that cannot be read counts as true here, so it does not set the exit code.
        if (is_method && r.value.type() == com::VarType::Bool && !r.value.to_bool().value_or(true))
            answered_false = true;
    }
    // Reached only after every call has been made.
    return answered_false ? 1 : 0;
}

}  // namespace

// Registers the command as "com".
WINHOST_COMMAND("com", kUsage, com_command);
