/*
 * Wraps Qt widgets as the program's controls and turns widget signals and events into the
 * controls' handlers. Control::make builds the widget through the subclass's create() and installs
 * a ControlEvents filter, which also serves as the context of every signal connection.
 * Control::drop ends that filter and so cuts the connections. Every handler runs through
 * Control::fire, which skips a dropped control or a form being designed and catches what the
 * handler throws. Captions of labels, frames, buttons and boxes are fitted in one way: the font
 * the program chose is kept as the design font, a smaller fitted font is tried in quarter-point
 * steps, and text that still does not fit is cut with an ellipsis and shown whole in the tool tip.
 * Value and Text setters change the widget with its signals blocked and then fire the handler
 * themselves, once.
 */
#include "platform/ui/controls.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QImage>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPalette>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QStylePainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTextCursor>

#include <algorithm>
#include <exception>
#include <functional>
#include <type_traits>

#include "platform/gdi/picture.h"
#include "platform/ui/internal.h"

namespace platform::ui {

// Whether a tool tip was set by the program (it then stays as set).
static constexpr const char* kOwnToolTip = "nuvexa.own_tooltip";

using detail::qs;
using detail::ss;
using detail::tip_when_cut;

// A tool tip the program set through ToolTipText is left alone; otherwise the tip shows the whole
// text only while it is cut, and is cleared once it fits again.
void detail::tip_when_cut(QWidget* w, bool cut, const QString& whole) {
    if (w->property(kOwnToolTip).toBool()) return;
    w->setToolTip(cut ? whole : QString());
}

// The design font is the one the program chose; the widget's current font may be a smaller fitted
// one. A widget that was never fitted has no such property and its own font is the design.
QFont detail::design_font(const QWidget* w) {
    const QVariant v = w->property(kDesignFont);
    return v.isValid() ? v.value<QFont>() : w->font();
}

// Setting the font raises a FontChange, whose handler in the fitting widgets refits from this
// design font.
void detail::set_design_font(QWidget* w, const QFont& f) {
    w->setProperty(kDesignFont, f);
    w->setFont(f);
}

// A font sized in pixels reports a point size of -1, so it is returned unchanged. Otherwise sizes
// go down in 0.25-point steps to 60% of the design, but never below 5 points: a 10-point design
// tries 9.75 down to 6.0, and an 8-point one stops at 5.0. The 0.001 tolerance lets the last size
// be tried despite rounding. When no size fits, the design font comes back, so the caller cuts the
// text at full size.
QFont detail::fitted_font(const QFont& design, const std::function<bool(const QFont&)>& fits) {
    const qreal size = design.pointSizeF();
    if (size <= 0 || fits(design)) return design;
    QFont f = design;
    const qreal least = std::max(5.0, size * 0.6);
    for (qreal s = size - 0.25; s >= least - 0.001; s -= 0.25) {
        f.setPointSizeF(s);
        if (fits(f)) return f;
    }
    return design;
}

void detail::fit_caption(QWidget* w, const std::function<bool(const QFont&)>& fits) {
    // setFont below raises a FontChange synchronously, which calls refit again; this flag stops
    // that nested fitting.
    if (w->property(kFitting).toBool()) return;
    // The first fit records the font the widget had as its design, so later fits always start from
    // the full size and never from a shrunk one.
    if (!w->property(kDesignFont).isValid()) w->setProperty(kDesignFont, w->font());
    const QFont chosen = fitted_font(design_font(w), fits);
    if (chosen == w->font()) return;
    // While kFitting is set, program_font_change ignores the change, so the fitted font is never
    // taken as the new design font.
    w->setProperty(kFitting, true);
    w->setFont(chosen);
    w->setProperty(kFitting, false);
}

// True for a font change the program made, which then becomes the design font; false for any other
// event and for the fitting's own change.
bool detail::program_font_change(QWidget* w, QEvent* e) {
    if (e->type() != QEvent::FontChange || w->property(kFitting).toBool()) return false;
    w->setProperty(kDesignFont, w->font());
    return true;
}

namespace {

using detail::design_font;
using detail::fit_caption;
using detail::kDesignFont;
using detail::kFitting;
using detail::set_design_font;

// Maps Qt's modifier flags to the shift, control and alt mask bits the handlers take; several
// modifiers are OR-ed together.
int shift_state(Qt::KeyboardModifiers m) {
    return (m & Qt::ShiftModifier ? vbShiftMask : 0) | (m & Qt::ControlModifier ? vbCtrlMask : 0) |
           (m & Qt::AltModifier ? vbAltMask : 0);
}

// Any button other than left, right or middle gives 0.
int button_code(Qt::MouseButton b) {
    switch (b) {
        case Qt::LeftButton: return vbLeftButton;
        case Qt::RightButton: return vbRightButton;
        case Qt::MiddleButton: return vbMiddleButton;
        default: return 0;
    }
}

}  // namespace

// Turns the widget's mouse, key and focus events into the control's events;
// it is also the context of the widget's signal connections, so they end
// when it goes.
class ControlEvents : public QObject {
public:
    explicit ControlEvents(Control* c) : c_(c) {}

    // Set to null by Control::drop; every step after a handler runs checks it again, because that
    // handler may have dropped the control.
    Control* c_;
    // The number of this filter's events currently being handled, counting nesting. Control::drop
    // reads it to delay deleting the filter until the event is done.
    int depth_ = 0;

