// A test fixture run on the test process's own display (see x_session.h):
// skipped where Xvfb, openbox or the X tools are not installed, failed where
// they do not start; `Base` is set up only once the display is there, so
// its windows are made on it.
#pragma once

#include <gtest/gtest.h>

#include "platform/ui/x_session.h"

namespace platform::ui::testing {

template <class Base>
class OnScreen : public Base {
protected:
    void SetUp() override {
        x_ = &process_session();
        if (x_->missing()) GTEST_SKIP() << x_->reason();
        ASSERT_TRUE(x_->ok()) << x_->reason();
        x_->use_for_this_process();
        set_up_ = true;
        Base::SetUp();
    }
    void TearDown() override {
        if (set_up_) Base::TearDown();
    }

    XSession* x_ = nullptr;
    bool set_up_ = false;  // Base was set up
};

}  // namespace platform::ui::testing
