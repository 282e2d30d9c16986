// The whole program in this process, in a real window: SDL2 and Mesa's
// software OpenGL on a virtual X display, the host started through
// Host_Init with every module of the program's own table, on a scratch
// copy of the sample game tree (its packs and maps linked, so what the
// program writes, config.cfg among it, stays in the scratch tree).
//
// Frames run through Host_Frame with a fixed step. Everything printed goes
// to the console as usual and is also kept for the test (Log()).
//
// Screenshots are compared with stored reference pictures: the window is
// reduced to REF_WIDTH x REF_HEIGHT by averaging and compared with
// tests/ui/references/<name>.ppm; TARNEX_UPDATE_REFERENCES=1 writes the
// picture there instead (review it before committing it).
//
// Skipped only when Xvfb is not installed.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/fs.h"
#include "core/host.h"
#include "modules.h"
#include "render/screenshot.h"
#include "render/vid.h"
#include "tests/render/xvfb.h"
#include "tests/support/testsupport.h"
#include "ui/console.h"

namespace ui_test {

namespace fs = std::filesystem;

constexpr int REF_WIDTH = 160;
constexpr int REF_HEIGHT = 120;
constexpr double FRAME_STEP = 1.0 / 72;

inline std::string& GameLog() {
  static std::string log;
  return log;
}
inline void LogSink(const char* text) {
  GameLog() += text;
  Con_Print(text);
}
inline void LogSinkWide(const char16_t* text) {
  for (const char16_t* p = text; *p; ++p) GameLog() += *p < 256 ? static_cast<char>(*p) : '?';
  Con_PrintW(text);
}

// A picture reduced for comparison: R, G, B rows top first.
struct small_picture_t {
  std::vector<uint8_t> rgb = std::vector<uint8_t>(REF_WIDTH * REF_HEIGHT * 3);
};

class GameWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { render_test::StartSharedXvfb(); }
  static void TearDownTestSuite() { render_test::StopSharedXvfb(); }

  void SetUp() override {
    TARNEX_USE_SHARED_DISPLAY();
    MakeTree();
  }

  void TearDown() override { Stop(); }

  // Starts the program with these arguments after "-basedir <scratch>
  // -window -nosound -nocdaudio" (plus-commands included: they run in the first frames).
  void Start(const std::vector<std::string>& args = {}) {
    Stop();
    Host_ResetCore();
    GameLog().clear();
    args_ = {"tarnex", "-basedir", tree_.path(), "-window", "-nosound", "-nocdaudio"};
    args_.insert(args_.end(), args.begin(), args.end());
    argv_.clear();
    for (const std::string& a : args_) argv_.push_back(a.c_str());
    tarnex_modules::Install();
    Host_Init(static_cast<int>(argv_.size()), argv_.data(), 64 << 20);
    Com_SetConsoleSink(LogSink, LogSinkWide);
    started_ = true;
  }

  // Host_Shutdown, as `quit` does (config.cfg is written).
  void Stop() {
    if (!started_) return;
    started_ = false;
    Host_Shutdown();
    Host_SetModules(nullptr, 0);
  }

  void Frames(int n, double step = FRAME_STEP) {
    for (int i = 0; i < n; ++i) Host_Frame(step);
  }
  // Runs frames until pred() holds or max_frames ran; whether it held.
  template <typename Pred>
  bool FramesUntil(Pred pred, int max_frames) {
    for (int i = 0; i < max_frames; ++i) {
      if (pred()) return true;
      Host_Frame(FRAME_STEP);
    }
    return pred();
  }

  void Exec(const std::string& text) {
    Cbuf_AddText(text.c_str());
    Cbuf_Execute();
  }
  const std::string& Log() const { return GameLog(); }

