// Variant: storage, automation conversions, dates.
#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>

#include "platform/com/com.h"

namespace platform::com {

namespace {

// Adding this to an OLE day count gives days since 1970-01-01, and ole_date subtracts it to go the
// other way.
constexpr int64_t kOleEpochUnixDays = -25569;  // 1899-12-30
constexpr int64_t kMsPerDay = 86400000;

// Strips only space, tab, CR and LF from both ends, so other whitespace stays and makes later
// number or date parsing fail.
std::string_view trim(std::string_view s) {
    auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Lowers ASCII letters only and ignores the locale, so matching "True", "AM" or "&H" behaves the
// same everywhere.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number written in text: blanks around it, a sign, digits with an
// optional '.' fraction and exponent, or "&H"/"&O" integers.
std::optional<double> parse_number(std::string_view text) {
    // Blanks are trimmed first, so " 12 " parses as 12, while empty or all-blank text fails
    // instead of reading as zero.
    std::string_view s = trim(text);
    if (s.empty()) return std::nullopt;
    // The size check needs at least one digit after "&H" or "&O". A bare "&H" drops into the
    // decimal path and fails there on the '&'.
    if (s.size() > 2 && s[0] == '&' && (lower(s[1]) == 'h' || lower(s[1]) == 'o')) {
        int base = lower(s[1]) == 'h' ? 16 : 8;
        uint64_t v = 0;
        auto digits = s.substr(2);
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
        // from_chars must consume every digit and takes no sign here. Anything wider than 32 bits
        // is refused, so "&H100000000" fails.
        if (ec != std::errc() || p != digits.data() + digits.size() || v > 0xFFFFFFFFull) return std::nullopt;
        // Eight hex digits make a 32-bit pattern (&HFFFFFFFF is -1).
        if (v > 0x7FFFFFFFull) return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(v)));
        return static_cast<double>(v);
    }
    // The decimal form is checked by hand first: optional sign, digits, optional '.' and digits,
    // optional exponent, then nothing else. This rejects "1,5", "12abc" and "inf".
    size_t i = 0;
    if (s[i] == '+' || s[i] == '-') ++i;
    size_t int_digits = 0, frac_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
    }
    // A digit is needed on at least one side of the point, so ".5" is accepted while "e5" or a
    // lone "-" fail.
    if (int_digits + frac_digits == 0) return std::nullopt;
    // A 'D' exponent is accepted like 'E' and needs at least one digit, so "1e" fails and "1d3"
    // reads as 1000.
    if (i < s.size() && (lower(s[i]) == 'e' || lower(s[i]) == 'd')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    // from_chars takes neither a 'd' exponent nor a leading '+', so this copy swaps the letter and
    // drops the plus; "+4" reaches it as "4".
    std::string norm(s);
    for (auto& c : norm)
        if (lower(c) == 'd') c = 'e';
    if (norm[0] == '+') norm.erase(0, 1);
    double v = 0;
    auto [p, ec] = std::from_chars(norm.data(), norm.data() + norm.size(), v);
    // An exponent out of range makes from_chars report an error, and the finiteness check turns
    // any infinite result into a failure too.
    if (ec != std::errc() || p != norm.data() + norm.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string format_double(double d) {
    // Zero is handled apart so that negative zero prints as "0", not "-0".
    if (d == 0) return "0";
    char buf[64];
    // %G with fifteen significant digits turns 1.0/3.0 into "0.333333333333333" and 1e20 into
    // "1E+20", and -2.0 drops its zeros to "-2".
    std::snprintf(buf, sizeof buf, "%.15G", d);
    std::string s = buf;
    // "1E+020" style exponents are written with at least two digits already;
    // %G leaves the fraction trimmed.
    return s;
}

// Rounds half to even and checks the range of an integer type.
template <class I>
std::optional<I> round_to(double d) {
    if (!std::isfinite(d)) return std::nullopt;
    double r = std::nearbyint(d);  // the default rounding mode: half to even
    // The range is checked on the rounded value. 2147483647.4 fits an int32, but 2147483647.5
    // rounds to 2147483648 and fails.
    if (r < static_cast<double>(std::numeric_limits<I>::min()) ||
        r > static_cast<double>(std::numeric_limits<I>::max()))
        return std::nullopt;
    return static_cast<I>(r);
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Counting years from March puts February last, so a leap day never shifts the day of year of
    // later months.
    y -= m <= 2;
    // Eras are 400-year blocks of 146097 days, and the adjustment for negative years makes the
    // division round down rather than toward zero.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The constant shifts the count so 1970-01-01 is day 0, which puts 1899-12-30 at
    // kOleEpochUnixDays.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int& y, int& m, int& d) {
    // This is the inverse of days_from_civil: shift to a March-based count, split it into eras,
    // find year and day of year, then map back to a January-based month, adding one to the year
    // for January and February.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

// m must already be 1..12 because dm is indexed by m-1; parse_date checks the month before
// calling.
int days_in_month(int y, int m) {
    static const int dm[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return dm[m - 1];
}

// The platform's date and time text, "yyyy-mm-dd hh:nn:ss", as a date
// converts to text: a date at midnight shows its date alone, a time of the
// zero day (0 <= ole < 1) its time alone.
std::string format_date(double ole) {
    // The value goes through from_ole_date, so its time is rounded to the nearest millisecond.
    const core::SystemTime t = from_ole_date(ole);
    const std::string text = core::date_time_text(t);
    const size_t time_at = text.size() - 8;  // "hh:nn:ss"
    const bool has_time = t.hour || t.minute || t.second;
    // Only values in [0, 1) are time-only. For example, 0.75 shows "18:00:00", 2.0 shows
    // "1900-01-01", and 2.5 shows both parts.
    const bool has_date = !(ole >= 0 && ole < 1);
    if (!has_date) return text.substr(time_at);
    return has_time ? text : text.substr(0, time_at - 1);
}

// Reads an unsigned number of 1..max_digits digits at s[i].
bool read_int(std::string_view s, size_t& i, int max_digits, int& out) {
    size_t start = i;
    out = 0;
    while (i < s.size() && is_digit(s[i]) && static_cast<int>(i - start) < max_digits) out = out * 10 + (s[i++] - '0');
    return i > start;
}

// "hh:nn[:ss]" with an optional " AM"/" PM".
bool parse_time(std::string_view s, int& h, int& n, int& sec) {
    size_t i = 0;
    sec = 0;
    // Hours and minutes take one or two digits and need the colon between them, so "9:05" parses
    // but "905" does not.
    if (!read_int(s, i, 2, h) || i >= s.size() || s[i++] != ':' || !read_int(s, i, 2, n)) return false;
    if (i < s.size() && s[i] == ':') {
        ++i;
        if (!read_int(s, i, 2, sec)) return false;
    }
    std::string_view rest = trim(s.substr(i));
    if (!rest.empty()) {
        // The suffix matches in any case but only with an hour from 1 to 12. 12 AM becomes 0, 1 PM
        // becomes 13, and "13:00 PM" fails.
        bool am = iequal(rest, "AM"), pm = iequal(rest, "PM");
        if ((!am && !pm) || h < 1 || h > 12) return false;
        if (am && h == 12) h = 0;
        if (pm && h != 12) h += 12;
    }
    // The 24-hour result is range-checked last, so "25:00" and "10:60" fail.
    return h < 24 && n < 60 && sec < 60;
}

// "yyyy-mm-dd", "m/d/yyyy", either followed by a time; or a time alone.
std::optional<double> parse_date(std::string_view text) {
    std::string_view s = trim(text);
    if (s.empty()) return std::nullopt;
    int y = 0, m = 0, d = 0, h = 0, n = 0, sec = 0;
    size_t i = 0;
    int a = 0;
    // The character after the first number picks the form: '-' makes it a year, '/' a month, ':'
    // an hour. Plain "12" fails here, and to_date then reads it as a number.
    if (!read_int(s, i, 4, a)) return std::nullopt;
    bool has_date = true;
    if (i < s.size() && s[i] == '-') {
        y = a;
        ++i;
        if (!read_int(s, i, 2, m) || i >= s.size() || s[i++] != '-' || !read_int(s, i, 2, d)) return std::nullopt;
    } else if (i < s.size() && s[i] == '/') {
        m = a;
        ++i;
        if (!read_int(s, i, 2, d) || i >= s.size() || s[i++] != '/' || !read_int(s, i, 4, y)) return std::nullopt;
    } else if (i < s.size() && s[i] == ':') {
        has_date = false;
        i = 0;
    } else {
        return std::nullopt;
    }
    if (has_date) {
        // These calendar checks reject "2026-02-30" and years below 100. A date may end here or go
        // on to a time after 'T' or a space.
        if (m < 1 || m > 12 || d < 1 || d > days_in_month(y, m) || y < 100) return std::nullopt;
        if (i < s.size() && (s[i] == 'T' || s[i] == ' ')) ++i;
        else if (i != s.size()) return std::nullopt;
    }
    std::string_view rest = trim(s.substr(i));
    if (!rest.empty() && !parse_time(rest, h, n, sec)) return std::nullopt;
    if (!has_date && rest.empty()) return std::nullopt;
    core::SystemTime t;
    if (has_date) {
        t.year = y, t.month = m, t.day = d;
    } else {
        // A time alone is placed on day 0, so "18:30" gives 18.5 / 24 = 0.7708333..., which
        // format_date shows as "18:30:00".
        t.year = 1899, t.month = 12, t.day = 30;
    }
    t.hour = h, t.minute = n, t.second = sec;
    return ole_date(t);
}

}  // namespace

// ------------------------------------------------------------------ dates

double ole_date(const core::SystemTime& t) {
    // Counts whole days from 1899-12-30, so 1900-01-01 is day 2 and earlier dates are negative.
    int64_t days = days_from_civil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) -
                   kOleEpochUnixDays;
    // Milliseconds are part of the fraction. For day -1 at 06:00 the result is -1 - 0.25 = -1.25.
    double frac = ((t.hour * 60.0 + t.minute) * 60.0 + t.second + t.milliseconds / 1000.0) / 86400.0;
    // Before the epoch the time still counts forward from midnight.
    return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

core::SystemTime from_ole_date(double d) {
    // The value is split into whole days toward zero and the absolute fraction, matching ole_date:
    // -1.25 gives day -1 and 06:00, which is 1899-12-29.
    double whole = std::trunc(d);
    int64_t ms = std::llround(std::fabs(d - whole) * kMsPerDay);
    int64_t days = static_cast<int64_t>(whole);
    if (ms >= kMsPerDay) {  // rounding reached the next midnight
        ms -= kMsPerDay;
        // Moving away from zero keeps the sign rule, so -1.9999999999 becomes day -2 at 00:00.
        days += d >= 0 ? 1 : -1;
    }
    core::SystemTime t;
    int64_t unix_days = days + kOleEpochUnixDays;
    civil_from_days(unix_days, t.year, t.month, t.day);
    // Day 0 of the Unix count was a Thursday, so adding 4 gives 0 for Sunday, and the +7 keeps
    // earlier days non-negative. 2026-03-14 gives 6.
    t.day_of_week = static_cast<int>(((unix_days % 7) + 7 + 4) % 7);
    t.hour = static_cast<int>(ms / 3600000);
    t.minute = static_cast<int>(ms / 60000 % 60);
    t.second = static_cast<int>(ms / 1000 % 60);
    t.milliseconds = static_cast<int>(ms % 1000);
    return t;
}

// ---------------------------------------------------------------- Variant

Variant::Variant() = default;
// True is stored as -1, so to_int32 and to_double give -1 straight from i_.
Variant::Variant(bool b) : type_(static_cast<uint16_t>(VarType::Bool)), i_(b ? -1 : 0) {}
Variant::Variant(int16_t i) : type_(static_cast<uint16_t>(VarType::Int16)), i_(i) {}
Variant::Variant(int32_t i) : type_(static_cast<uint16_t>(VarType::Int32)), i_(i) {}
Variant::Variant(double d) : type_(static_cast<uint16_t>(VarType::Double)), d_(d) {}
// A null pointer becomes empty text.
Variant::Variant(const char* s) : type_(static_cast<uint16_t>(VarType::Text)), s_(s ? s : "") {}
Variant::Variant(std::string s) : type_(static_cast<uint16_t>(VarType::Text)), s_(std::move(s)) {}
Variant::Variant(std::string_view s) : type_(static_cast<uint16_t>(VarType::Text)), s_(s) {}
Variant::Variant(Bytes b) : type_(static_cast<uint16_t>(VarType::Bytes)), b_(std::move(b)) {}
// The Variant takes its own reference on the object, which the destructor or an assignment drops
// again.
Variant::Variant(ObjectRef o) : type_(static_cast<uint16_t>(VarType::Object)), o_(o.get()) {
    if (o_) o_->add_ref();
}

// Values in the int32 range become Int32 and all others Double, so 2147483650 ends up as a Double
// of the same value.
Variant Variant::from_integer(long double v) {
    if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
        return Variant(static_cast<int32_t>(v));
    return Variant(static_cast<double>(v));
}

Variant Variant::null() {
    Variant v;
    v.type_ = static_cast<uint16_t>(VarType::Null);
    return v;
}

Variant Variant::date(double ole) {
    Variant v;
    v.type_ = static_cast<uint16_t>(VarType::Date);
    v.d_ = ole;
    return v;
}

Variant Variant::date(const core::SystemTime& t) { return date(ole_date(t)); }

Variant Variant::array(std::vector<Variant> items) {
    Variant v;
    v.type_ = static_cast<uint16_t>(VarType::Array);
    v.a_ = std::move(items);
    return v;
}

Variant Variant::ref(Variant& target) {
    Variant v;
    v.type_ = kRef;
    // A reference to a reference is collapsed so r_ never names another reference, and one deref()
    // always reaches the value.
    v.r_ = target.is_ref() ? target.r_ : &target;
    return v;
}

// Every field is copied, r_ included, so a copy of a reference refers to the same variable.
Variant::Variant(const Variant& o)
    : type_(o.type_), i_(o.i_), d_(o.d_), s_(o.s_), b_(o.b_), a_(o.a_), o_(o.o_), r_(o.r_) {
    if (o_) o_->add_ref();
}

// The source is left with type code 0 and no object or reference, so its destructor releases
// nothing.
Variant::Variant(Variant&& o) noexcept
    : type_(std::exchange(o.type_, 0)),
      i_(o.i_),
      d_(o.d_),
      s_(std::move(o.s_)),
      b_(std::move(o.b_)),
      a_(std::move(o.a_)),
      o_(std::exchange(o.o_, nullptr)),
      r_(std::exchange(o.r_, nullptr)) {}

Variant& Variant::operator=(const Variant& o) {
    if (this != &o) {
        // Copying first takes the new object's reference before the old one is released, so
        // assigning a Variant holding the same object never drops it to zero.
        Variant copy(o);
        *this = std::move(copy);
    }
    return *this;
}

Variant& Variant::operator=(Variant&& o) noexcept {
    if (this != &o) {
        Object* old = o_;
        type_ = std::exchange(o.type_, 0);
        i_ = o.i_;
        d_ = o.d_;
        s_ = std::move(o.s_);
        b_ = std::move(o.b_);
        a_ = std::move(o.a_);
        o_ = std::exchange(o.o_, nullptr);
        r_ = std::exchange(o.r_, nullptr);
        if (old) old->release();
    }
    return *this;
}

Variant::~Variant() {
    if (o_) o_->release();
}

// A reference reports its target's type, so is_ref() is the only way to tell a reference from its
// target.
VarType Variant::type() const { return is_ref() ? r_->type() : static_cast<VarType>(type_); }

const Variant& Variant::deref() const { return is_ref() ? *r_ : *this; }
Variant& Variant::deref() { return is_ref() ? *r_ : *this; }

void Variant::assign(Variant v) {
    // A reference passed in is replaced by a copy of its target's value, so the destination never
    // becomes a reference; deref() then writes through this Variant if it is one.
    Variant value = v.is_ref() ? Variant(*v.r_) : std::move(v);
    deref() = std::move(value);
}

std::optional<std::string> Variant::to_text() const {
    const Variant& v = deref();
    switch (v.type()) {
        // Empty reads as empty text. Null, objects, arrays and other kinds have no text and return
        // std::nullopt.
        case VarType::Empty: return std::string();
        case VarType::Int16:
        case VarType::Int32: return std::to_string(v.i_);
        case VarType::Bool: return std::string(v.i_ ? "True" : "False");
        case VarType::Double: return format_double(v.d_);
        case VarType::Date: return format_date(v.d_);
        case VarType::Text: return v.s_;
        // Each byte becomes one char with no decoding, so {'h','i'} reads as "hi".
        case VarType::Bytes: return std::string(v.b_.begin(), v.b_.end());
        default: return std::nullopt;
    }
}

// Text goes through parse_number, so "&HFF" is 255 and "abc" fails, and a Date gives its OLE day
// count.
std::optional<double> Variant::to_double() const {
    const Variant& v = deref();
    switch (v.type()) {
        case VarType::Empty: return 0.0;
        case VarType::Int16:
        case VarType::Int32:
        case VarType::Bool: return static_cast<double>(v.i_);
        case VarType::Double:
        case VarType::Date: return v.d_;
        case VarType::Text: return parse_number(v.s_);
        default: return std::nullopt;
    }
}

// Integer kinds and Bool pass through unchanged. Everything else goes through to_double and
// round_to, so 3e9 fails.
std::optional<int32_t> Variant::to_int32() const {
    const Variant& v = deref();
    switch (v.type()) {
        case VarType::Empty: return 0;
        case VarType::Int16:
        case VarType::Int32:
        case VarType::Bool: return v.i_;
        default: {
            auto d = v.to_double();
            if (!d) return std::nullopt;
            return round_to<int32_t>(*d);
        }
    }
}

std::optional<int16_t> Variant::to_int16() const {
    // This always goes through to_double, so Int32 40000 fails the range check instead of being
    // narrowed.
    auto d = to_double();
    if (!d) return std::nullopt;
    return round_to<int16_t>(*d);
}

// Text "True" or "False" is matched first; anything else is read as a number, so "-1" and 2.5 are
// true, Empty is false, and "yes" or "" fail.
std::optional<bool> Variant::to_bool() const {
    const Variant& v = deref();
    if (v.type() == VarType::Text) {
        std::string_view s = trim(v.s_);
        if (iequal(s, "True")) return true;
        if (iequal(s, "False")) return false;
    }
    auto d = v.to_double();
    if (!d) return std::nullopt;
    return *d != 0;
}

std::optional<double> Variant::to_date() const {
    const Variant& v = deref();
    if (v.type() == VarType::Text) {
        // Text that is not date text is read as a number of days, so "2" gives 2.0. Other kinds go
        // straight to to_double.
        if (auto d = parse_date(v.s_)) return d;
    }
    return v.to_double();
}

std::optional<Bytes> Variant::to_bytes() const {
    const Variant& v = deref();
    // Text becomes its raw chars and Empty becomes an empty buffer; numbers have no byte form.
    switch (v.type()) {
        case VarType::Empty: return Bytes();
        case VarType::Bytes: return v.b_;
        case VarType::Text: return Bytes(v.s_.begin(), v.s_.end());
        default: return std::nullopt;
    }
}

// Kinds without text, such as Null or an object, give an empty string here instead of failing.
std::string Variant::str() const { return to_text().value_or(""); }

ObjectRef Variant::object() const {
    const Variant& v = deref();
    return v.type() == VarType::Object ? ObjectRef(v.o_) : ObjectRef();
}

const std::vector<Variant>* Variant::items() const {
    const Variant& v = deref();
    return v.type() == VarType::Array ? &v.a_ : nullptr;
}

std::vector<Variant>* Variant::items() {
    Variant& v = deref();
    return v.type() == VarType::Array ? &v.a_ : nullptr;
}

bool Variant::operator==(const Variant& other) const {
    const Variant& a = deref();
    const Variant& b = other.deref();
    // Both sides are dereferenced and must be the same kind, so Int16 5 never equals Int32 5,
    // while Empty equals Empty through the default case.
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case VarType::Int16:
        case VarType::Int32:
        case VarType::Bool: return a.i_ == b.i_;
        case VarType::Double:
        case VarType::Date: return a.d_ == b.d_;
        case VarType::Text: return a.s_ == b.s_;
        case VarType::Bytes: return a.b_ == b.b_;
        case VarType::Array: return a.a_ == b.a_;
        // Objects compare by identity, not by their contents.
        case VarType::Object: return a.o_ == b.o_;
        default: return true;
    }
}

std::string Variant::describe() const {
    const Variant& v = deref();
    // Text is quoted and dates are wrapped in '#', so the output tells "1" apart from 1. Bool and
    // numbers fall through to str().
    switch (v.type()) {
        case VarType::Empty: return "Empty";
        case VarType::Null: return "Null";
        case VarType::Text: return "\"" + v.s_ + "\"";
        case VarType::Date: return "#" + format_date(v.d_) + "#";
        case VarType::Bytes: return "<" + std::to_string(v.b_.size()) + " bytes>";
        case VarType::Object: return v.o_ ? "<object>" : "Nothing";
        case VarType::Array: {
            std::string s = "(";
            for (size_t i = 0; i < v.a_.size(); ++i) s += (i ? ", " : "") + v.a_[i].describe();
            return s + ")";
        }
        default: return v.str();
    }
}

std::ostream& operator<<(std::ostream& os, const Variant& v) { return os << v.describe(); }

}  // namespace platform::com