    bool eventFilter(QObject* obj, QEvent* e) override {
        // The control was dropped while the filter awaits deletion, so events pass to the widget
        // untouched.
        if (!c_) return false;
        ++depth_;
        bool eaten = filter(obj, e);
        --depth_;
        return eaten;
    }

private:
    bool filter(QObject* obj, QEvent* e) {
        switch (e->type()) {
            case QEvent::MouseButtonPress: {
                auto* m = static_cast<QMouseEvent*>(e);
                // mouse_pressed runs before the mouse-down handler, so a control knows the left
                // button went down before the handler runs.
                if (m->button() == Qt::LeftButton) c_->mouse_pressed();
                if (c_) mouse(c_->on_mouse_down, m);
                break;
            }
            case QEvent::MouseButtonRelease: {
                auto* m = static_cast<QMouseEvent*>(e);
                mouse(c_->on_mouse_up, m);
                // The release handler runs first, then mouse_clicked, and only if the handler did
                // not drop the control.
                if (c_ && m->button() == Qt::LeftButton) c_->mouse_clicked();
                break;
            }
            case QEvent::MouseButtonDblClick:
                c_->mouse_double_clicked();
                break;
            case QEvent::KeyPress:
                // The return value decides whether the widget still receives the key.
                return key(obj, static_cast<QKeyEvent*>(e));
            case QEvent::FocusIn:
                c_->fire(c_->on_got_focus);
                break;
            case QEvent::FocusOut:
                c_->fire(c_->on_lost_focus);
                break;
            default:
                break;
        }
        return false;
    }

    void mouse(const std::function<void(int, int, float, float)>& h, QMouseEvent* m) {
        if (!h) return;
        int b = button_code(m->button());
        int s = shift_state(m->modifiers());
        auto x = static_cast<float>(m->position().x());
        auto y = static_cast<float>(m->position().y());
        // Coordinates are relative to the widget that received the event, which is the viewport
        // for a scroll area.
        c_->fire([&] { h(b, s, x, y); });
    }

    bool key(QObject* obj, QKeyEvent* k) {
        // The replacement event sent below comes back through this filter; it must reach the
        // widget unhandled.
        if (resending_) return false;
        // Tab moves the focus before a control sees the key.
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) return false;
        // on_key_down runs for every key except Tab and Backtab, whether or not it produces text.
        if (c_->on_key_down) {
            int code = k->key();
            int shift = shift_state(k->modifiers());
            c_->fire([&] { c_->on_key_down(code, shift); });
            // A code of 0 after the handler ran eats the key, and on_key_press does not run.
            if (code == 0) return true;
        }
        QString text = k->text();
        if (!c_ || !c_->on_key_press || text.isEmpty()) return false;
        // Only the first UTF-16 unit of the key's text is passed to on_key_press.
        int ascii = text.at(0).unicode();
        const int typed = ascii;
        c_->fire([&] { c_->on_key_press(ascii); });
        // The handler left the character as it was, so the widget receives the original event.
        if (ascii == typed) return false;
        if (ascii != 0 && c_) {
            // The handler changed the character: the widget gets that one.
            QKeyEvent replaced(QEvent::KeyPress, 0, k->modifiers(), QString(QChar(ascii)));
            resending_ = true;
            QCoreApplication::sendEvent(obj, &replaced);
            resending_ = false;
        }
        // The original key is eaten, both when the handler set the character to 0 and when a
        // replacement was sent.
        return true;
    }

    bool resending_ = false;
};

// ------------------------------------------------------------ Control

Control::Control(Form* form, std::string name, Control* container)
    : form_(form), name_(std::move(name)), container_(container) {
    // The form keeps a list of its controls; the destructor removes this one again.
    form_->register_control(this);
}

Control::~Control() {
    // drop runs first, so the filter has lost its control before the form forgets it.
    drop();
    form_->unregister_control(this);
}

// Connections made with this object as context end when it is deleted in drop, so no widget signal
// reaches a dropped control.
QObject* Control::guard() const { return events_; }

void Control::make(QWidget* form_window) {
    // A control inside a container whose widget exists is placed in that widget; any other control
    // goes in the form's client area.
    QWidget* parent =
        container_ && container_->widget_ ? container_->widget_ : detail::client_area(form_window);
    // The filter must exist before create(), because create() connects signals with guard() as
    // their context.
    events_ = new ControlEvents(this);
    live_ = true;
    widget_ = create(parent);
    if (!widget_) {
        // With no widget to own it, the filter is owned by the form window and goes with it.
        events_->setParent(form_window);
        return;
    }
    events_->setParent(widget_);
    widget_->setObjectName(qs(name_));
    widget_->installEventFilter(events_);
    // A scroll area's mouse events arrive at its viewport, and an editable combo box's keys arrive
    // at its line edit, so the filter is installed on those too.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget_)) area->viewport()->installEventFilter(events_);
    if (auto* combo = qobject_cast<QComboBox*>(widget_); combo && combo->lineEdit())
        combo->lineEdit()->installEventFilter(events_);
    widget_->show();
}

void Control::drop() {
    // Clearing live_ first makes fire ignore any handler that runs while the control is dropped.
    live_ = false;
    if (events_) {
        // Its going ends the widget's connections to this control; inside
        // one of its own events it goes once that event is handled.
        events_->c_ = nullptr;
        // Deleting the filter inside its own eventFilter would destroy the object still on the
        // call stack, so it is deleted once the event loop regains control.
        if (events_->depth_ > 0)
            events_->deleteLater();
        else
            delete events_;
        events_ = nullptr;
    }
    widget_ = nullptr;
    mouse_pointer_ = 0;
    // Subclasses release their own state in destroyed(); ListView overrides it.
    destroyed();
}

QWidget* Control::widget() {
    // Reading or setting any property loads the form on demand, creating every widget. The result
    // can still be null when create() made none.
    if (!form_->Loaded()) form_->Load();
    return widget_;
}

QWidget* Control::form_window() { return form_->window(); }

