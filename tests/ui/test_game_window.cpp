// The whole program in a window: it starts on the sample tree, a local
// game on the arena reaches the active state, and the frames it draws go
// to the window.
#include "tests/ui/ui_game.h"

#include "client/client.h"

namespace {

using ui_test::GameWindowTest;

TEST_F(GameWindowTest, LocalGameInAWindowBecomesActive) {
  Start({"+map", "arena"});
  EXPECT_TRUE(VID_HasContext()) << Log();
  EXPECT_TRUE(FramesUntil([] { return cls.state == ca_active; }, 400)) << Log();
  Frames(5);
}

}  // namespace
