// The control kinds of a form. Each control is a member of its form class,
// made with the form, its control name (the Qt object name of its widget)
// and, optionally, the container (a Frame or PictureBox) it sits in; it
// must be declared after its container.
//
// Using a control (reading or setting any property) loads its form. The
// widget exists while the form is loaded; unloading destroys it and the
// next use makes it afresh with the design values.
//
// Handlers are the `on_<event>` members, set once (in the form's
// constructor) to the form's `<control>_<event>` methods. A value set from
// code runs the handler only when the value really changes, at once and to
// its end; a value set in `design()` runs none; the user's actions run them
// as on Windows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/form.h"

class QObject;
class QWidget;
class QTimer;

namespace platform::gdi {
class Picture;
}

namespace platform::ui {
class ControlEvents;
}

namespace platform::ui {

// Mouse buttons and shift state of mouse and key events.
constexpr int vbLeftButton = 1, vbRightButton = 2, vbMiddleButton = 4;
constexpr int vbShiftMask = 1, vbCtrlMask = 2, vbAltMask = 4;

class Control {
public:
    Control(Form* form, std::string name, Control* container = nullptr);
    virtual ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    const std::string& Name() const { return name_; }
    Form& Parent() const { return *form_; }

    // Position and size in pixels, relative to the container (-1 keeps a value).
    void Move(int left, int top, int width = -1, int height = -1);
    int Left();
    int Top();
    int Width();
    int Height();
    bool Visible();
    void Visible(bool v);
    bool Enabled();
    void Enabled(bool e);
    void SetFocus();
    // The control's place in its form's keyboard order, from 0. Until a
    // TabIndex is set the order is the reading order of where the controls
    // stand, taken when the form loads and whenever it is shown: top to
    // bottom and left to right, a column beside a taller column after it,
    // and the controls in a frame after the frame's place, one after
    // another (controls that take no focus come last). Setting a place
    // moves the control there and the controls from that place on one
    // further back, and the form keeps the order given from then on. Tab
    // goes through the visible, enabled controls that take the focus in
    // this order.
    int TabIndex();
    void TabIndex(int index);
    // 0 default, 11 hourglass.
    void MousePointer(int pointer);
    int MousePointer();
    void ToolTipText(const std::string& text);
    // The width in pixels of `text` in the control's font.
    int TextWidth(const std::string& text);
    void FontBold(bool bold);
    void FontSize(double points);
    // The font family. A Windows typewriter font missing here ("Lucida
    // Console", "Courier New", ...) is replaced by the platform's
    // fixed-pitch font.
    void FontName(const std::string& name);
    // Fills the control's background with a colour given as 0x00BBGGRR
    // (the Windows order, RGB(r, g, b)).
    void BackColor(uint32_t bgr);

    // The control's widget (loads the form); nullptr for a control without
    // one (Timer).
    QWidget* widget();

    std::function<void(int Button, int Shift, float X, float Y)> on_mouse_down;
    std::function<void(int Button, int Shift, float X, float Y)> on_mouse_up;
    // KeyAscii = 0 discards the typed character.
    std::function<void(int& KeyAscii)> on_key_press;
    std::function<void(int& KeyCode, int Shift)> on_key_down;
    std::function<void()> on_got_focus;
    std::function<void()> on_lost_focus;

protected:
    friend class Form;
    // Makes the widget under `parent` (nullptr for none).
    virtual QWidget* create(QWidget* parent) = 0;
    // The widget went with its form.
    virtual void destroyed() {}
    // Runs a handler unless the form is being designed; a handler's
    // exception is reported on standard error and goes no further.
    void fire(const std::function<void()>& handler);
    // The left button went down on the widget; a click or double click of
    // the mouse on the widget (labels and pictures turn them into their
    // Click and DblClick).
    virtual void mouse_pressed() {}
    virtual void mouse_clicked() {}
    virtual void mouse_double_clicked() {}
    // The form's window (loads the form).
    QWidget* form_window();
    // The context object for the widget's signal connections: they end
    // when the widget goes with its form.
    QObject* guard() const;
    // The widget, made when the form loads (loads it).
    template <class W>
    W* w() {
        return static_cast<W*>(widget());
    }
    bool has_widget() const { return widget_ != nullptr; }

private:
    friend class ControlEvents;
    void make(QWidget* form_window);
    void drop();