void Control::fire(const std::function<void()>& handler) {
    // No handler runs for a dropped control or while the form is being designed.
    if (!handler || !live_ || form_->designing()) return;
    try {
        handler();
    } catch (const std::exception& e) {
        // A failing handler is reported with the form and control name and swallowed, so no
        // exception leaves fire.
        detail::note("handler of " + form_->Name() + "." + name_ + " failed: " + e.what());
    } catch (...) {
        detail::note("handler of " + form_->Name() + "." + name_ + " failed");
    }
}

void Control::Move(int left, int top, int width, int height) {
    QWidget* w = widget();
    if (!w) return;
    QRect r = w->geometry();
    // A negative argument keeps that side of the geometry: Move(-1, 20, -1, -1) changes only the
    // top.
    w->setGeometry(left >= 0 ? left : r.x(), top >= 0 ? top : r.y(), width >= 0 ? width : r.width(),
                   height >= 0 ? height : r.height());
}

int Control::Left() { return widget() ? widget()->x() : 0; }
int Control::Top() { return widget() ? widget()->y() : 0; }
int Control::Width() { return widget() ? widget()->width() : 0; }
int Control::Height() { return widget() ? widget()->height() : 0; }

// isHidden is false for a widget shown explicitly even when a parent is hidden, so this reports
// the control's own setting.
bool Control::Visible() { return widget() && !widget()->isHidden(); }

void Control::Visible(bool v) {
    if (QWidget* w = widget()) w->setVisible(v);
}

bool Control::Enabled() { return widget() && widget()->isEnabled(); }

void Control::Enabled(bool e) {
    if (QWidget* w = widget()) w->setEnabled(e);
}

void Control::SetFocus() {
    if (QWidget* w = widget()) w->setFocus(Qt::OtherFocusReason);
}

int Control::TabIndex() {
    // Loads the form first. A control not in the tab order gets the order's size, one past its
    // last index.
    widget();
    const auto& order = form_->tab_order_;
    return static_cast<int>(std::find(order.begin(), order.end(), this) - order.begin());
}

void Control::TabIndex(int index) {
    widget();
    form_->tab_order_given_ = true;
    auto& order = form_->tab_order_;
    std::erase(order, this);
    // The control is removed and put back at the clamped index: a negative index puts it first,
    // one past the end puts it last. For an order A, B, C, C.TabIndex(0) gives C, A, B.
    const size_t at = std::min(static_cast<size_t>(std::max(index, 0)), order.size());
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), this);
    // While the form is designed, Load chains the controls once afterwards.
    if (form_->Loaded() && !form_->designing()) form_->apply_tab_order();
}

void Control::MousePointer(int pointer) {
    QWidget* w = widget();
    if (!w) return;
    // Only pointer 11 is kept and shown as the wait cursor; any other value stores 0 and restores
    // the default cursor.
    mouse_pointer_ = pointer == 11 ? 11 : 0;
    if (mouse_pointer_ == 11)
        w->setCursor(Qt::WaitCursor);
    else
        w->unsetCursor();
}

int Control::MousePointer() {
    widget();
    return mouse_pointer_;
}

void Control::ToolTipText(const std::string& text) {
    if (QWidget* w = widget()) {
        // An empty text clears the own-tip mark, so a cut caption may set its tool tip again.
        w->setProperty(kOwnToolTip, !text.empty());
        w->setToolTip(qs(text));
    }
}

int Control::TextWidth(const std::string& text) {
    QWidget* w = widget();
    // Measured with the widget's current font, which may be a shrunk fitted one rather than the
    // design font.
    return w ? QFontMetrics(w->font()).horizontalAdvance(qs(text)) : 0;
}

void Control::FontBold(bool bold) {
    if (QWidget* w = widget()) {
        // Starting from the design font keeps a shrunk fitted size from becoming the program's
        // choice; the same holds in FontSize and FontName.
        QFont f = design_font(w);
        f.setBold(bold);
        set_design_font(w, f);
    }
}

void Control::FontSize(double points) {
    if (QWidget* w = widget()) {
        QFont f = design_font(w);
        f.setPointSizeF(points);
        set_design_font(w, f);
    }
}

void Control::FontName(const std::string& name) {
    static const char* const typewriter[] = {"lucida console", "courier new", "courier", "consolas",
                                             "fixedsys", "terminal", "lucida sans typewriter"};
    if (QWidget* w = widget()) {
        QFont f = design_font(w);
        const QString family = QString::fromStdString(name);
        bool fixed = false;
        // The typewriter names are matched without regard to case.
        for (const char* t : typewriter) fixed |= family.compare(QLatin1String(t), Qt::CaseInsensitive) == 0;
        if (fixed && !QFontDatabase::hasFamily(family)) {
            // The platform's fixed-pitch font stands in: the closest match
            // to a name the machine lacks need not be one.
            f.setFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
        } else {
            f.setFamilies({family});
        }
        // Even when the family exists, typewriter names get the fixed-pitch hint, so Qt's
        // substitution keeps a fixed-pitch font.
        if (fixed) {
            f.setStyleHint(QFont::TypeWriter);
            f.setFixedPitch(true);
        }
        set_design_font(w, f);
    }
}

void Control::BackColor(uint32_t bgr) {
    if (QWidget* w = widget()) {
        QPalette p = w->palette();
        // The value holds red in its low byte, then green, then blue: 0x00FF0000 gives pure blue.
        p.setColor(QPalette::Window, QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF));
        w->setPalette(p);
        // Without auto fill the widget does not paint its Window colour, and the new background
        // would not show.
        w->setAutoFillBackground(true);
    }
}

// -------------------------------------------------------------- Label

