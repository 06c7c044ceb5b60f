// Text for the text box: Windows ANSI encoding, Helvetica metrics, wrapping.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/pdfproc/internal.h"

namespace platform::pdfproc::detail {

namespace {

// Helvetica advance widths (thousandths of the size) for codes 32..126.
constexpr uint16_t kAscii[95] = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // space../
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556,                                // 0..9
    278, 278, 584, 584, 584, 556, 1015,                                              // :..@
    667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833,                 // A..M
    722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611,                 // N..Z
    278, 278, 278, 469, 556, 333,                                                    // [..`
    556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833,                 // a..m
    556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500,                 // n..z
    334, 260, 334, 584,                                                              // {..~
};

// Codes 128..255 of the Windows ANSI encoding.
constexpr uint16_t kHigh[128] = {
    556, 556, 222, 556, 333, 1000, 556, 556, 333, 1000, 667, 333, 1000, 556, 611, 556,  // 0x80
    556, 222, 222, 333, 333, 350, 556, 1000, 333, 1000, 500, 333, 944, 556, 500, 667,   // 0x90
    278, 333, 556, 556, 556, 556, 260, 556, 333, 737, 370, 556, 584, 333, 737, 333,     // 0xA0
    400, 584, 333, 333, 333, 556, 537, 278, 333, 333, 365, 556, 834, 834, 834, 611,     // 0xB0
    667, 667, 667, 667, 667, 667, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,    // 0xC0
    722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,     // 0xD0
    556, 556, 556, 556, 556, 556, 889, 500, 556, 556, 556, 556, 278, 278, 278, 278,     // 0xE0
    556, 556, 556, 556, 556, 556, 556, 584, 611, 556, 556, 556, 556, 500, 556, 500,     // 0xF0
};

// Unicode code points of the codes 0x80..0x9F (0 = unused).
constexpr uint16_t kWin80[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

char ansi_of(uint32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
    for (int i = 0; i < 32; ++i)
        if (kWin80[i] && kWin80[i] == cp) return static_cast<char>(0x80 + i);
    return '?';
}

}  // namespace

std::string to_win_ansi(std::string_view s) {
    std::string out;
    for (const char32_t cp : platform::core::code_points_or(s, U'?')) out += ansi_of(cp);
    return out;
}

double helvetica_width(std::string_view s) {
    double w = 0;
    for (unsigned char c : s) {
        if (c >= 32 && c <= 126) w += kAscii[c - 32];
        else if (c >= 128) w += kHigh[c - 128];
        else if (c == '\t') w += kAscii[0];
    }
    return w;
}

namespace {

// The lines of `text` broken at CR, LF or CR LF and wrapped to `max_width`:
// a character is `units(c)` thousandths of the size wide, `scale` points a
// thousandth; a word longer than a line is cut.
template <class Ch, class Units>
std::vector<std::basic_string<Ch>> wrap(std::basic_string_view<Ch> text, double scale, double max_width,
                                        const Units& units) {
    using View = std::basic_string_view<Ch>;
    auto width_of = [&](View s) {
        double w = 0;
        for (Ch c : s) w += units(c);
        return w * scale;
    };
    const Ch blank = static_cast<Ch>(' ');
    const double space = width_of(View(&blank, 1));
    std::vector<std::basic_string<Ch>> lines;
    std::basic_string<Ch> line;
    double line_width = 0;

    // Starts a line with `word`, cutting off as many full lines as a word
    // wider than the box needs (at least one character each).
    auto start_line = [&](View word) {
        size_t from = 0;
        double w = 0;
        for (size_t i = 0; i < word.size(); ++i) {
            double cw = width_of(word.substr(i, 1));
            if (i > from && w + cw > max_width) {
                lines.emplace_back(word.substr(from, i - from));
                from = i;
                w = 0;
            }
            w += cw;
        }
        line.assign(word.substr(from));
        line_width = w;
    };

    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != static_cast<Ch>('\r') && text[i] != static_cast<Ch>('\n')) continue;
        // One paragraph: text[start, i).
        View para = text.substr(start, i - start);
        line.clear();
        line_width = 0;
        size_t pos = 0;
        while (pos < para.size()) {
            size_t sp = para.find(blank, pos);
            if (sp == View::npos) sp = para.size();
            View word = para.substr(pos, sp - pos);
            pos = sp + 1;
            if (word.empty()) continue;
            double ww = width_of(word);
            if (line.empty()) {
                start_line(word);
            } else if (line_width + space + ww <= max_width) {
                line += blank;
                line.append(word);
                line_width += space + ww;
            } else {
                lines.push_back(line);
                start_line(word);
            }
        }
        lines.push_back(line);
        if (i < text.size() && text[i] == static_cast<Ch>('\r') && i + 1 < text.size() &&
            text[i + 1] == static_cast<Ch>('\n'))
            ++i;
        start = i + 1;
    }
    return lines;
}

}  // namespace

std::vector<std::string> wrap_lines(std::string_view text, double size, double max_width) {
    return wrap(text, size / 1000.0, max_width, [](char c) { return helvetica_width(std::string_view(&c, 1)); });
}

std::vector<std::u32string> wrap_lines(std::u32string_view text, double size, double max_width,
                                       const std::function<double(char32_t)>& units) {
    return wrap(text, size / 1000.0, max_width, units);
}

bool win_ansi_holds(std::string_view utf8) {
    // Bytes that are no UTF-8 are drawn as "?", which it holds.
    for (const char32_t cp : platform::core::code_points_or(utf8, U'?'))
        if (cp != '?' && ansi_of(cp) == '?') return false;
    return true;
}

double text_box_padding(double width) { return std::min(1.0, width / 50); }

std::optional<double> fitting_size(bool fit, double height, const std::function<double(double)>& needed) {
    double size = 10;
    if (!fit) return size;
    while (size > 1 && needed(size) > height) size -= 0.25;
    for (int step = 0; needed(size) > height; ++step) {
        if (step == 350) return std::nullopt;
        size *= 0.96;
    }
    return size;
}

}  // namespace platform::pdfproc::detail
