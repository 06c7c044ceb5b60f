/*
 * Finds, for a shown Qt window, which controls the keyboard reaches, whether the order Tab takes
 * through them follows reading order, and which captions lack room to be drawn. Each widget is
 * mapped to its control by climbing its parents to the first one with a name of its own, and every
 * report names that control. tab_stops filters widgets by focus policy and unseen_fault. walk
 * presses real keys through the X session and records the focus after each press, and its list is
 * what reading_order_fault checks. captions_without_room asks each widget's style for the rect its
 * text is drawn in and measures the drawn text with the widget's font.
 */
#include "platform/ui/window_checks.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QWidget>

#include <algorithm>
#include <map>

#include "platform/ui/application.h"
#include "platform/ui/internal.h"
#include "platform/ui/x_session.h"

namespace platform::ui::testing {

namespace {

// A null widget gives an empty name, so a report still forms when a lookup finds nothing.
std::string name_of(QWidget* w) { return w ? w->objectName().toStdString() : std::string(); }

bool own_name(const QWidget* w) {
    // The widget must not be null.
    const QString name = w->objectName();
    // A name counts only when it is non-empty and starts with neither reserved prefix; "qt_" names
    // are the ones Qt gives its own inner widgets.
    return !name.isEmpty() && !name.startsWith(QLatin1String("qt_")) && !name.startsWith(QLatin1String("nuvexa."));
}

// The widgets between a control and the window, innermost first.
std::vector<QWidget*> around(QWidget* w, QWidget* window) {
    std::vector<QWidget*> out;
    // Starts at the parent, so `w` itself is never in the list and neither is `window`; a null `w`
    // gives an empty list.
    for (QWidget* p = w ? w->parentWidget() : nullptr; p && p != window; p = p->parentWidget()) out.push_back(p);
    return out;
}

// The text of a caption as drawn: the "&" that marks a key letter is not
// drawn ("&&" draws one).
QString drawn(QString text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A "&" with a character after it is dropped and that character kept: "&Save" gives
        // "Save", "A&&B" gives "A&B", and a lone trailing "&" stays.
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// Text that Qt elides ends in this character, so the label and frame checks treat its presence as
// a cut caption.
const QChar kEllipsis(0x2026);

}  // namespace

QWidget* control_widget(QWidget* w, QWidget* window) {
    // `w` itself is tried first; a null `w`, or one outside `window`, falls through to return the
    // window.
    for (QWidget* p = w; p && p != window; p = p->parentWidget())
        if (own_name(p)) return p;
    return window;
}

std::string control_name(QWidget* w, QWidget* window) {
    QWidget* c = control_widget(w, window);
    // The window stands for "no control", so it gets no name.
    return c == window ? std::string() : name_of(c);
}

std::string unseen_fault(QWidget* w) {
    // The first failing check decides the reason: hidden comes before disabled, and disabled
    // before any placement check.
    if (!w) return "none";
    if (!w->isVisible()) return "hidden";
    if (!w->isEnabled()) return "disabled";
    QWidget* window = w->window();
    // The widget's middle in window coordinates is the one point every later check tests.
    const QPoint middle = w->mapTo(window, w->rect().center());
    if (!window->rect().contains(middle)) return "outside the window";
    // Every widget it lies in must show that point too.
    for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (!p->rect().contains(p->mapFrom(window, middle))) return "outside " + name_of(p);
    // childAt gives the deepest visible widget at that point, or null when the window itself is
    // hit there; anything other than `w` or one of its descendants lies on top.
    QWidget* top = window->childAt(middle);
    if (top && top != w && !w->isAncestorOf(top)) return "covered by " + name_of(control_widget(top, window));
    return "";
}

std::vector<QWidget*> tab_stops(QWidget* window) {
    std::vector<QWidget*> out;
    if (!window) return out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // A widget with a focus proxy hands its focus to the proxy, which is itself among the
        // children, so only the proxy is kept.
        if (!(w->focusPolicy() & Qt::TabFocus) || w->focusProxy()) continue;
        QWidget* c = control_widget(w, window);
        // Both the control and the focusable widget inside it must be seen, and a widget with no
        // named control is left out.
        if (c == window || !unseen_fault(c).empty() || !unseen_fault(w).empty()) continue;
        // One entry per control, so an editable combo box and its inner line edit count once.
        if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    }
    return out;
}

std::vector<QWidget*> walk(const XSession& x, QWidget* window, bool backwards, int most) {
    std::vector<QWidget*> out;
    if (!window) return out;
    const std::string key = backwards ? "shift+Tab" : "Tab";
    // Only focus inside this window counts, mapped to its control; focus elsewhere reads as null
    // and ends the walk.
    const auto focused = [window] {
        QWidget* f = QApplication::focusWidget();
        return f && f->window() == window ? control_widget(f, window) : nullptr;
    };
    const auto press = [&] {
        QWidget* before = QApplication::focusWidget();
        // Fails only when xdotool fails; the wait for the focus to change gives up after 2 seconds
        // without failing.
        if (!x.key(key)) return false;
        // A window with one control keeps the focus where it is.
        wait_for([&] { return QApplication::focusWidget() != before; }, 2);
        return true;
    };
    // Lets pending focus events land before the first read.
    DoEvents();
    // With nothing focused, one press gives the first control; a press that still focuses nothing
    // returns an empty list.
    if (!focused() && !press()) return out;
    QWidget* first = focused();
    if (!first) return out;
    out.push_back(first);
    // For controls A, B and C the result is A, B, C, A; a null entry at the end means the focus
    // left the window.
    for (int i = 0; i < most; ++i) {
        if (!press()) break;
        QWidget* now = focused();
        out.push_back(now);
        if (now == first || !now) break;
    }
    return out;
}

std::string reading_order_fault(const std::vector<QWidget*>& round, QWidget* window) {
    const size_t n = round.size();
    if (n < 2) return "";
    std::string fault;
    // Only neighbouring pairs are tested, never the last back to the first, which may legitimately
    // go up or left.
    for (size_t i = 0; i + 1 < n; ++i) {
        QWidget* a = round[i];
        QWidget* b = round[i + 1];
        // The two side by side in the innermost frame holding both.
        const std::vector<QWidget*> up_b = around(b, window);
        // pa walks a's ancestors, innermost first, and ends as the child of the first frame shared
        // with b. pb starts as b's outermost frame below the window, which is used when no frame
        // is shared.
        QWidget *pa = a, *pb = up_b.empty() ? b : up_b.back();
        bool found = false;
        for (QWidget* p : around(a, window)) {
            if (const auto at = std::find(up_b.begin(), up_b.end(), p); at != up_b.end()) {
                // When the shared frame is b's parent, b itself is the child on b's side;
                // otherwise it is the ancestor just inside the frame.
                pb = at == up_b.begin() ? b : *(at - 1);
                found = true;
                break;
            }
            pa = p;
        }
        if (!found && up_b.empty()) pb = b;
        // When both sides resolve to the same widget there is nothing to compare.
        if (pa == pb) continue;
        // Siblings share a parent, so their geometries are in the same coordinates.
        const QRect ra = pa->geometry(), rb = pb->geometry();
        // Rects whose x ranges overlap share a column: lefts 10 and 50 with rights 100 and 200
        // give 10 < 200 and 50 < 100.
        const bool same_column = ra.left() < rb.right() && rb.left() < ra.right();
        const bool same_row = ra.top() < rb.bottom() && rb.top() < ra.bottom();
        std::string step;
        // "up" means b ends above a's top, and "to the left" means b ends left of a's left edge.
        if (same_column && rb.bottom() < ra.top())
            step = "up";
        else if (same_row && rb.right() < ra.left())
            step = "to the left";
        if (!step.empty()) fault += " " + name_of(a) + " -> " + name_of(b) + " goes " + step + ";";
    }
    // A frame is gone through in one stretch.
    std::map<QWidget*, int> entered;
    for (size_t i = 0; i < n; ++i) {
        // The previous control is taken cyclically, so for the first control it is the last one.
        std::vector<QWidget*> now = around(round[i], window), before = around(round[(i + n - 1) % n], window);
        for (QWidget* frame : now)
            if (std::find(before.begin(), before.end(), frame) == before.end()) ++entered[frame];
    }
    for (const auto& [frame, times] : entered)
        if (times > 1 && own_name(frame)) fault += " Tab enters " + name_of(frame) + " " + std::to_string(times) + " times a round;";
    return fault;
}

std::vector<std::string> captions_without_room(QWidget* window) {
    std::vector<std::string> out;
    if (!window) return out;
    // Each report is prefixed with the name of the control the widget belongs to.
    const auto note = [&](QWidget* w, const std::string& why) { out.push_back(name_of(control_widget(w, window)) + ": " + why); };
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        // Every measure uses the widget's own font.
        const QFontMetrics fm(w->font());
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            const QString text = drawn(b->text());
            // A button with an icon is skipped, and so is one with no drawn text.
            if (text.isEmpty() || !b->icon().isNull()) continue;
            QStyleOptionButton opt;
            opt.initFrom(b);
            opt.text = b->text();
            // A default button's option is built as it is painted, since its face can differ from
            // a plain button's.
            opt.features = b->isDefault() ? QStyleOptionButton::DefaultButton : QStyleOptionButton::None;
            // The face within the button's frame, the caption kept half the
            // style's button margin from its sides (else it touches them).
            const int margin = b->style()->pixelMetric(QStyle::PM_ButtonMargin, &opt, b) / 2;
            const QRect face =
                b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b).adjusted(margin, 0, -margin, 0);
            // Fitting on one line is enough.
            if (fm.horizontalAdvance(text) <= face.width()) continue;
            // The height of 1 << 20 keeps height from limiting the measure, so `wrapped` reports
            // how tall the wrapped text gets.
            const QRect wrapped = fm.boundingRect(QRect(0, 0, face.width(), 1 << 20), Qt::TextWordWrap, text);
            // Word wrap breaks only at spaces, so wrapping counts only for text with a space.
            // "Save all changes" at 110 pixels passes on an 80 x 30 face if it wraps to 70 x 30.
            if (text.contains(' ') && wrapped.width() <= face.width() && wrapped.height() <= face.height()) continue;
            note(b, "\"" + text.toStdString() + "\" is " + std::to_string(fm.horizontalAdvance(text)) +
                        " pixels wide, the face " + std::to_string(face.width()) + " x " +
                        std::to_string(face.height()));
        } else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
            auto* b = static_cast<QAbstractButton*>(w);
            const QString text = drawn(b->text());
            if (text.isEmpty()) continue;
            QStyleOptionButton opt;
            opt.initFrom(b);
            opt.text = b->text();
            const QStyle::SubElement element =
                qobject_cast<QCheckBox*>(w) ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents;
            // The contents rect is clipped to the button, because it can reach past the widget's
            // own rect.
            const QRect room = b->style()->subElementRect(element, &opt, b).intersected(b->rect());
            const int need = fm.horizontalAdvance(text);
            // Needs the whole drawn text on one line, and that line's height.
            if (need > room.width() || fm.height() > room.height())
                note(b, "\"" + text.toStdString() + "\" is " + std::to_string(need) + " pixels wide, the box leaves " +
                            std::to_string(room.width()) + " x " + std::to_string(room.height()));
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            if (g->title().isEmpty()) continue;
            // A frame may draw its caption smaller than its own font.
            const QVariant own = g->property(detail::kCaptionFont);
            QStyleOptionGroupBox opt;
            opt.initFrom(g);
            if (own.isValid()) opt.fontMetrics = QFontMetrics(own.value<QFont>());
            opt.text = g->title();
            opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            const QRect label = g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
            // The caption is cut when it was elided or its label rect does not lie wholly inside
            // the frame.
            if (g->title().contains(kEllipsis) || !g->rect().contains(label))
                note(g, "the frame's caption \"" + g->title().toStdString() + "\" is cut");
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            // Rich text is skipped because it is not measured here.
            if (l->text().isEmpty() || l->textFormat() == Qt::RichText) continue;
            const QString text = drawn(l->text());
            // The label's margin is taken off every side of its contents rect.
            const QRect room = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
            const int flags = int(l->alignment()) | (l->wordWrap() ? Qt::TextWordWrap : 0);
            const QRect need = fm.boundingRect(QRect(0, 0, room.width(), 1 << 20), flags, text);
            // A height up to one line passes even when the room is shorter, so a one-line label is
            // never flagged for height alone.
            if (text.contains(kEllipsis) || need.width() > room.width() || need.height() > std::max(room.height(), fm.height()))
                note(l, "the label \"" + text.toStdString() + "\" needs " + std::to_string(need.width()) + " x " +
                            std::to_string(need.height()) + ", it has " + std::to_string(room.width()) + " x " +
                            std::to_string(room.height()));
        } else if (auto* t = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < t->count(); ++i) {
                const QRect r = t->tabRect(i);
                // A tab needs its drawn text plus the style's horizontal tab padding.
                const int need = fm.horizontalAdvance(drawn(t->tabText(i))) +
                                 t->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, t);
                // A tab lying partly outside the bar, for example scrolled away, is reported as
                // well.
                if (r.width() < need || !t->rect().contains(r))
                    note(t, "the tab \"" + drawn(t->tabText(i)).toStdString() + "\" does not show whole");
            }
        }
    }
    return out;
}

}  // namespace platform::ui::testing
