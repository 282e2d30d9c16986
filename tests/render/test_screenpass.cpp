// The screen passes on the recording drawing interface: the net graph's
// image and quad, the view blend and the contrast brightening.
#include <gtest/gtest.h>

#include "core/cvar.h"
#include "render/vid.h"
#include "tests/render/world_fixture.h"

namespace {

// Checks three full-frame overlays by the primitives and texture uploads the recorder captures.
// The net graph is tested first as a plain index image and then as the uploaded texture and its
// quad. The blend and contrast passes are judged by how many quads they add, and by their colours
// and corners.
class ScreenPasses : public world_test::RecordedTest {
 protected:
  void SetUp() override {
    RecordedTest::SetUp();
    StartRefresh(true);
  }
};

TEST_F(ScreenPasses, NetGraph) {
  int values[NETGRAPH_COLUMNS] = {};
  values[0] = 10000;
  values[1] = 9999;
  values[2] = 9998;
  values[3] = 5;
  values[4] = 400;
  uint8_t image[NETGRAPH_COLUMNS * 32];
  Ref_NetGraphImage(values, image);
  // The image is stored top row first, so k = 0 reads row 31.
  auto at = [&](int x, int k) { return image[(31 - k) * NETGRAPH_COLUMNS + x]; };  // k from the bottom
  for (int k = 0; k < 32; ++k) {
    // The three largest values fill the whole column in a colour of their own, while ordinary ones
    // give a bar of that height: 5 lights k = 0, 2 and 4. Odd rows stay at 255, the transparent
    // index.
    EXPECT_EQ(at(0, k), k % 2 ? 255 : 111) << k;
    EXPECT_EQ(at(1, k), k % 2 ? 255 : 79);
    EXPECT_EQ(at(2, k), k % 2 ? 255 : 208);
    EXPECT_EQ(at(3, k), k < 5 && k % 2 == 0 ? 254 : 255) << k;
    EXPECT_EQ(at(4, k), k % 2 ? 255 : 254) << "capped at the graph's height";
    EXPECT_EQ(at(5, k), 255);
  }
  Ref_DrawNetGraph(values, 12, 400);
  const auto ups = UploadsInto(netgraph_texnum);
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0]->width, 256);
  EXPECT_EQ(ups[0]->At(0, 31), Colour(111));
  // Row 30 is k = 1, a gap row, so its alpha is 0.
  EXPECT_EQ(ups[0]->At(0, 30)[3], 0);
  const auto& quad = rec.primitives.back();
  EXPECT_EQ(quad.texture, static_cast<GLuint>(netgraph_texnum));
  EXPECT_EQ(quad.vertices[0].x, 8);
  EXPECT_EQ(quad.vertices[2].x, 8 + 256);
  EXPECT_EQ(quad.vertices[2].y, 400 - 9);
}

TEST_F(ScreenPasses, ViewBlendAndContrast) {
  r_refdef.x = 10;
  r_refdef.y = 20;
  r_refdef.width = 300;
  r_refdef.height = 200;
  const float none[4] = {1, 0, 0, 0}, red[4] = {1, 0, 0, 0.5f};
  // Zero alpha draws nothing, whatever the colour.
  Ref_DrawViewBlend(none, false);
  EXPECT_TRUE(rec.primitives.empty());
  Ref_DrawViewBlend(red, false);
  ASSERT_EQ(rec.primitives.size(), 1u);
  const auto& q = rec.primitives[0];
  EXPECT_FALSE(q.textured);
  EXPECT_TRUE(q.blend);
  EXPECT_EQ(q.colour, (std::array<float, 4>{1, 0, 0, 0.5f}));
  EXPECT_EQ(q.vertices[0].x, 10);
  EXPECT_EQ(q.vertices[2].y, 220);

  // Contrast 2.5: full grey, then a quarter.
  Cvar_Create("gl_contrast", "2.5", 0);
  // Makes the indices below start at the contrast quads; q refers into this list and must not be
  // read afterwards.
  rec.primitives.clear();
  EXPECT_EQ(Ref_BrightenScreen(), 2);
  ASSERT_EQ(rec.primitives.size(), 2u);
  EXPECT_FLOAT_EQ(rec.primitives[0].colour[0], 1);
  // The greys fit a screen multiplied by 1 + grey per quad: 2 x 1.25 = 2.5.
  EXPECT_FLOAT_EQ(rec.primitives[1].colour[0], 0.25f);
  Cvar_Set(Cvar_FindVar("gl_contrast"), "1");
  EXPECT_EQ(Ref_BrightenScreen(), 0);
  Cvar_Set(Cvar_FindVar("gl_contrast"), "9");
  vid_hwgamma_enabled = true;
  EXPECT_EQ(Ref_BrightenScreen(), 0) << "the gamma ramp does it";
  // The flag is a global, so it is put back before the cap is checked: 9 is treated as 3, or 2 x
  // 1.5.
  vid_hwgamma_enabled = false;
  EXPECT_EQ(Ref_BrightenScreen(), 2) << "at most 3: grey 1, then 0.5";
}

}  // namespace
