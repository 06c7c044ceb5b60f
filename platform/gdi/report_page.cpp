// A page of a long report, as a word processor prints one (see
// emf_writer.h): what the suite's PDFs of real documents are made of.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/gdi/emf_writer.h"

namespace platform::gdi {

namespace {

// The same text each time, no two lines alike: words of a few syllables,
// as many different ones as a report has.
class Words {
public:
    // The constant is odd, so distinct seeds give distinct states. Each page number yields its own
    // text, and the same number always yields the same text.
    explicit Words(uint32_t seed) : state_(seed * 2654435761u + 1) {}
    uint32_t next() {
        state_ = state_ * 1103515245u + 12345u;
        // Drops the low eight bits, whose cycles are short in a linear congruential generator
        // modulo 2^32. Results lie in 0..2^24-1.
        return state_ >> 8;
    }
    std::string line(size_t characters) {
        static const char* const kSyllables[] = {"re", "ven", "ue", "quar", "ter", "ly", "fig", "ures", "cost",
                                                 "pro", "duct", "or", "der", "ship", "ment", "ac", "count", "in",
                                                 "voice", "pay", "ments", "sto", "rage", "de", "liv", "ery", "mar",
                                                 "ket", "sa", "les", "ser", "vice", "con", "tract", "part", "s"};
        std::string out;
        // Whole words are added until the length is reached, so a line may run up to a word past
        // `characters`.
        while (out.size() < characters) {
            if (!out.empty()) out += ' ';
            // Each word has one to three syllables, each drawn from the 36 in the table.
            const uint32_t syllables = 1 + next() % 3;
            for (uint32_t i = 0; i < syllables; ++i) out += kSyllables[next() % (sizeof kSyllables / sizeof kSyllables[0])];
        }
        return out;
    }

private:
    uint32_t state_;
};

}  // namespace

std::vector<uint8_t> report_page(int page, int pages, int lines) {
    using namespace std::string_literals;
    // The string-literal suffix keeps the embedded NULs that separate the description's two
    // strings and end it. Concatenating plain character pointers would stop at the first NUL.
    EmfWriter w(21000, 29700, 600, "Nuvexa PDF\0Report page "s + std::to_string(page) + "\0\0"s);
    const double px = 600 / 25.4;
    // Converts millimetres to device pixels at 600 per inch: mm(15) is lround(354.3), which is
    // 354.
    auto mm = [px](double v) { return static_cast<int32_t>(std::lround(v * px)); };
    // Turns points into a negative font height, which GDI takes as the character height: pt(16) is
    // -133 and pt(6.5) is -54.
    auto pt = [](double points) { return -static_cast<int32_t>(std::lround(points * 600 / 72.0)); };
    // Every random draw below, including the photos' noise and the chart, comes from this one
    // generator in order. Reordering or adding a draw changes all the text and figures after it.
    Words words(static_cast<uint32_t>(page));
    w.set_bk_mode(TRANSPARENT);
    w.set_text_align(TA_BASELINE);

    LogFont heading;
    heading.height = pt(16);
    heading.weight = FW_BOLD;
    heading.face_name = "Arial";
    LogFont body;
    body.height = pt(6.5);
    body.weight = FW_NORMAL;
    body.face_name = "Times New Roman";
    LogFont emphasis = body;
    emphasis.italic = 1;
    LogFont figures;
    figures.height = pt(6.5);
    figures.face_name = "Courier New";
    figures.pitch_and_family = FIXED_PITCH | FF_MODERN;
    const uint32_t f_heading = w.create_font(heading), f_body = w.create_font(body),
                   f_emphasis = w.create_font(emphasis), f_figures = w.create_font(figures);

    w.select_object(f_heading);
    w.set_text_color(RGB(0x20, 0x20, 0x60));
    w.text_out_measured(mm(15), mm(18), "Report, page " + std::to_string(page) + " of " + std::to_string(pages));

    // Two photographs beside each other: a texture of its own on each page.
    const int bw = 240, bh = 160;
    for (int photo = 0; photo < 2; ++photo) {
        std::vector<uint32_t> pixels(static_cast<size_t>(bw) * bh);
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x) {
                // Pixels are 0xRRGGBB: red follows x, shifted by photo and page; green follows y
                // with noise; blue is x XOR y.
                const uint32_t noise = words.next() & 0x1F;
                pixels[static_cast<size_t>(y) * bw + x] =
                    (uint32_t((x + photo * 60 + page * 7) & 0xFF) << 16) | (uint32_t((y * 3 + noise) & 0xFF) << 8) |
                    uint32_t((x ^ y) & 0xFF);
            }
        // The 240 by 160 pixels are stretched over 60 by 40 mm, side by side at 15 and 80 mm.
        w.stretch_dibits(mm(15 + photo * 65), mm(22), mm(60), mm(40), make_dib(bw, bh, 24, pixels));
    }
    // A chart of three series over four years of days.
    const uint32_t frame = w.create_pen(PS_SOLID, mm(0.2), RGB(0, 0, 0));
    w.select_object(frame);
    w.select_object(EmfWriter::stock(NULL_BRUSH));
    w.rectangle({mm(145), mm(22), mm(195), mm(62)});
    uint32_t series[3];
    for (int s = 0; s < 3; ++s) {
        series[s] = w.create_pen(PS_SOLID, mm(0.15), s == 0 ? RGB(0xC0, 0, 0) : s == 1 ? RGB(0, 0x80, 0) : RGB(0, 0, 0xC0));
        w.select_object(series[s]);
        std::vector<PointL> points;
        double value = 20 + s * 8;
        for (int day = 0; day < 1461; ++day) {
            // Each day moves the value by -1 to 1 mm in steps of 0.001, clamped to 1..39 so the
            // line stays inside the 40 mm frame. The 1461 days cross its 50 mm width.
            value = std::clamp(value + static_cast<double>(words.next() % 2001) / 1000.0 - 1.0, 1.0, 39.0);
            points.push_back({mm(145 + day * 50.0 / 1461), mm(62 - value)});
        }
        w.polyline(points);
    }