namespace {

// "The start of a text…" that fits `width` pixels in `fm`.
QString start_of(const QFontMetrics& fm, const QString& text, int width) {
    // A negative width is clamped to 0.
    return fm.elidedText(text, Qt::ElideRight, std::max(0, width));
}

// A label whose lines that do not fit show their start and an ellipsis,
// and whose text taller than the label ends with an ellipsis in its last
// line that fits; the whole caption is then its tool tip. With word wrap
// only a word too wide for a line is cut (the rest wraps).
class FittingLabel : public QLabel {
public:
    using QLabel::QLabel;
    QString caption;

    void set_caption(const QString& text) {
        caption = text;
        refit();
    }
    void refit() {
        // Margins and a positive indent take room on both sides. The default indent of -1 counts
        // as none.
        const int room = contentsRect().width() - 2 * margin() - 2 * indent_px();
        // A caption of one line is drawn smaller where that makes it fit;
        // longer texts (a job's details) keep the label's font.
        const bool one_line = !wordWrap() && !caption.contains('\n') && !caption.contains('\r');
        fit_caption(this, [&](const QFont& f) {
            // Wrapped or multi-line text always counts as fitting, so it keeps the design font and
            // is only cut below.
            if (!one_line) return true;
            const QFontMetrics fm(f);
            const QRect laid = fm.boundingRect(QRect(0, 0, std::max(1, room), 1 << 20), int(alignment()), caption);
            // Both the advance and the laid-out width must fit, since either can be the wider.
            return std::max(fm.horizontalAdvance(caption), laid.width()) <= room;
        });
        const QFontMetrics fm(font());
        bool cut = false;
        // CRLF pairs become single line breaks before splitting, so each line is measured without
        // its carriage return.
        QStringList lines = QString(caption).replace(QLatin1String("\r\n"), QLatin1String("\n")).split('\n');
        for (QString& line : lines) {
            if (fm.horizontalAdvance(line) <= room) continue;
            // With word wrap only words wider than the room are cut; the rest wrap. Without it,
            // the whole line is cut.
            if (wordWrap()) {
                QStringList words = line.split(' ');
                for (QString& word : words) {
                    if (fm.horizontalAdvance(word) <= room) continue;
                    word = start_of(fm, word, room);
                    cut = true;
                }
                line = words.join(' ');
            } else {
                line = start_of(fm, line, room);
                cut = true;
            }
        }
        // When nothing was cut, the caption is shown as given, line endings included.
        QString shown = cut ? lines.join('\n') : caption;
        if (!fits_height(fm, shown, room)) {
            // The height is checked on the text as already cut by width, so the ellipsis search
            // starts from it.
            shown = start_within_height(fm, lines.join('\n'), room);
            cut = true;
        }
        QLabel::setText(shown);
        tip_when_cut(this, cut, caption);
    }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        refit();
    }
    void changeEvent(QEvent* e) override {
        QLabel::changeEvent(e);
        // A font change by the program becomes the new design font before the refit.
        detail::program_font_change(this, e);
        if (e->type() == QEvent::FontChange) refit();
    }

private:
    // indent() is -1 when the style chooses the indent; that counts as none here.
    int indent_px() const { return indent() > 0 ? indent() : 0; }
    // Whether `text` drawn `width` pixels wide stays within the label's
    // height (empty lines at its end draw nothing). A first line always
    // counts as fitting: a label too low for its font still shows it.
    bool fits_height(const QFontMetrics& fm, QString text, int width) const {
        while (text.endsWith('\n') || text.endsWith('\r')) text.chop(1);
        // Trailing line breaks are dropped above because they would add height without drawing
        // anything.
        const int flags = Qt::AlignLeft | Qt::AlignTop | (wordWrap() ? Qt::TextWordWrap : 0);
        const auto height = [&](const QString& t) {
            return fm.boundingRect(QRect(0, 0, std::max(1, width), 1 << 20), flags, t).height();
        };
        // The height of one line of "X" is the least allowed height, so one line always fits even
        // in a label too low for it.
        return height(text) <= std::max(contentsRect().height() - 2 * margin(), height(QStringLiteral("X")));
    }
    // The longest start of `text` that, with an ellipsis after it, stays
    // within the label's height; its last line is cut to `width` as well.
    QString start_within_height(const QFontMetrics& fm, const QString& text, int width) const {
        const QChar ellipsis(0x2026);
        // Trailing blanks are dropped before the ellipsis. An ellipsis left by the width cut is
        // dropped too, so it never shows twice.
        const auto with_ellipsis = [&](int n) {
            QString start = text.left(n);
            while (!start.isEmpty() && start.back().isSpace()) start.chop(1);
            // A start already cut ends with its ellipsis.
            if (start.endsWith(ellipsis)) start.chop(1);
            return start + ellipsis;
        };
        // Binary search over how many characters to keep. low always fits, starting at 0, which is
        // an ellipsis alone on one line; the mid rounds up so that low = mid always moves and the
        // loop ends.
        int low = 0, high = static_cast<int>(text.size());
        while (low < high) {
            const int mid = (low + high + 1) / 2;
            if (fits_height(fm, with_ellipsis(mid), width))
                low = mid;
            else
                high = mid - 1;
        }
        QString shown = with_ellipsis(low);
        // With word wrap the last line wraps instead. Without it, the added ellipsis may widen the
        // last line past the room, so it is cut again.
        if (!wordWrap()) {
            const qsizetype last = shown.lastIndexOf('\n') + 1;
            const QString line = shown.mid(last);
            if (fm.horizontalAdvance(line) > width) shown = shown.left(last) + start_of(fm, line, width);
        }
        return shown;
    }
};

// A frame whose caption, when wider than the frame, is drawn smaller where
// that makes it fit (the controls in it keep the frame's font), else shows
// its start and an ellipsis, with the whole caption as the tool tip.
class FittingFrame : public QGroupBox {
public:
    using QGroupBox::QGroupBox;
    QString caption;

