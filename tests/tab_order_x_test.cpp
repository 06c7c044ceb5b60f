// Every window of the suite walked by the keyboard alone, with Tab and
// Shift+Tab pressed through the X server as a person presses them: the
// focus reaches every control a person sees and only those, top to bottom
// and left to right within each frame (or in the order the window's design
// gives), and Shift+Tab goes the same way back.
#include <QWidget>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/suite_windows.h"

namespace suite_windows {
namespace {

std::vector<std::string> names(const std::vector<QWidget*>& widgets, QWidget* window) {
    std::vector<std::string> out;
    for (QWidget* w : widgets) out.push_back(w ? uit::control_name(w, window) : "<no focus>");
    return out;
}

std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += (out.empty() ? "" : ", ") + s;
    return out;
}

class TabOrderTest : public SuiteWindowsTest {};

TEST_F(TabOrderTest, TabAndShiftTabGoThroughWhatIsSeenInReadingOrder) {
    for (const SuiteWindow& w : windows()) {
        SCOPED_TRACE(w.name);
        std::shared_ptr<ui::Form> form = open(w);
        if (!form) continue;
        QWidget* window = form->window();
        const std::vector<QWidget*> stops = uit::tab_stops(window);
        ASSERT_FALSE(stops.empty());
        const int most = static_cast<int>(stops.size()) + 2;

        // Tab: one round back to where it started, every control seen.
        std::vector<QWidget*> forth = uit::walk(*x_, window, false, most);
        ASSERT_GE(forth.size(), 2u);
        EXPECT_EQ(forth.back(), forth.front()) << "Tab does not come round: " << joined(names(forth, window));
        forth.pop_back();
        for (QWidget* c : forth) {
            if (!c) continue;
            EXPECT_EQ(uit::unseen_fault(c), "") << "Tab reaches " << uit::control_name(c, window);
        }
        for (QWidget* c : stops)
            EXPECT_TRUE(std::find(forth.begin(), forth.end(), c) != forth.end())
                << uit::control_name(c, window) << " is seen but Tab never reaches it: " << joined(names(forth, window));
        std::vector<std::string> order = names(forth, window);
        if (w.given_order.empty()) {
            EXPECT_EQ(uit::reading_order_fault(forth, window), "") << joined(order);
        } else {
            // The order given, of the controls that can take the focus now,
            // from the one that has it first.
            std::vector<std::string> given;
            for (const std::string& n : w.given_order)
                if (std::find(order.begin(), order.end(), n) != order.end()) given.push_back(n);
            const auto first = std::find(given.begin(), given.end(), order.front());
            if (first != given.end()) std::rotate(given.begin(), first, given.end());
            EXPECT_EQ(order, given);
        }

        // Shift+Tab: the same round backwards.
        std::vector<QWidget*> back = uit::walk(*x_, window, true, most);
        ASSERT_GE(back.size(), 2u);
        EXPECT_EQ(back.back(), back.front());
        back.pop_back();
        std::vector<QWidget*> reversed(forth.rbegin(), forth.rend());
        const auto at = std::find(reversed.begin(), reversed.end(), back.front());
        if (at != reversed.end()) std::rotate(reversed.begin(), at, reversed.end());
        EXPECT_EQ(names(back, window), names(reversed, window));
        close(form);
    }
}

}  // namespace
}  // namespace suite_windows