    // Body text, a sentence in italics now and then.
    const double top = 70, leading = 2.4;
    for (int i = 0; i < lines; ++i) {
        const bool italic = i % 9 == 4;
        w.select_object(italic ? f_emphasis : f_body);
        w.set_text_color(italic ? RGB(0x60, 0, 0) : RGB(0, 0, 0));
        w.text_out_measured(mm(15), mm(top + i * leading), words.line(105));
    }

    // A table of figures with ruled lines.
    const double table = top + lines * leading + 4;
    const uint32_t rule = w.create_pen(PS_SOLID, mm(0.2), RGB(0x40, 0x40, 0x40));
    w.select_object(rule);
    w.select_object(f_figures);
    w.set_text_color(RGB(0, 0, 0));
    const int rows = 12;
    for (int row = 0; row <= rows; ++row) {
        w.move_to(mm(15), mm(table + row * 4));
        w.line_to(mm(195), mm(table + row * 4));
        // Thirteen rules bound twelve rows; the break keeps figures out of the space below the
        // last rule.
        if (row == rows) break;
        // Baselines sit 3 mm below each rule. Each cell holds a number below 100000, a point, and
        // a number below 100.
        for (int column = 0; column < 6; ++column)
            w.text_out_measured(mm(17 + column * 30), mm(table + row * 4 + 3),
                                std::to_string(words.next() % 100000) + "." + std::to_string(words.next() % 100));
    }
    // Seven vertical rules at 30 mm steps, from 15 to 195 mm, close the six columns.
    for (int column = 0; column <= 6; ++column) {
        w.move_to(mm(15 + column * 30), mm(table));
        w.line_to(mm(15 + column * 30), mm(table + rows * 4));
    }

    // Every created object is deleted before finishing. The stock null brush was never created and
    // is left alone.
    for (uint32_t h : {f_heading, f_body, f_emphasis, f_figures, rule, frame, series[0], series[1], series[2]})
        w.delete_object(h);
    return w.finish();
}

}  // namespace platform::gdi
