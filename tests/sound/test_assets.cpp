// Every sound the asset list names is in the built sample tree's pack and
// loads through the WAV loader, looped exactly where the list says so, as
// the same bytes the writer gives every time; a loop's seam is no harsher
// than its own waveform.
#include <algorithm>
#include <cstdlib>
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

  Start({}, 16 << 20);
  ASSERT_TRUE(S_IsStarted());
  const std::string path = std::string(TARNEX_BINARY_DIR) + "/basedir/ka1/pak2.pak";
  pack_t* pack = FS_LoadPack(path.c_str());
  ASSERT_NE(pack, nullptr) << path;
  const std::string file = testsupport::ReadFile(path);
  for (const sfx_asset_t& a : assets) {
    SCOPED_TRACE(a.name);
    const int i = FS_FindInPack(pack, ("sound/" + a.name).c_str());
    ASSERT_GE(i, 0);
    const packfile_t& pf = pack->files[i];
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data()) + pf.filepos;
    testsupport::ClearPrints();
    sfxcache_t* sc = S_ConvertSound(S_FindName(a.name.c_str()), {bytes, static_cast<size_t>(pf.filelen)});
    ASSERT_NE(sc, nullptr) << testsupport::Prints();
    EXPECT_EQ(testsupport::Prints(), "");
    EXPECT_GT(sc->length, 0);
    EXPECT_EQ(sc->loopstart >= 0, a.loop);

    std::vector<uint8_t> again;
    ASSERT_TRUE(Sfx_Build(a, &again, &error)) << error;
    EXPECT_TRUE(again == std::vector<uint8_t>(bytes, bytes + pf.filelen));
    if (a.loop) {
      const auto* v = reinterpret_cast<const int16_t*>(SfxData(sc));
      int steepest = 0;
      for (int k = 1; k < sc->length; ++k) steepest = std::max(steepest, std::abs(v[k] - v[k - 1]));
      EXPECT_LE(std::abs(v[0] - v[sc->length - 1]), steepest);
    }
  }
  FS_FreePack(pack);
}

}  // namespace
}  // namespace sound_test
