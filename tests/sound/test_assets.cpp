// Every sound the asset list names is in the built sample tree's pack and
// loads through the WAV loader, looped exactly where the list says so.
#include <fstream>
#include <sstream>

#include "tests/sound/sound_fixture.h"

namespace sound_test {
namespace {

class AssetTest : public SoundTest {};

TEST_F(AssetTest, EverySoundOfTheListIsInThePackAndLoads) {
  std::ifstream in(std::string(TARNEX_SOURCE_DIR) + "/game/assets.lst");
  std::stringstream text;
  text << in.rdbuf();
  std::vector<sfx_asset_t> assets;
  std::string error;
  ASSERT_TRUE(Sfx_ReadAssetList(text.str(), &assets, &error)) << error;
  ASSERT_GE(assets.size(), 30u);

  testsupport::CoreInit({"", "-basedir", std::string(TARNEX_BINARY_DIR) + "/basedir"}, 16 << 20);
  FS_InitSearchPaths();
  S_ResetForTests();
  ResetSoundVars();
  AudioCapture_Reset();
  S_SetDeviceFamily("capture");
  S_Init();
  ASSERT_TRUE(S_IsStarted());
  for (const sfx_asset_t& a : assets) {
    SCOPED_TRACE(a.name);
    testsupport::ClearPrints();
    sfxcache_t* sc = S_LoadSound(S_FindName(a.name.c_str()));
    ASSERT_NE(sc, nullptr) << testsupport::Prints();
    EXPECT_TRUE(fs_file_from_pack);
    EXPECT_EQ(testsupport::Prints(), "");
    EXPECT_GT(sc->length, 0);
    EXPECT_EQ(sc->loopstart >= 0, a.loop);
  }
}

}  // namespace
}  // namespace sound_test
