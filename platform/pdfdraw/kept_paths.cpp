#include "platform/pdfdraw/kept_paths.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platform/core/fd_io.h"
#include "platform/pdfdraw/scratch_file.h"

namespace platform::pdfdraw::detail {

namespace {

// One record of a kept path: its operation, then for a move or a line the
// point's two fixed-point coordinates.
constexpr size_t kRecord = 1 + 2 * sizeof(int32_t);
constexpr size_t kPiece = 256 << 10;

// cairo's conversion of a device coordinate to its fixed point (24.8): the
// double added to 1.5 * 2^44 holds the rounded value (ties to even) in its
// low 32 bits, wrapped as cairo wraps it.
int32_t fixed_of(double d) {
    const double t = d + 26388279066624.0;
    uint64_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

int32_t minus(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The stand-in: A, B and C are corners of a square of side 2S around the
// page, G1..G8 run from C along the top side, each 2^17 further and off the
// side by 1 to 256 units (above for odd, below for even ones: no three in
// a line), D is the fourth corner. Device units, so cairo holds them exactly.
constexpr double kSide = 1 << 20;
constexpr double kStep = 1 << 17;
constexpr int kCodes = 8;

std::array<std::array<double, 2>, KeptPaths::kStandInPoints> stand_in_points(uint32_t path, uint32_t nonce) {
    std::array<std::array<double, 2>, KeptPaths::kStandInPoints> p{};
    p[0] = {-kSide, -kSide};
    p[1] = {kSide, -kSide};
    p[2] = {kSide, kSide};
    const uint64_t code = (uint64_t(nonce) << 32) | path;
    for (int k = 1; k <= kCodes; ++k) {
        const double v = double((code >> (8 * (k - 1))) & 0xFF) + 1;
        p[2 + k] = {kSide - k * kStep, kSide + (k % 2 ? v : -v)};
    }
    p[11] = {-kSide, kSide};
    return p;
}

uint32_t random_nonce() {
    uint32_t n = 0;
    if (::getrandom(&n, sizeof n, 0) != sizeof n) n = static_cast<uint32_t>(::getpid()) * 2654435761u;
    return n;
}

// Reads `n` bytes at `at`.
bool read_at(int fd, char* data, size_t n, uint64_t at) {
    while (n > 0) {
        const ssize_t got = ::pread(fd, data, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got, n -= static_cast<size_t>(got), at += static_cast<uint64_t>(got);
    }
    return true;
}

// Beyond what any reader draws: a coordinate further out is written as this.
constexpr double kMostWritten = 1e20;

}  // namespace

size_t format_coordinate(double v, char* out) {
    if (v == 0 || std::isnan(v)) v = 0;  // a negative zero is written as zero
    v = std::clamp(v, -kMostWritten, kMostWritten);
    const double t = v * 1000;
    // `t` is v * 1000 rounded; the exact product lies within half a unit of
    // its last place (at most |t| / 2^52). Unless that leaves it next to a
    // half, its nearest whole number is what printf rounds to.
    if (std::fabs(t) < 0x1p52) {
        const double r = std::nearbyint(t);
        if (std::fabs(std::fabs(t - r) - 0.5) > std::fabs(t) * 0x1p-52) {
            const bool negative = v < 0;
            uint64_t n = static_cast<uint64_t>(std::fabs(r));
            char* p = out;
            if (negative) *p++ = '-';
            p = std::to_chars(p, out + 32, n / 1000).ptr;
            unsigned frac = static_cast<unsigned>(n % 1000);
            if (frac) {
                *p++ = '.';
                *p++ = static_cast<char>('0' + frac / 100);
                frac %= 100;
                if (frac) {
                    *p++ = static_cast<char>('0' + frac / 10);
                    if (frac % 10) *p++ = static_cast<char>('0' + frac % 10);
                }
            }
            return static_cast<size_t>(p - out);
        }
    }
    char* end = std::to_chars(out, out + 32, v, std::chars_format::fixed, 3).ptr;
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
    return static_cast<size_t>(end - out);
}

KeptPaths::KeptPaths(uint64_t min_points) : min_points_(min_points), nonce_(random_nonce()) {}

KeptPaths::~KeptPaths() {
    if (fd_ >= 0) ::close(fd_);
}

bool KeptPaths::keeps(uint64_t points) const {
    return !failed_ && points >= min_points_ && paths_.size() < 0xFFFFFFF0u && page_ > 0;
}

bool KeptPaths::write_out() {
    if (failed_ || pending_.empty()) return !failed_;
    if (fd_ < 0) fd_ = open_scratch_file();
    failed_ = fd_ < 0 || !core::write_fully(fd_, pending_.data(), pending_.size());
    if (!failed_) written_ += pending_.size();
    pending_.clear();
    return !failed_;
}

void KeptPaths::put(Op op, Fixed p) {
    if (failed_) return;
    pending_.push_back(static_cast<char>(op));
    if (op == Op::Move || op == Op::Line) {
        char xy[2 * sizeof(int32_t)];
        std::memcpy(xy, &p.x, sizeof p.x);
        std::memcpy(xy + sizeof p.x, &p.y, sizeof p.y);
        pending_.append(xy, sizeof xy);
    }
    if (pending_.size() >= kPiece) write_out();
}

// Adds an operation; the line held until now goes into the path for good.
void KeptPaths::add(Op op, Fixed p) {
    if (held_) put(Op::Line, last_pt_);
    prev_op_ = last_op_, prev_pt_ = last_pt_;
    last_op_ = op, last_pt_ = p;
    held_ = op == Op::Line;
    if (!held_) put(op, p);
}

// Drops the line held last: the operation before it is the last again.
void KeptPaths::drop_line() {
    last_op_ = prev_op_, last_pt_ = prev_pt_;
    prev_op_ = Op::None;
    held_ = false;
}

void KeptPaths::begin() {
    start_ = written_ + pending_.size();
    pieces_ = false;
    has_current_ = false, needs_move_to_ = true, held_ = false;
    last_op_ = prev_op_ = Op::None;
}

// Ends the path or piece being built, as cairo ends a path it writes: its
// last line held goes in, and a closed last figure (or a lone move) is
// followed by a move to its current point.
void KeptPaths::end_part() {
    if (held_) put(Op::Line, last_pt_);
    if (needs_move_to_ && has_current_) put(Op::Move, current_);
    has_current_ = false, needs_move_to_ = true, held_ = false;
    last_op_ = prev_op_ = Op::None;
}

void KeptPaths::piece() {
    end_part();
    if (!pieces_) whole_ = written_ + pending_.size() - start_;
    pieces_ = true;
    put(Op::Piece, Fixed{});
}

void KeptPaths::new_sub_path() {
    needs_move_to_ = true;
    has_current_ = false;
}

void KeptPaths::move_to_fixed(Fixed p) {
    new_sub_path();
    has_current_ = true;
    current_ = last_move_ = p;
}

// A move is put into the path when a line follows it.
void KeptPaths::move_to_apply() {
    if (!needs_move_to_) return;
    needs_move_to_ = false;
    last_move_ = current_;
    add(Op::Move, current_);
}

void KeptPaths::line_to_fixed(Fixed p) {
    if (!has_current_) return move_to_fixed(p);
    move_to_apply();
    // A line of no length is left out, but for the first of a figure.
    if (last_op_ != Op::Move && p == current_) return;
    // A line that goes on in the direction of the last one (not back along
    // it), or follows one of no length, takes the last one's place.
    if (last_op_ == Op::Line) {
        const Fixed a = prev_pt_, b = current_;
        if (a == b) {
            drop_line();
        } else {
            const int32_t dx1 = minus(b.x, a.x), dy1 = minus(b.y, a.y);
            const int32_t dx2 = minus(p.x, b.x), dy2 = minus(p.y, b.y);
            const bool same = int64_t(dy1) * dx2 == int64_t(dy2) * dx1;
            const bool backwards = ((dx1 ^ dx2) | (dy1 ^ dy2)) < 0;
            if (same && !backwards) drop_line();
        }
    }
    current_ = p;
    add(Op::Line, p);
}

void KeptPaths::move_to(double x, double y) { move_to_fixed({fixed_of(x), fixed_of(y)}); }
void KeptPaths::line_to(double x, double y) { line_to_fixed({fixed_of(x), fixed_of(y)}); }

void KeptPaths::close_path() {
    if (!has_current_) return;
    // The closing line decides what is left out, then goes itself.
    line_to_fixed(last_move_);
    if (last_op_ == Op::Line) drop_line();
    needs_move_to_ = true;
    add(Op::Close, Fixed{});
}

bool KeptPaths::end() {
    end_part();
    if (!write_out()) return false;
    const uint64_t bytes = written_ - start_;
    last_ = static_cast<uint32_t>(paths_.size());
    if (pieces_) {
        paths_.push_back({start_, whole_, false});
        paths_.push_back({start_ + whole_, bytes - whole_, true});
    } else {
        paths_.push_back({start_, bytes, false});
    }
    pages_.insert(page_);
    return true;
}

void KeptPaths::stand_in(cairo_t* cr, bool outline) {
    const uint32_t number = outline && last_ + 1 < paths_.size() && paths_[last_ + 1].pieces ? last_ + 1 : last_;
    cairo_matrix_t saved;
    cairo_get_matrix(cr, &saved);
    cairo_identity_matrix(cr);
    const auto p = stand_in_points(number, nonce_);
    cairo_move_to(cr, p[0][0], p[0][1]);
    for (int i = 1; i < kStandInPoints; ++i) cairo_line_to(cr, p[i][0], p[i][1]);
    cairo_close_path(cr);
    cairo_set_matrix(cr, &saved);
}

std::optional<KeptPaths::Match> KeptPaths::recognise(const Written& w) const {
    // The map from device space to where the stand-in was written, from
    // three of its corners.
    cairo_matrix_t m;
    m.xx = (w[1][0] - w[0][0]) / (2 * kSide), m.yx = (w[1][1] - w[0][1]) / (2 * kSide);
    m.xy = (w[2][0] - w[1][0]) / (2 * kSide), m.yy = (w[2][1] - w[1][1]) / (2 * kSide);
    m.x0 = w[0][0] + kSide * (m.xx + m.xy), m.y0 = w[0][1] + kSide * (m.yx + m.yy);
    const double det = m.xx * m.yy - m.xy * m.yx;
    if (!std::isfinite(det) || std::fabs(det) < 1e-6 || !std::isfinite(m.x0) || !std::isfinite(m.y0))
        return std::nullopt;
    // Where a point of the stand-in lands, within what three decimals and
    // the map worked out from them leave open.
    constexpr double kNear = 0.05;
    auto near = [&](double x, double y, const std::array<double, 2>& at) {
        cairo_matrix_transform_point(&m, &x, &y);
        return std::fabs(x - at[0]) <= kNear && std::fabs(y - at[1]) <= kNear;
    };
    if (!near(-kSide, kSide, w[11])) return std::nullopt;
    // Each code point: how far off the side it lies, in whole units.
    const double side2 = m.xy * m.xy + m.yy * m.yy;
    uint64_t code = 0;
    for (int k = 1; k <= kCodes; ++k) {
        double x = kSide - k * kStep, y = kSide;
        cairo_matrix_transform_point(&m, &x, &y);
        const double off = ((w[2 + k][0] - x) * m.xy + (w[2 + k][1] - y) * m.yy) / side2;
        const double v = std::nearbyint(k % 2 ? off : -off);
        if (!(v >= 1 && v <= 256) || !near(kSide - k * kStep, kSide + (k % 2 ? v : -v), w[2 + k])) return std::nullopt;
        code |= uint64_t(v - 1) << (8 * (k - 1));
    }
    const uint32_t path = static_cast<uint32_t>(code), nonce = static_cast<uint32_t>(code >> 32);
    if (nonce != nonce_ || path >= paths_.size()) return std::nullopt;
    return Match{path, m};
}

void KeptPaths::write(uint32_t path, const cairo_matrix_t& map, std::string_view paint, bool round_caps,
                      Pipeline& to) const {
    const Path& kept = paths_.at(path);
    if (fd_ < 0) throw std::runtime_error("a kept path was not written out");
    const std::string end = std::string(paint) + "\n";
    // A fill is written with its lone points, as for round ends.
    const bool round_ends = paint == "f" || paint == "f*" || round_caps;
    write_records(kept.offset, kept.offset + kept.bytes, map, round_ends, kept.pieces ? end.c_str() : nullptr, to);
    to.write(reinterpret_cast<const unsigned char*>(end.data()), end.size());
}

void KeptPaths::write_records(uint64_t from, uint64_t to_offset, const cairo_matrix_t& map, bool round_ends,
                              const char* stroke, Pipeline& to) const {
    std::string in(std::min<uint64_t>(to_offset - from, kPiece), '\0');
    std::string out;
    out.reserve(kPiece + 128);
    size_t line = 0;  // characters on the line so far
    auto point = [&](int32_t fx, int32_t fy, char op) {
        double x = fx / 256.0, y = fy / 256.0;
        cairo_matrix_transform_point(&map, &x, &y);
        char text[80];
        size_t n = format_coordinate(x, text);
        text[n++] = ' ';
        n += format_coordinate(y, text + n);
        text[n++] = ' ';
        text[n++] = op;
        // Lines of about 80 characters, as cairo writes them.
        line += n + 1;
        text[n++] = line > 72 ? '\n' : ' ';
        if (line > 72) line = 0;
        out.append(text, n);
    };
    // What cairo leaves out where it writes a path: a figure's line of no
    // length from its start, and its close, until a line has gone out,
    // unless the ends are round.
    bool has_line = false, drawn = false;
    int32_t mx = 0, my = 0;
    for (uint64_t at = from; at < to_offset;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(in.size(), to_offset - at));
        if (!read_at(fd_, in.data(), n, at)) throw std::runtime_error("cannot read a kept path back");
        size_t i = 0;
        while (i < n) {
            const auto op = static_cast<Op>(in[i]);
            const size_t len = op == Op::Move || op == Op::Line ? kRecord : 1;
            if (i + len > n) break;  // read again with the next piece
            if (op == Op::Piece) {
                if (drawn) out += stroke;
                drawn = false;
                line = 0;
            } else if (op == Op::Close) {
                if (round_ends || has_line) {
                    out += "h\n";
                    line = 0;
                }
            } else {
                int32_t fx, fy;
                std::memcpy(&fx, &in[i + 1], sizeof fx);
                std::memcpy(&fy, &in[i + 1 + sizeof fx], sizeof fy);
                if (op == Op::Move) {
                    mx = fx, my = fy;
                    has_line = false;
                    drawn = true;
                    point(fx, fy, 'm');
                } else if (round_ends || has_line || fx != mx || fy != my) {
                    has_line = true;
                    point(fx, fy, 'l');
                }
            }
            i += len;
            if (out.size() >= kPiece) {
                to.write(reinterpret_cast<unsigned char*>(out.data()), out.size());
                out.clear();
            }
        }
        if (i == 0) throw std::runtime_error("a kept path is damaged");
        at += i;
    }
    if (!out.empty()) to.write(reinterpret_cast<unsigned char*>(out.data()), out.size());
}

}  // namespace platform::pdfdraw::detail