    void set_caption(const QString& text) {
        caption = text;
        refit();
    }
    void refit() {
        // 24 pixels are kept for the frame's corners around its caption.
        const int room = width() - 24;  // the frame's corners around the caption
        // The frame's own font is the base here, and only the caption gets the fitted font. The
        // frame's font is never changed, so the controls inside it keep theirs.
        const QFont f = detail::fitted_font(font(), [&](const QFont& candidate) {
            return QFontMetrics(candidate).horizontalAdvance(caption) <= room;
        });
        // The property holds a caption font only when it differs from the frame's font; paintEvent
        // then paints with it.
        if (f == font())
            setProperty(detail::kCaptionFont, QVariant());
        else
            setProperty(detail::kCaptionFont, f);
        const QFontMetrics fm(f);
        // When no size fit, fitted_font gave the full font back, and the caption is cut at that
        // size.
        const bool cut = !caption.isEmpty() && fm.horizontalAdvance(caption) > room;
        QGroupBox::setTitle(cut ? start_of(fm, caption, room) : caption);
        tip_when_cut(this, cut, caption);
        update();
    }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QGroupBox::resizeEvent(e);
        refit();
    }
    void changeEvent(QEvent* e) override {
        QGroupBox::changeEvent(e);
        if (e->type() == QEvent::FontChange) refit();
    }
    void paintEvent(QPaintEvent* e) override {
        const QVariant own = property(detail::kCaptionFont);
        // With no separate caption font, the group box paints as usual.
        if (!own.isValid()) {
            QGroupBox::paintEvent(e);
            return;
        }
        QStylePainter p(this);
        QStyleOptionGroupBox opt;
        initStyleOption(&opt);
        const QFont f = own.value<QFont>();
        // The style sizes the caption area from opt.fontMetrics and draws with the painter's font,
        // so both must be the caption font.
        opt.fontMetrics = QFontMetrics(f);
        p.setFont(f);
        p.drawComplexControl(QStyle::CC_GroupBox, opt);
    }
};

}  // namespace

