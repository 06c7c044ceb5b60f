// A small form with one control of each kind, recording its events.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/ui.h"

namespace uitest {

namespace ui = platform::ui;

// A form whose handlers only append fixed event names to events, so a test can compare the
// recorded order; the plain fields below steer Form_Load and Form_QueryUnload or record what the
// form was sent.
class Sample : public ui::Form {
public:
    // The controls are members, so they are built before this body runs and their handlers can be
    // set here; each lambda captures this, so the form must outlive any firing of them.
    Sample() : Form("Sample") {
        Command1.on_click = [this] { log("Command1_Click"); };
        Check1.on_click = [this] { log("Check1_Click"); };
        Option1.on_click = [this] { log("Option1_Click"); };
        Option2.on_click = [this] { log("Option2_Click"); };
        Text1.on_change = [this] { log("Text1_Change"); };
        Text2.on_change = [this] { log("Text2_Change"); };
        List1.on_click = [this] { log("List1_Click"); };
        Combo1.on_click = [this] { log("Combo1_Click"); };
        Combo1.on_change = [this] { log("Combo1_Change"); };
        Combo2.on_click = [this] { log("Combo2_Click"); };
        Timer1.on_timer = [this] { log("Timer1_Timer"); };
        // The key arrives by reference so the handler can rewrite it: 'a' becomes 'A', and every
        // other key passes unchanged.
        Text1.on_key_press = [this](int& k) {
            if (k == 'x') k = 0;  // x is never typed
            if (k == 'a') k = 'A';
        };
    }

    std::vector<std::string> events;
    // Shared by every Sample and kept after each is destroyed, so a test can count Form_Terminate
    // calls once the form is gone.
    static inline int terminated = 0;
    // Handed back as Cancel by Form_QueryUnload.
    int cancel_query_unload = 0;
    bool unload_in_load = false;
    // Stays -1 when Form_Load never reached its Unload branch.
    int text_length_after_unload = -1;  // read by Form_Load after its Unload
    uint32_t last_message = 0;
    int messages = 0;

    void log(const std::string& e) { events.push_back(e); }

    // Declared before Label1 because Label1 takes &Frame1 as its container, and members are built
    // in declaration order.
    ui::Frame Frame1{this, "Frame1"};
    ui::Label Label1{this, "Label1", &Frame1};
    ui::CommandButton Command1{this, "Command1"};
    ui::CheckBox Check1{this, "Check1"};
    ui::OptionButton Option1{this, "Option1"};
    ui::OptionButton Option2{this, "Option2"};
    ui::TextBox Text1{this, "Text1"};
    ui::TextBox Text2{this, "Text2", nullptr, true};
    ui::ListBox List1{this, "List1"};
    ui::ComboBox Combo1{this, "Combo1"};
    ui::ComboBox Combo2{this, "Combo2", nullptr, ui::vbComboDropdownList};
    ui::Timer Timer1{this, "Timer1"};

    // Returns the fixed answer 7 so a sender can see that the reply came from this form; msg and
    // the count keep what arrived.
    intptr_t WindowMessage(uint32_t msg, uintptr_t, intptr_t) override {
        last_message = msg;
        ++messages;
        return 7;
    }

protected:
    void design() override {
        Caption("Sample");
        Move(100, 100, 360, 300);
        Frame1.Move(8, 8, 170, 60);
        Frame1.Caption("Frame");
        Label1.Move(10, 24, 150, 20);
        Label1.Caption("Label in the frame");
        Command1.Move(190, 8, 160, 28);
        Command1.Caption("&Go");
        Check1.Move(190, 40, 160, 24);
        Check1.Caption("Check");
        Check1.Value(1);  // a design value: no handler
        Option1.Move(8, 76, 100, 24);
        Option1.Caption("One");
        Option2.Move(110, 76, 100, 24);
        Option2.Caption("Two");
        Text1.Move(8, 106, 340, 24);
        Text2.Move(8, 136, 340, 50);
        List1.Move(8, 194, 160, 60);
        Combo1.Move(190, 194, 160, 24);
        Combo2.Move(190, 224, 160, 24);
        for (const char* s : {"alpha", "beta", "gamma"}) {
            List1.AddItem(s);
            Combo1.AddItem(s);
            Combo2.AddItem(s);
        }
        // Disabled before the interval is set, so setting the interval finds the timer off and
        // gives it no due tick; it fires only once a test enables it.
        Timer1.Enabled(false);
        Timer1.Interval(5000);
    }
    void Form_Load() override {
        log("Form_Load");
        if (unload_in_load) {
            Unload();
            text_length_after_unload = static_cast<int>(Text1.Text().size());
        }
    }
    void Form_Activate() override { log("Form_Activate"); }
    // UnloadMode goes into the event name so a test can tell how the unload began.
    void Form_QueryUnload(int& Cancel, int UnloadMode) override {
        log("Form_QueryUnload " + std::to_string(UnloadMode));
        Cancel = cancel_query_unload;
    }
    void Form_Unload(int&) override { log("Form_Unload"); }
    void Form_Terminate() override { ++terminated; }
};

}  // namespace uitest
