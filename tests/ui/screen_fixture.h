// The screen and the status bar started without a window (their variables
// and commands; no pictures, and every drawing call does nothing), over a
// fresh core and client state, for the tests of their arithmetic.
#pragma once

#include <gtest/gtest.h>

#include "client/client.h"
#include "core/host.h"
#include "render/vid.h"
#include "tests/support/testsupport.h"
#include "ui/keys.h"
#include "ui/sbar.h"
#include "ui/screen.h"

namespace ui_test {

class ScreenModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::CoreInit();
    Reset();
    SCR_Init();
    Sbar_Init();
  }
  void TearDown() override {
    Sbar_Shutdown();
    SCR_Shutdown();
    Reset();
    Host_ResetCore();
  }

 private:
  static void Reset() {
    CL_ResetStatics();
    cl_frametime = frametime_t{};
    vid = viddef_t{};
    key_dest = key_game;
  }
};

}  // namespace ui_test