QWidget* Label::create(QWidget* parent) {
    auto* l = new FittingLabel(parent);
    // Plain text shows ampersands and markup as typed.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

std::string Label::Caption() { return ss(w<FittingLabel>()->caption); }
void Label::Caption(const std::string& text) { w<FittingLabel>()->set_caption(qs(text)); }

void Label::Alignment(int a) {
    // 1 is right, 2 is centred, and any other value is left; every alignment is kept at the top.
    Qt::Alignment h = a == 1 ? Qt::AlignRight : a == 2 ? Qt::AlignHCenter : Qt::AlignLeft;
    w<QLabel>()->setAlignment(h | Qt::AlignTop);
}

void Label::WordWrap(bool wrap) {
    w<FittingLabel>()->setWordWrap(wrap);
    // setWordWrap causes no resize, so refit is called to re-cut the caption for the new mode.
    w<FittingLabel>()->refit();
}

// -------------------------------------------------------------- Frame

QWidget* Frame::create(QWidget* parent) { return new FittingFrame(parent); }
std::string Frame::Caption() { return ss(w<FittingFrame>()->caption); }
void Frame::Caption(const std::string& text) { w<FittingFrame>()->set_caption(qs(text)); }

// ------------------------------------------------------ CommandButton

namespace {

bool is_enter(const QKeyEvent* k) {
    // The keypad modifier is ignored, so the keypad Enter counts; any other modifier makes it some
    // other key.
    return (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) &&
           (k->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// A push button whose caption wraps at blanks when it does not fit on one
// line, as a Windows button's does, and is drawn smaller when it fits
// neither way at the program's font; text() stays the caption as given.
// Enter presses the button that has the focus, as Space does (before the
// form's default button, whose Enter is a shortcut).
class CaptionButton : public QPushButton {
public:
    using QPushButton::QPushButton;

    void refit() {
        // A button with an icon, or with no caption, keeps its font.
        if (text().isEmpty() || !icon().isNull()) return;
        fit_caption(this, [this](const QFont& f) { return fits(f); });
    }
    // The width that shows the caption whole on one line at the program's font.
    int needed_width() const {
        const QFont f = design_font(this);
        constexpr int kWide = 10000;  // a width at which the style places the caption freely
        // kWide minus the room at that width is the space the frame and margins take; adding the
        // caption's advance gives the total. A 60-pixel caption with a room of 9984 needs 60 + 16
        // = 76 pixels.
        return QFontMetrics(f).horizontalAdvance(drawn_caption()) + kWide - caption_room(f, kWide).width();
    }

protected:
    bool event(QEvent* e) override {
        // Accepting the override lets the focused button receive Enter as a key press, before the
        // default button's Enter shortcut takes it.
        if (e->type() == QEvent::ShortcutOverride && is_enter(static_cast<QKeyEvent*>(e))) {
            e->accept();
            return true;
        }
        return QPushButton::event(e);
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (is_enter(e)) {
            // Held Enter clicks once, not once per repeat.
            if (!e->isAutoRepeat()) click();
            return;
        }
        QPushButton::keyPressEvent(e);
    }
    void resizeEvent(QResizeEvent* e) override {
        QPushButton::resizeEvent(e);
        refit();
    }
    void changeEvent(QEvent* e) override {
        QPushButton::changeEvent(e);
        // Only a program's font change refits; the fitting's own change would loop.
        if (detail::program_font_change(this, e)) refit();
    }
    void paintEvent(QPaintEvent* e) override {
        const QString caption = text();
        const QRect room = caption_room(font());
        // A caption with no blank cannot wrap, and one that fits on one line needs no wrapping, so
        // both paint as usual.
        if (caption.isEmpty() || !caption.contains(QLatin1Char(' ')) ||
            fontMetrics().horizontalAdvance(drawn_caption()) <= room.width()) {
            QPushButton::paintEvent(e);
            return;
        }
        QStyleOptionButton opt;
        initStyleOption(&opt);
        QStylePainter p(this);
        // The button face is drawn without text, and the caption is then drawn wrapped in the same
        // room that fits() measured.
        opt.text.clear();
        p.drawControl(QStyle::CE_PushButton, opt);
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        p.drawText(room, Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic, caption);
    }

private:
    // Where the caption may stand at a font (in a button of a width, else
    // of its own): the face within the frame, half the style's button
    // margin away from either side.
    QRect caption_room(const QFont& f, int width = -1) const {
        QStyleOptionButton opt;
        initStyleOption(&opt);
        opt.fontMetrics = QFontMetrics(f);
        // A given width replaces the button's own, so needed_width can measure at any width.
        if (width >= 0) opt.rect.setWidth(width);
        const QRect face = style()->subElementRect(QStyle::SE_PushButtonContents, &opt, this);
        const int margin = style()->pixelMetric(QStyle::PM_ButtonMargin, &opt, this) / 2;
        return face.adjusted(margin, 0, -margin, 0);
    }
    QString drawn_caption() const {
        QString t = text();
        // Mnemonic ampersands are removed and "&&" stands for one ampersand: "Save && &Quit" is
        // drawn as "Save & Quit". The \x01 holds doubled ampersands during the removal.
        return t.replace(QLatin1String("&&"), QStringLiteral("\x01")).remove('&').replace(QChar(1), '&');
    }
    // The caption fits on one line, or wrapped at its blanks, at a font.
    bool fits(const QFont& f) const {
        const QFontMetrics fm(f);
        const QRect room = caption_room(f);
        if (fm.horizontalAdvance(drawn_caption()) <= room.width()) return true;
        // Without a blank the caption cannot wrap, so one line was its only chance.
        if (!text().contains(QLatin1Char(' '))) return false;
        const QRect wrapped = fm.boundingRect(QRect(0, 0, room.width(), 1 << 20),
                                              Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic, text());
        // The wrapped text must fit the room in both width and height.
        return wrapped.width() <= room.width() && wrapped.height() <= room.height();
    }
};

// A check box or option button whose caption is drawn smaller when it does
// not fit beside the box at the program's font.
template <class Box>
class CaptionBox : public Box {
public:
    using Box::Box;

    void refit() {
        if (this->text().isEmpty()) return;
        // The caption is measured against the room beside the box at the control's current width.
        fit_caption(this, [this](const QFont& f) { return text_width(f) <= room(f, this->width()).width(); });
    }
    // The width that shows the caption whole beside the box at the
    // program's font.
    int needed_width() const {
        const QFont f = design_font(this);
        constexpr int kWide = 10000;  // a width at which the style places the caption freely
        // kWide minus the room is the width the box and spacing take; the caption's advance is
        // added to it.
        return text_width(f) + kWide - room(f, kWide).width();
    }

private:
    int text_width(const QFont& f) const { return QFontMetrics(f).horizontalAdvance(QString(this->text()).remove('&')); }
    // Where the caption stands beside the box, at a font, in a control of
    // a width.
    QRect room(const QFont& f, int width) const {
        QStyleOptionButton opt;
        this->initStyleOption(&opt);
        opt.fontMetrics = QFontMetrics(f);
        opt.rect.setWidth(width);
        const QStyle::SubElement contents =
            std::is_same_v<Box, QCheckBox> ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents;
        // The room is clipped to the control's rectangle, so the caption can never claim space
        // outside it.
        return this->style()->subElementRect(contents, &opt, this).intersected(opt.rect);
    }

protected:
    void resizeEvent(QResizeEvent* e) override {
        Box::resizeEvent(e);
        refit();
    }
    void changeEvent(QEvent* e) override {
        Box::changeEvent(e);
        if (detail::program_font_change(this, e)) refit();
    }
};

}  // namespace

QWidget* CommandButton::create(QWidget* parent) {
    auto* b = new CaptionButton(parent);
    // Without auto-default, a focused button does not become the default; only Default(true) makes
    // one.
    b->setAutoDefault(false);
    // The connection has the filter as context, so it ends when the control is dropped.
    QObject::connect(b, &QPushButton::clicked, guard(), [this] { fire(on_click); });
    return b;
}

std::string CommandButton::Caption() { return ss(w<QPushButton>()->text()); }
void CommandButton::Caption(const std::string& text) {
    auto* b = w<CaptionButton>();
    b->setText(qs(text));
    b->refit();
}

int CommandButton::CaptionWidth() { return w<CaptionButton>()->needed_width(); }

void CommandButton::Default(bool d) {
    auto* b = w<QPushButton>();
    b->setDefault(d);
    // Shortcuts of an earlier Default(true) are deleted first, so repeated calls never add
    // several.
    for (QShortcut* s : b->findChildren<QShortcut*>(QStringLiteral("default"))) delete s;
    if (!d) return;
    // Both the main Return and the keypad Enter press the default button.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* s = new QShortcut(QKeySequence(key), b);
        s->setObjectName(QStringLiteral("default"));
        QObject::connect(s, &QShortcut::activated, b, [b] {
            // A disabled or hidden default button is not clicked.
            if (b->isEnabled() && b->isVisible()) b->click();
        });
    }
}

void CommandButton::Cancel(bool c) {
    auto* b = w<QPushButton>();
    // As with Default, earlier Escape shortcuts are deleted before a new one is added.
    for (QShortcut* s : b->findChildren<QShortcut*>(QStringLiteral("cancel"))) delete s;
    if (!c) return;
    auto* s = new QShortcut(QKeySequence(Qt::Key_Escape), b);
    s->setObjectName(QStringLiteral("cancel"));
    QObject::connect(s, &QShortcut::activated, b, [b] {
        if (b->isEnabled() && b->isVisible()) b->click();
    });
}

void CommandButton::Picture(const std::string& image_file) {
    auto* b = w<QPushButton>();
    // An empty file name removes the picture.
    if (image_file.empty()) {
        b->setIcon(QIcon());
        return;
    }
    QPixmap pm(detail::host_path(image_file));
    b->setIcon(QIcon(pm));
    // The icon is shown at the image's own size.
    b->setIconSize(pm.size());
}

bool CommandButton::SetPicturePixels(int width, int height, int stride, const uint8_t* pixels) {
    auto* b = w<QPushButton>();
    // A row must hold at least width × 4 bytes for the 32-bit premultiplied pixels.
    if (!pixels || width <= 0 || height <= 0 || stride < width * 4) return false;
    // copy() makes the image own its pixels, so the caller's buffer may go once this returns.
    const QImage img = QImage(pixels, width, height, stride, QImage::Format_ARGB32_Premultiplied).copy();
    b->setIcon(QIcon(QPixmap::fromImage(img)));
    b->setIconSize(img.size());
    return true;
}

void CommandButton::Value(bool pressed) {
    // Loads the form. True runs on_click without pressing the widget, and false does nothing.
    widget();
    if (pressed) fire(on_click);
}

// ----------------------------------------------------------- CheckBox

QWidget* CheckBox::create(QWidget* parent) {
    auto* c = new CaptionBox<QCheckBox>(parent);
    QObject::connect(c, &QCheckBox::clicked, guard(), [this, c] {
        // Tristate is only on while the box shows gray from code, so after a user's click the box
        // only toggles between checked and unchecked.
        c->setTristate(false);
        fire(on_click);
    });
    return c;
}

std::string CheckBox::Caption() { return ss(w<QCheckBox>()->text()); }
void CheckBox::Caption(const std::string& text) {
    auto* c = w<CaptionBox<QCheckBox>>();
    c->setText(qs(text));
    c->refit();
}

int CheckBox::CaptionWidth() { return w<CaptionBox<QCheckBox>>()->needed_width(); }

int CheckBox::Value() {
    switch (w<QCheckBox>()->checkState()) {
        case Qt::Checked: return vbChecked;
        case Qt::PartiallyChecked: return vbGrayed;
        default: return vbUnchecked;
    }
}

void CheckBox::Value(int v) {
    // Values outside 0 to 2, or the current value, change nothing and run no handler.
    if (v < 0 || v > 2 || v == Value()) return;
    auto* c = w<QCheckBox>();
    {
        // With signals blocked, the change raises no events of its own; on_click then runs once
        // below.
        QSignalBlocker block(c);
        c->setTristate(v == vbGrayed);
        c->setCheckState(v == vbChecked ? Qt::Checked : v == vbGrayed ? Qt::PartiallyChecked : Qt::Unchecked);
    }
    fire(on_click);
}

// ------------------------------------------------------- OptionButton

QWidget* OptionButton::create(QWidget* parent) {
    auto* r = new CaptionBox<QRadioButton>(parent);
    QObject::connect(r, &QRadioButton::clicked, guard(), [this] { fire(on_click); });
    return r;
}

std::string OptionButton::Caption() { return ss(w<QRadioButton>()->text()); }
void OptionButton::Caption(const std::string& text) {
    auto* r = w<CaptionBox<QRadioButton>>();
    r->setText(qs(text));
    r->refit();
}
bool OptionButton::Value() { return w<QRadioButton>()->isChecked(); }

void OptionButton::Value(bool v) {
    auto* r = w<QRadioButton>();
    if (r->isChecked() == v) return;
    {
        QSignalBlocker block(r);
        // An auto-exclusive button cannot be unchecked, so exclusivity is off while it is cleared
        // and back on afterwards.
        if (!v) r->setAutoExclusive(false);
        r->setChecked(v);
        r->setAutoExclusive(true);
    }
    // Only checking runs on_click; unchecking from code runs no handler.
    if (v) fire(on_click);
}

// ------------------------------------------------------------ TextBox

namespace {

// Each \n becomes \r\n. The byte '\n' never occurs inside a multi-byte UTF-8 character, so
// byte-wise work is sound.
std::string to_crlf(const QString& s) {
    std::string in = ss(s), out;
    out.reserve(in.size());
    for (char c : in) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A CRLF pair and a lone CR each become \n: "a\r\nb\rc" gives "a\nb\nc".
QString from_crlf(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out += '\n';
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            out += s[i];
        }
    }
    return qs(out);
}

}  // namespace

TextBox::TextBox(Form* form, std::string name, Control* container, bool multi_line)
    : Control(form, std::move(name), container), multi_line_(multi_line) {}

QWidget* TextBox::create(QWidget* parent) {
    if (multi_line_) {
        auto* t = new QPlainTextEdit(parent);
        t->setTabChangesFocus(true);  // Tab goes on to the next control
        // textChanged fires for every change, including ones from code; Text() blocks it while it
        // sets text.
        QObject::connect(t, &QPlainTextEdit::textChanged, guard(), [this] { fire(on_change); });
        return t;
    }
    auto* t = new QLineEdit(parent);
    // textEdited fires only for the user's edits; a change from code runs on_change through
    // Text().
    QObject::connect(t, &QLineEdit::textEdited, guard(), [this] { fire(on_change); });
    return t;
}

std::string TextBox::Text() {
    if (multi_line_) return to_crlf(w<QPlainTextEdit>()->toPlainText());
    return ss(w<QLineEdit>()->text());
}

void TextBox::Text(const std::string& text) {
    if (multi_line_) {
        auto* t = w<QPlainTextEdit>();
        QString v = from_crlf(text);
        // The text is compared after converting its line breaks, so setting the same text runs no
        // on_change.
        if (v == t->toPlainText()) return;
        {
            QSignalBlocker block(t);
            t->setPlainText(v);
        }
    } else {
        auto* t = w<QLineEdit>();
        QString v = qs(text);
        if (v == t->text()) return;
        {
            QSignalBlocker block(t);
            t->setText(v);
        }
    }
    fire(on_change);
}

void TextBox::Locked(bool locked) {
    if (multi_line_)
        w<QPlainTextEdit>()->setReadOnly(locked);
    else
        w<QLineEdit>()->setReadOnly(locked);
}

void TextBox::MaxLength(int n) {
    // A length of 0 or less allows 32767 characters. A multi-line box has no limit.
    if (!multi_line_) w<QLineEdit>()->setMaxLength(n > 0 ? n : 32767);
}

void TextBox::PasswordChar(const std::string& c) {
    if (multi_line_) return;
    auto* t = w<QLineEdit>();
    if (c.empty()) {
        t->setEchoMode(QLineEdit::Normal);
        return;
    }
    // The style draws its own mask character unless the widget names one.
    const QString mask = qs(c);
    // Only the first UTF-16 unit of the given string is used; the style sheet takes it as its
    // character code.
    t->setStyleSheet(QString("lineedit-password-character: %1").arg(mask.at(0).unicode()));
    t->setEchoMode(QLineEdit::Password);
}

int TextBox::SelStart() {
    if (multi_line_) return w<QPlainTextEdit>()->textCursor().selectionStart();
    auto* t = w<QLineEdit>();
    // A line edit without a selection reports its cursor position.
    return t->hasSelectedText() ? t->selectionStart() : t->cursorPosition();
}

void TextBox::SelStart(int pos) {
    if (multi_line_) {
        auto* t = w<QPlainTextEdit>();
        QTextCursor c = t->textCursor();
        // Moving the cursor also moves the anchor, so setting the start clears any selection. A
        // negative position becomes 0.
        c.setPosition(std::max(0, pos));
        t->setTextCursor(c);
    } else {
        w<QLineEdit>()->setCursorPosition(std::max(0, pos));
    }
}

int TextBox::SelLength() {
    if (multi_line_) {
        QTextCursor c = w<QPlainTextEdit>()->textCursor();
        return c.selectionEnd() - c.selectionStart();
    }
    return static_cast<int>(w<QLineEdit>()->selectedText().size());
}

void TextBox::SelLength(int n) {
    // The selection starts at the current start, and a negative length counts as 0.
    int start = SelStart();
    if (multi_line_) {
        auto* t = w<QPlainTextEdit>();
        QTextCursor c = t->textCursor();
        c.setPosition(start);
        c.setPosition(start + std::max(0, n), QTextCursor::KeepAnchor);
        t->setTextCursor(c);
    } else {
        w<QLineEdit>()->setSelection(start, std::max(0, n));
    }
}

// --------------------------------------------------------- PictureBox

QWidget* PictureBox::create(QWidget* parent) {
    auto* l = new QLabel(parent);
    // Pictures are shown at their top left corner at their own size, unless Stretch is on.
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

bool PictureBox::LoadPicture(const std::string& image_file) {
    auto* l = w<QLabel>();
    if (image_file.empty()) {
        // An empty file name clears the picture and counts as success.
        l->clear();
        return true;
    }
    QPixmap pm(detail::host_path(image_file));
    // A missing or unreadable file returns false and leaves the picture shown before.
    if (pm.isNull()) return false;
    l->setPixmap(pm);
    return true;
}

bool PictureBox::SetPictureData(const std::string& image_bytes) {
    auto* l = w<QLabel>();
    QPixmap pm;
    // The image format is taken from the bytes themselves; bytes that no format reads leave the
    // old picture.
    if (!pm.loadFromData(reinterpret_cast<const uchar*>(image_bytes.data()), static_cast<uint>(image_bytes.size())))
        return false;
    l->setPixmap(pm);
    return true;
}

bool PictureBox::SetPicturePixels(int width, int height, int stride, const uint8_t* pixels) {
    auto* l = w<QLabel>();
    // As in CommandButton::SetPicturePixels, a row needs width × 4 bytes, and the copy below frees
    // the caller's buffer.
    if (!pixels || width <= 0 || height <= 0 || stride < width * 4) return false;
    QImage img(pixels, width, height, stride, QImage::Format_ARGB32_Premultiplied);
    l->setPixmap(QPixmap::fromImage(img.copy()));
    return true;
}

bool PictureBox::ShowPicture(const platform::gdi::Picture& picture) {
    auto* l = w<QLabel>();
    // The picture is rendered at the label's size, at least 1 × 1 pixels.
    auto image = picture.render(std::max(1, l->width()), std::max(1, l->height()));
    if (!image) {
        l->clear();  // no picture rather than the one before
        return false;
    }
    QImage q(image->pixels.data(), image->width, image->height, image->stride, QImage::Format_ARGB32_Premultiplied);
    // The QImage borrows the rendered pixels, which go when image leaves scope; copy() makes the
    // pixmap's data its own.
    l->setPixmap(QPixmap::fromImage(q.copy()));
    return true;
}

void PictureBox::Cls() { w<QLabel>()->clear(); }
void PictureBox::Stretch(bool stretch) { w<QLabel>()->setScaledContents(stretch); }

void PictureBox::BorderStyle(int style) {
    auto* l = w<QLabel>();
    // Style 1 draws a plain box; any other value draws no frame.
    l->setFrameStyle(style == 1 ? (QFrame::Box | QFrame::Plain) : QFrame::NoFrame);
}

}  // namespace platform::ui
