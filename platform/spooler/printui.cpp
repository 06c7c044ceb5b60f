// The printer set-up commands: `rundll32 printui.dll,PrintUIEntry ...`.
#include <map>
#include <optional>

#include "platform/core/clock.h"
#include "platform/spooler/spooler.h"
#include "platform/spooler/store.h"
#include "platform/spooler/testpage.h"

namespace platform::spooler {

using detail::iequals;
using detail::lower;

namespace {

// quoted marks a token that came from a "..." group or held blanks. parse never treats a quoted
// token as a switch, so a quoted "/n" becomes a setting.
struct Token {
    std::string text;
    bool quoted = false;
};

// Splits the command text: a token is a bare word without '"' or a whole
// "..." group without an inner '"'. Anything else (a quote inside a word,
// text glued to a closing quote, a quote left open) is refused: a name
// holding '"' cannot be told apart from the quoting around it.
// On refusal `bad_after` is the token before the offending one.
std::optional<std::vector<Token>> tokenize(std::string_view s, std::string& bad_after) {
    // For example, /n "Office Laser" /k yields "/n", "Office Laser" (quoted) and "/k".
    std::vector<Token> out;
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (i < s.size()) {
        if (blank(s[i])) {
            ++i;
            continue;
        }
        Token t;
        if (s[i] == '"') {
            auto close = s.find('"', i + 1);
            // The closing quote must be followed by a blank or the end of the text, so "a"b is
            // refused along with an unclosed quote.
            if (close == std::string_view::npos || (close + 1 < s.size() && !blank(s[close + 1]))) {
                // bad_after stays empty when the very first token is the offending one.
                bad_after = out.empty() ? "" : out.back().text;
                return std::nullopt;
            }
            // "" yields an empty token that is still marked quoted.
            t.text = std::string(s.substr(i + 1, close - i - 1));
            t.quoted = true;
            i = close + 1;
        } else {
            size_t end = i;
            while (end < s.size() && !blank(s[end])) ++end;
            t.text = std::string(s.substr(i, end - i));
            // A quote anywhere inside a bare word, as in Bad"Name, refuses the whole command.
            if (t.text.find('"') != std::string::npos) {
                bad_after = out.empty() ? "" : out.back().text;
                return std::nullopt;
            }
            i = end;
        }
        out.push_back(std::move(t));
    }
    return out;
}

// Filled by parse and read by run and the command functions. values keeps the last value given for
// a repeated switch.
struct Command {
    std::map<std::string, std::string> values;  // "/n" -> printer, ...
    std::vector<std::string> flags;             // lower-cased switches without values
    std::vector<std::string> settings;          // /Xs settings and values
    bool has(const char* flag) const {
        for (const auto& f : flags) {
            if (f == flag) return true;
        }
        return false;
    }
    std::optional<std::string> value(const char* key) const {
        auto it = values.find(key);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
};

// Reads switches and their values; ERROR_SUCCESS or the reason.
uint32_t parse(const std::vector<Token>& tokens, Command& c) {
    static const char* with_value[] = {"/f", "/r", "/m", "/n", "/b"};
    static const char* plain[] = {"/if", "/ii", "/xs", "/p", "/k", "/q", "/gw"};
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        // Quoted, empty and non-slash tokens keep their order in settings, which set_settings
        // reads as key and value pairs.
        if (t.quoted || t.text.empty() || t.text[0] != '/') {
            c.settings.push_back(t.text);
            continue;
        }
        std::string sw = lower(t.text);
        bool known = false;
        for (const char* v : with_value) {
            if (sw == v) {
                if (i + 1 >= tokens.size()) return ERROR_INVALID_PARAMETER;
                c.values[sw] = tokens[++i].text;
                known = true;
            }
        }
        for (const char* f : plain) {
            if (sw == f) {
                c.flags.push_back(sw);
                known = true;
            }
        }
        if (!known) return ERROR_INVALID_PARAMETER;
    }
    return ERROR_SUCCESS;
}

// Prefers the code the failed spooler call left as last error, and uses fallback only when that
// code is 0.
uint32_t last_or(uint32_t fallback) {
    uint32_t e = GetLastError();
    return e ? e : fallback;
}

std::optional<uint32_t> attribute_bit(std::string_view name) {
    static const std::map<std::string, uint32_t> bits = {
        {"queued", PRINTER_ATTRIBUTE_QUEUED},
        {"direct", PRINTER_ATTRIBUTE_DIRECT},
        {"shared", PRINTER_ATTRIBUTE_SHARED},
        {"hidden", PRINTER_ATTRIBUTE_HIDDEN},
        {"enabledevq", PRINTER_ATTRIBUTE_ENABLE_DEVQ},
        {"keepprintedjobs", PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS},
        {"docompletefirst", PRINTER_ATTRIBUTE_DO_COMPLETE_FIRST},
        {"workoffline", PRINTER_ATTRIBUTE_WORK_OFFLINE},
        {"enablebidi", PRINTER_ATTRIBUTE_ENABLE_BIDI},
        {"rawonly", PRINTER_ATTRIBUTE_RAW_ONLY},
        {"published", PRINTER_ATTRIBUTE_PUBLISHED},
    };
    // The lookup is case-insensitive, so "+Shared" and "+shared" both select the shared bit.
    auto it = bits.find(lower(name));
    if (it == bits.end()) return std::nullopt;
    return it->second;
}

// An open printer that closes itself.
struct OpenedPrinter {
    PrinterHandle h = 0;
    ~OpenedPrinter() {
        if (h) ClosePrinter(h);
    }
};

// Needs /f, /r and a non-empty /m. The printer is named by /b, or after the model when /b is
// absent. Only the named model is installed, then the printer gets that model as driver, the fixed
// processor, the RAW datatype and priority 1. The handle AddPrinter returns is closed at once.
uint32_t add_from_inf(const Command& c) {
    auto inf = c.value("/f");
    auto port = c.value("/r");
    auto model = c.value("/m");
    if (!inf || !port || !model || model->empty()) return ERROR_INVALID_PARAMETER;
    std::string name = c.value("/b").value_or(*model);
    if (uint32_t e = install_inf(*inf, *model)) return e;
    PrinterInfo2 r;
    r.pPrinterName = name;
    r.pPortName = *port;
    r.pDriverName = *model;
    r.pPrintProcessor = kPrintProcessor;
    r.pDatatype = kDatatypeRaw;
    r.Priority = 1;
    PrinterHandle h = AddPrinter("", 2, r);
    if (!h) return last_or(ERROR_INVALID_PARAMETER);
    ClosePrinter(h);
    return ERROR_SUCCESS;
}

uint32_t set_settings(const std::string& printer, const std::vector<std::string>& s) {
    OpenedPrinter o;
    PrinterDefaults d;
    d.DesiredAccess = PRINTER_ACCESS_ADMINISTER;
    if (!OpenPrinter(printer, &o.h, &d)) return last_or(ERROR_INVALID_PRINTER_NAME);
    uint32_t needed = 0;
    PrinterInfo2 r;
    // The first call only learns the size. The second fills r.
    GetPrinter(o.h, 2, nullptr, 0, &needed);
    if (!GetPrinter(o.h, 2, &r, needed, &needed)) return last_or(ERROR_INVALID_PARAMETER);
    // apply_level2 replaces the stored device mode only when pDevMode is set, so clearing it keeps
    // the printer's own.
    r.pDevMode.reset();  // leave the device mode as it is

    bool changed = false;
    std::vector<uint32_t> commands;
    for (size_t i = 0; i < s.size(); ++i) {
        std::string key = lower(s[i]);
        auto next = [&]() -> std::optional<std::string> {
            if (i + 1 >= s.size()) return std::nullopt;
            return s[++i];
        };
        // status takes one value. The commands are collected and run only after the level-2 write,
        // in the order given.
        if (key == "status") {
            auto v = next();
            if (!v) return ERROR_INVALID_PARAMETER;
            std::string what = lower(*v);
            if (what == "pause") {
                commands.push_back(PRINTER_CONTROL_PAUSE);
            } else if (what == "resume") {
                commands.push_back(PRINTER_CONTROL_RESUME);
            } else if (what == "purge") {
                commands.push_back(PRINTER_CONTROL_PURGE);
            } else {
                return ERROR_INVALID_PARAMETER;
            }
        } else if (key == "attributes") {
            size_t count = 0;
            // Consumes consecutive +name and -name tokens, as in "attributes +shared -hidden". The
            // first token without a sign ends the list and is read as the next key.
            while (i + 1 < s.size() && !s[i + 1].empty() && (s[i + 1][0] == '+' || s[i + 1][0] == '-')) {
                const std::string& a = s[++i];
                auto bit = attribute_bit(std::string_view(a).substr(1));
                if (!bit) return ERROR_INVALID_PARAMETER;
                if (a[0] == '+') {
                    r.Attributes |= *bit;
                } else {
                    r.Attributes &= ~*bit;
                }
                ++count;
            }
            if (count == 0) return ERROR_INVALID_PARAMETER;
            changed = true;
        } else if (key == "datatype" || key == "printprocessor" || key == "portname") {
            auto v = next();
            if (!v) return ERROR_INVALID_PARAMETER;
            if (key == "datatype") r.pDatatype = *v;
            if (key == "printprocessor") r.pPrintProcessor = *v;
            if (key == "portname") r.pPortName = *v;
            changed = true;
        } else {
            return ERROR_INVALID_PARAMETER;
        }
    }
    // A command line that changes nothing is refused.
    if (!changed && commands.empty()) return ERROR_INVALID_PARAMETER;
    // The default-printer bit is reported, not set, here.
    r.Attributes &= ~PRINTER_ATTRIBUTE_DEFAULT;
    // The level-2 record is written only when a field changed, so a plain "status pause" does not
    // rewrite the printer.
    if (changed && !SetPrinter(o.h, 2, &r, 0)) return last_or(ERROR_INVALID_PARAMETER);
    for (uint32_t command : commands) {
        // Each command is a separate level-0 call. The first failure stops the loop, and earlier
        // commands stay applied.
        if (!SetPrinter(o.h, 0, nullptr, command)) return last_or(ERROR_INVALID_PRINTER_COMMAND);
    }
    return ERROR_SUCCESS;
}

uint32_t properties(const std::string& printer) {
    OpenedPrinter o;
    // Opened with no defaults, so OpenPrinter grants PRINTER_ACCESS_USE and no administrator right
    // is needed.
    if (!OpenPrinter(printer, &o.h)) return last_or(ERROR_INVALID_PRINTER_NAME);
    if (!PrinterProperties(0, o.h)) return last_or(ERROR_CANCELLED);
    return ERROR_SUCCESS;
}

uint32_t test_page(const std::string& printer) {
    auto info = printer_info(printer);
    if (!info) return ERROR_INVALID_PRINTER_NAME;
    detail::TestPageFacts facts;
    facts.printer = info->pPrinterName;
    facts.driver = info->pDriverName;
    facts.port = info->pPortName;
    facts.datatype = info->pDatatype;
    auto t = platform::core::to_utc(platform::core::now_unix_ms());
    char when[64];
    // Formats the submission time as YYYY-MM-DD hh:mm:ss in UTC.
    std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d UTC", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    facts.submitted = when;
    // dpi is filled only when the printer's device mode gives a positive print quality.
    if (info->pDevMode && info->pDevMode->dmPrintQuality > 0) facts.dpi = info->pDevMode->dmPrintQuality;
    JobSubmission job;
    job.printer = info->pPrinterName;
    job.document = "Test Page";
    uint32_t error = 0;
    // submit_emf_job returns 0 on failure and leaves its reason in error.
    if (submit_emf_job(job, {detail::make_test_page_emf(facts)}, &error) == 0) return error;
    return ERROR_SUCCESS;
}

// Precedence runs /if, /ii, /xs, /p, /k, so only the first present switch acts. /ii without /f
// succeeds and does nothing. The last three need /n.
uint32_t run(const Command& c) {
    if (c.has("/if")) return add_from_inf(c);
    if (c.has("/ii")) {
        // The add-printer wizard's INF road, without a window: the INF's
        // drivers are installed; which printer to add stays the user's choice.
        auto inf = c.value("/f");
        return inf ? install_inf(*inf, "") : ERROR_SUCCESS;
    }
    auto printer = c.value("/n");
    if (c.has("/xs")) return printer ? set_settings(*printer, c.settings) : ERROR_INVALID_PARAMETER;
    if (c.has("/p")) return printer ? properties(*printer) : ERROR_INVALID_PARAMETER;
    if (c.has("/k")) return printer ? test_page(*printer) : ERROR_INVALID_PARAMETER;
    return ERROR_INVALID_PARAMETER;
}

// Stores the result as last error too, so callers can read it either way. A result of 0 resets
// last error through SetLastError.
uint32_t finish(uint32_t code) {
    SetLastError(code);
    return code;
}

}  // namespace

// On a tokenize refusal, a token following /n, /b or /m reports a bad printer name. Example: /n
// Bad"Name gives bad_after "/n" and so ERROR_INVALID_PRINTER_NAME.
uint32_t PrintUIEntry(std::string_view tail) {
    std::string bad_after;
    auto tokens = tokenize(tail, bad_after);
    if (!tokens) {
        std::string sw = lower(bad_after);
        return finish(sw == "/n" || sw == "/b" || sw == "/m" ? ERROR_INVALID_PRINTER_NAME : ERROR_INVALID_PARAMETER);
    }
    Command c;
    if (uint32_t e = parse(*tokens, c)) return finish(e);
    return finish(run(c));
}

uint32_t PrintUIEntry(const std::vector<std::string>& args) {
    std::vector<Token> tokens;
    for (size_t i = 0; i < args.size(); ++i) {
        // The arguments arrive already split, so any quote inside one is refused, using the same
        // mapping on the argument before it.
        if (args[i].find('"') != std::string::npos) {
            std::string sw = i > 0 ? lower(args[i - 1]) : "";
            return finish(sw == "/n" || sw == "/b" || sw == "/m" ? ERROR_INVALID_PRINTER_NAME
                                                                  : ERROR_INVALID_PARAMETER);
        }
        // An argument that held blanks was quoted on the command line.
        bool quoted = args[i].empty() || args[i].find_first_of(" \t") != std::string::npos;
        tokens.push_back(Token{args[i], quoted});
    }
    Command c;
    if (uint32_t e = parse(tokens, c)) return finish(e);
    return finish(run(c));
}

}  // namespace platform::spooler
