#include "components/tessiro/constant.h"

#include <cctype>

#include "platform/files/files.h"
#include "shared/common/module_path.h"
#include "shared/common/text.h"

namespace constant {

namespace {

std::string g_word;  // cached for the life of the process

// A plain word: letters, digits, '_' and '-'. Anything else could steer
// the default log file's path or the debug key into another place.
bool plain_word(const std::string& w) {
    if (w.empty()) return false;
    for (unsigned char c : w) {
        if (!std::isalnum(c) && c != '_' && c != '-') return false;
    }
    return true;
}

}  // namespace

std::string library_folder() {
    std::string f = common_module::own_folder();
    if (f.empty() || f.back() != '\\') f += '\\';
    return f;
}

void load_proxy_ini() {
    std::string text;
    if (auto bytes = platform::files::read_all(library_folder() + "proxy.ini")) {
        text.assign(bytes->begin(), bytes->end());
    }
    std::string w = common_text::replace_all(text, " ", "");
    size_t eq = w.rfind('=');
    if (eq != std::string::npos) w = w.substr(eq + 1);
    // Line ends of either convention end the word.
    w = common_text::replace_all(w, "\r", "");
    w = common_text::replace_all(w, "\n", "");
    w = common_text::replace_all(w, "\t", "");
    g_word = plain_word(w) ? w : "Nuvexa";
}

const std::string& product_word() {
    if (g_word.empty()) load_proxy_ini();
    return g_word;
}

std::string debug_key_path() { return "HKLM\\SOFTWARE\\" + product_word() + "\\debug"; }

std::string default_log_file() { return library_folder() + product_word() + ".log"; }

}  // namespace constant
