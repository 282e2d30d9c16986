// The whole program in a benchmark's process, in a real window: Xvfb
// (started here, stopped with the object) with Mesa's software OpenGL, the
// host started through Host_Init with the program's own module table, on a
// scratch copy of the sample tree (its packs and maps linked, so what the
// program writes stays out of the build).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/common.h"
#include "core/host.h"
#include "modules.h"
#include "render/vid.h"
#include "tests/render/xvfb.h"

namespace bench_support {

class ProgramWindow {
 public:
  ProgramWindow() = default;
  ProgramWindow(const ProgramWindow&) = delete;
  ProgramWindow& operator=(const ProgramWindow&) = delete;
  ~ProgramWindow() {
    if (started_) {
      Host_Shutdown();
      Host_SetModules(nullptr, 0);
    }
    if (!tree_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(tree_, ec);
    }
    render_test::StopSharedXvfb();
  }

  // Starts the program with "-basedir <scratch> -window -nosound
  // -nocdaudio" and these arguments; printing goes to the sinks. "" once
  // it runs with a window, otherwise why not.
  std::string Start(const std::vector<std::string>& args, console_sink_t sink, console_sink_wide_t wide_sink) {
    render_test::StartSharedXvfb();
    bool no_xvfb = false;
    if (std::string why = render_test::UseSharedXvfb(&no_xvfb); !why.empty()) return why;
    if (std::string why = MakeTree(); !why.empty()) return why;
    args_ = {"tarnex", "-basedir", tree_.string(), "-window", "-nosound", "-nocdaudio"};
    args_.insert(args_.end(), args.begin(), args.end());
    for (const std::string& a : args_) argv_.push_back(a.c_str());
    Host_ResetCore();
    tarnex_modules::Install();
    Host_Init(static_cast<int>(argv_.size()), argv_.data(), 64 << 20);
    Com_SetConsoleSink(sink, wide_sink);
    started_ = true;
    return VID_HasContext() ? "" : "no OpenGL window on the virtual display";
  }

  const std::filesystem::path& tree() const { return tree_; }

 private:
  std::string MakeTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnex-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return "cannot make a scratch tree";
    tree_ = pattern;
    const std::filesystem::path built = std::filesystem::path(TARNEX_BINARY_DIR) / "basedir";
    for (const char* game : {"ka1", "ks"}) {
      const std::filesystem::path dir = tree_ / game;
      std::filesystem::create_directories(dir);
      for (const char* entry : {"pak0.pak", "pak1.pak", "pak2.pak", "maps", "ksprogs.dat"})
        if (std::filesystem::exists(built / game / entry)) std::filesystem::create_symlink(built / game / entry, dir / entry);
    }
    return "";
  }

  std::filesystem::path tree_;
  std::vector<std::string> args_;
  std::vector<const char*> argv_;
  bool started_ = false;
};

}  // namespace bench_support