    Form* form_;
    std::string name_;
    Control* container_;
    QWidget* widget_ = nullptr;
    ControlEvents* events_ = nullptr;
    bool live_ = false;
    int mouse_pointer_ = 0;
};

class Label : public Control {
public:
    using Control::Control;
    std::string Caption();
    void Caption(const std::string& text);
    // 0 left, 1 right, 2 centre.
    void Alignment(int a);
    void WordWrap(bool wrap);
    std::function<void()> on_click;
    std::function<void()> on_dbl_click;

protected:
    QWidget* create(QWidget* parent) override;
    void mouse_clicked() override { fire(on_click); }
    void mouse_double_clicked() override { fire(on_dbl_click); }
};

class Frame : public Control {
public:
    using Control::Control;
    std::string Caption();
    void Caption(const std::string& text);

protected:
    QWidget* create(QWidget* parent) override;
};

// A push button; with a picture it is a picture button. A caption that
// fits neither on one line nor wrapped at its blanks (a machine's font
// wider than the layout assumed) is drawn in a smaller font, down to 60% of
// the button's own.
class CommandButton : public Control {
public:
    using Control::Control;
    std::string Caption();
    void Caption(const std::string& text);
    // The width that shows the caption whole on one line at the button's
    // font, its frame and margins included: for laying buttons out.
    int CaptionWidth();
    // The button Enter presses (unless another button has the focus: Enter
    // presses that one) / the button Esc presses.
    void Default(bool d);
    void Cancel(bool c);
    // Picture of a picture button (a PNG, BMP or other image file, host
    // path or Windows path; "" removes it).
    void Picture(const std::string& image_file);
    // The picture given as 32-bit premultiplied ARGB pixels in native byte
    // order (what the GDI layer renders); false for unusable pixels.
    bool SetPicturePixels(int width, int height, int stride, const uint8_t* pixels);
    // Value = True: clicks the button from code.
    void Value(bool pressed);
    std::function<void()> on_click;

protected:
    QWidget* create(QWidget* parent) override;

private:
    bool cancel_ = false;
};

constexpr int vbUnchecked = 0, vbChecked = 1, vbGrayed = 2;

// A check box; as a button's, a caption without room beside the box is
// drawn smaller (so an option button's).
class CheckBox : public Control {
public:
    using Control::Control;
    std::string Caption();
    void Caption(const std::string& text);
    // The width that shows the caption whole beside the box at its font.
    int CaptionWidth();
    // 0 clear, 1 ticked, 2 greyed; a change runs on_click.
    int Value();
    void Value(int v);
    std::function<void()> on_click;

protected:
    QWidget* create(QWidget* parent) override;
};

// Option buttons in one container exclude each other.
class OptionButton : public Control {
public:
    using Control::Control;
    std::string Caption();
    void Caption(const std::string& text);
    bool Value();
    // Setting True runs on_click when it was not set.
    void Value(bool v);
    std::function<void()> on_click;

protected:
    QWidget* create(QWidget* parent) override;
};

class TextBox : public Control {
public:
    // A multi-line box's Text joins its lines with CR LF.
    TextBox(Form* form, std::string name, Control* container = nullptr, bool multi_line = false);
    std::string Text();
    void Text(const std::string& text);
    bool MultiLine() const { return multi_line_; }
    void Locked(bool locked);
    void MaxLength(int n);
    // "*" shows every character as that one; "" shows the text.
    void PasswordChar(const std::string& c);
    int SelStart();
    void SelStart(int pos);
    int SelLength();
    void SelLength(int n);
    std::function<void()> on_change;

protected:
    QWidget* create(QWidget* parent) override;

private:
    bool multi_line_;
};

// Shared by list boxes and combo boxes: the item list and its data.
class ListControl : public Control {
public:
    using Control::Control;
    void AddItem(const std::string& item, int index = -1);
    void RemoveItem(int index);
    void Clear();
    int ListCount();
    std::string List(int index);
    void List(int index, const std::string& text);
    int32_t ItemData(int index);
    void ItemData(int index, int32_t data);
    // -1: nothing selected (or, in an editable combo box, typed text).
    virtual int ListIndex() = 0;
    virtual void ListIndex(int index) = 0;
    std::function<void()> on_click;
    std::function<void()> on_dbl_click;

protected:
    virtual void insert_item(int index, const std::string& text) = 0;
    virtual void remove_item(int index) = 0;
    virtual void set_item_text(int index, const std::string& text) = 0;
    virtual int item_count() = 0;
    virtual std::string item_text(int index) = 0;
    virtual void clear_items() = 0;
    void destroyed() override { data_.clear(); }
    std::vector<int32_t> data_;
};

// A list box: Click runs when the user selects a line (mouse, keys) and
// at every left click on the list, once the new line is selected.
class ListBox : public ListControl {
public:
    using ListControl::ListControl;
    int ListIndex() override;
    void ListIndex(int index) override;
    // The selected item's text ("" for none).
    std::string Text();

protected:
    QWidget* create(QWidget* parent) override;
    void destroyed() override;
    void mouse_pressed() override;
    void mouse_clicked() override;
    void insert_item(int index, const std::string& text) override;
    void remove_item(int index) override;
    void set_item_text(int index, const std::string& text) override;
    int item_count() override;
    std::string item_text(int index) override;
    void clear_items() override;

private:
    bool pressed_ = false;  // the left button went down on the list
};

constexpr int vbComboDropdown = 0;      // editable
constexpr int vbComboDropdownList = 2;  // list only

// A combo box: editable (style 0) or list only (style 2). Filling it
// selects nothing; typed text is never added to the list.
class ComboBox : public Control {
public:
    ComboBox(Form* form, std::string name, Control* container = nullptr, int style = vbComboDropdown);
    void AddItem(const std::string& item, int index = -1);
    void RemoveItem(int index);
    void Clear();
    int ListCount();
    std::string List(int index);
    int32_t ItemData(int index);
    void ItemData(int index, int32_t data);
    int ListIndex();
    // A change runs on_click; the box's text becomes the item's.
    void ListIndex(int index);
    std::string Text();
    // Editable: the text (the item that matches it is selected, else none),
    // a change runs on_change. List only: selects the matching item.
    void Text(const std::string& text);
    int Style() const { return style_; }
    std::function<void()> on_click;
    std::function<void()> on_change;
    std::function<void()> on_dbl_click;

protected:
    QWidget* create(QWidget* parent) override;
    void destroyed() override;

private:
    void select(int index);
    int style_;
    int index_ = -1;
    std::vector<int32_t> data_;
};

// A picture box: shows an image (a file, or an image the form draws);
// it can hold other controls.
class PictureBox : public Control {
public:
    using Control::Control;
    // Shows an image file (host or Windows path; "" clears).
    bool LoadPicture(const std::string& image_file);
    // Shows a picture given as an image in memory (PNG bytes or similar).
    bool SetPictureData(const std::string& image_bytes);
    // Shows a metafile picture (an EMF page) drawn to the box's size; false,
    // and the box cleared, when it cannot be drawn whole (Picture::render).
    bool ShowPicture(const platform::gdi::Picture& picture);
    // Shows an image given as 32-bit premultiplied ARGB pixels in native
    // byte order (what the GDI layer renders); the pixels are copied.
    // Transparent pixels let what lies under the box show.
    bool SetPicturePixels(int width, int height, int stride, const uint8_t* pixels);
    void Cls();
    // Stretches the picture to the box.
    void Stretch(bool stretch);
    void BorderStyle(int style);  // 0 none, 1 fixed single
    std::function<void()> on_click;
    std::function<void()> on_dbl_click;

protected:
    QWidget* create(QWidget* parent) override;
    void mouse_clicked() override { fire(on_click); }
    void mouse_double_clicked() override { fire(on_dbl_click); }
};

// A timer: while its form is loaded, Enabled and Interval > 0, on_timer
// runs every Interval milliseconds of the platform clock. On a fake clock
// it runs when a test advances the clock past its ticks (or lets messages
// through after that).
class Timer : public Control {
public:
    using Control::Control;
    ~Timer() override;
    int Interval();
    void Interval(int ms);  // setting it starts the count again
    bool Enabled();
    void Enabled(bool e);
    std::function<void()> on_timer;

protected:
    QWidget* create(QWidget* parent) override;
    void destroyed() override;

private:
    friend class TimerDriver;
    void restart();
    void tick();
    int interval_ = 0;
    bool enabled_ = true;
    uint64_t due_ = 0;  // platform tick of the next run, 0 = none
    QTimer* qtimer_ = nullptr;
};

}  // namespace platform::ui