  // The next frame's screenshot, reduced for comparison.
  small_picture_t Shot() {
    R_CancelScreenshot();
    Exec("screenshot uitest\n");
    Frames(1);
    const std::string path = tree_.path() + "/" + fs_gamedirfile + "/uitest.tga";
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> tga((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    small_picture_t out;
    EXPECT_GT(tga.size(), 18u) << "no screenshot at " << path;
    if (tga.size() <= 18) return out;
    const int w = tga[12] | tga[13] << 8, h = tga[14] | tga[15] << 8;
    const bool top_first = (tga[17] & 0x20) != 0;
    const size_t base = 18 + tga[0];
    EXPECT_GE(tga.size(), base + static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    if (tga.size() < base + static_cast<size_t>(w) * static_cast<size_t>(h) * 3) return out;
    for (int y = 0; y < REF_HEIGHT; ++y)
      for (int x = 0; x < REF_WIDTH; ++x) {
        const int x0 = x * w / REF_WIDTH, x1 = std::max(x0 + 1, (x + 1) * w / REF_WIDTH);
        const int y0 = y * h / REF_HEIGHT, y1 = std::max(y0 + 1, (y + 1) * h / REF_HEIGHT);
        long sum[3] = {0, 0, 0};
        for (int sy = y0; sy < y1; ++sy)
          for (int sx = x0; sx < x1; ++sx) {
            const int row = top_first ? sy : h - 1 - sy;
            const uint8_t* p = &tga[base + (static_cast<size_t>(row) * static_cast<size_t>(w) + static_cast<size_t>(sx)) * 3];
            sum[0] += p[2];  // stored B, G, R
            sum[1] += p[1];
            sum[2] += p[0];
          }
        const long n = static_cast<long>(x1 - x0) * (y1 - y0);
        for (int c = 0; c < 3; ++c)
          out.rgb[(static_cast<size_t>(y) * REF_WIDTH + static_cast<size_t>(x)) * 3 + static_cast<size_t>(c)] =
              static_cast<uint8_t>(sum[c] / n);
      }
    return out;
  }

  // The picture matches the stored reference: at most `max_off_fraction`
  // of the pixels differ by more than `tolerance` in any channel.
  void ExpectMatchesReference(const small_picture_t& picture, const std::string& name, int tolerance = 24,
                              double max_off_fraction = 0.02) {
    const fs::path path = fs::path(TARNEX_SOURCE_DIR) / "tests/ui/references" / (name + ".ppm");
    if (const char* update = std::getenv("TARNEX_UPDATE_REFERENCES"); update && *update == '1') {
      std::ofstream out(path, std::ios::binary);
      out << "P6\n" << REF_WIDTH << " " << REF_HEIGHT << "\n255\n";
      out.write(reinterpret_cast<const char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size()));
      return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "no reference picture " << path << " (TARNEX_UPDATE_REFERENCES=1 writes it)";
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    ASSERT_EQ(magic, "P6");
    ASSERT_EQ(w, REF_WIDTH);
    ASSERT_EQ(h, REF_HEIGHT);
    std::vector<uint8_t> ref(picture.rgb.size());
    in.read(reinterpret_cast<char*>(ref.data()), static_cast<std::streamsize>(ref.size()));
    ASSERT_EQ(in.gcount(), static_cast<std::streamsize>(ref.size()));
    int off = 0;
    for (size_t i = 0; i < ref.size(); i += 3) {
      bool differs = false;
      for (size_t c = 0; c < 3; ++c) differs |= std::abs(int(ref[i + c]) - int(picture.rgb[i + c])) > tolerance;
      off += differs;
    }
    const double fraction = double(off) / (REF_WIDTH * REF_HEIGHT);
    EXPECT_LE(fraction, max_off_fraction) << name << ": " << off << " of " << REF_WIDTH * REF_HEIGHT
                                          << " pixels differ from the reference";
  }

  const std::string& TreePath() const { return tree_.path(); }

 private:
  // ka1/ and ks/ of the built tree, each entry linked into the scratch tree.
  void MakeTree() {
    const fs::path built = fs::path(TARNEX_BINARY_DIR) / "basedir";
    for (const char* game : {"ka1", "ks"}) {
      const fs::path dir = fs::path(tree_.path()) / game;
      fs::create_directories(dir);
      for (const char* entry : {"pak0.pak", "pak1.pak", "pak2.pak", "maps", "ksprogs.dat"})
        if (fs::exists(built / game / entry)) fs::create_symlink(built / game / entry, dir / entry);
    }
  }

  testsupport::TempDir tree_;
  std::vector<std::string> args_;
  std::vector<const char*> argv_;
  bool started_ = false;
};

}  // namespace ui_test
