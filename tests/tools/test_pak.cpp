// The pack writer and the tarnex-pak command: the layout the loader reads,
// refused inputs, and deterministic output from a directory tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/fs.h"
#include "tests/support/testsupport.h"
#include "tools/pak/pakwriter.h"

using testsupport::RunProcess;
using testsupport::TempDir;

namespace {

// Builds packs in memory through Pak_Build and on disk by running the tarnex-pak executable, then
// reads the bytes back with the loader's own header and directory parsers, so writer and loader
// have to agree on the format. Entry makes one input member, LE32 reads a raw header field, and
// ReadPak turns a whole pack into name and contents pairs that can be compared in order. The tool
// tests work inside a TempDir and check exit codes and error text as well as the output bytes.
pak_entry_t Entry(const std::string& name, const std::string& text) {
  return pak_entry_t{name, std::vector<uint8_t>(text.begin(), text.end())};
}

// Puts the lowest byte first by shifting, so the result does not depend on the host's byte order.
// The inner cast to uint8_t matters where char is signed: a byte of 0x80 or above would otherwise
// spread its sign over the higher bytes. The caller must make sure that at + 3 lies inside b.
int32_t LE32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b[at + static_cast<size_t>(i)])) << (8 * i);
  return static_cast<int32_t>(v);
}

// Member name -> contents, read back through the loader's own checks.
std::vector<std::pair<std::string, std::string>> ReadPak(const std::string& bytes) {
  std::vector<std::pair<std::string, std::string>> out;
  std::span<const uint8_t> all(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  pack_header_t h;
  std::string error;
  // EXPECT is used here because gtest's fatal ASSERT macros need a function that returns void.
  EXPECT_TRUE(FS_ParsePackHeader("t", all, static_cast<int64_t>(bytes.size()), &h, &error)) << error;
  std::vector<packfile_t> files(static_cast<size_t>(h.numfiles));
  // A directory record is 64 bytes, so three members make a span of 192 bytes starting at dirofs.
  EXPECT_TRUE(FS_ParsePackDirectory("t", all.subspan(static_cast<size_t>(h.dirofs), static_cast<size_t>(h.numfiles) * 64),
                                    static_cast<int64_t>(bytes.size()), files.data(), &error))
      << error;
  // Directory order is kept, so comparing the returned vector also checks the order of the
  // members.
  for (const packfile_t& f : files)
    out.emplace_back(f.name, bytes.substr(static_cast<size_t>(f.filepos), static_cast<size_t>(f.filelen)));
  return out;
}

}  // namespace

TEST(PakWriter, LayoutReadsBack) {
  std::vector<uint8_t> bytes;
  std::string error;
  // The name of 55 characters is the longest accepted one; the next test has 56 refused. The empty
  // member must still get its own directory record.
  ASSERT_TRUE(Pak_Build(std::vector<pak_entry_t>{Entry("maps/start.bsp", "MAPDATA"), Entry("empty", ""),
                                                 Entry(std::string(55, 'n'), "x")},
                        &bytes, &error))
      << error;
  std::string b(bytes.begin(), bytes.end());
  EXPECT_EQ(b.substr(0, 4), "PACK");
  // The header takes 12 bytes and the members 7 + 0 + 1 = 8, which puts the directory at 20.
  EXPECT_EQ(LE32(b, 4), 12 + 8);      // members first, then the directory
  EXPECT_EQ(LE32(b, 8), 3 * 64);
  // 12 + 8 + 192 = 212 bytes, so there is no padding between or after the parts.
  EXPECT_EQ(b.size(), 12u + 8 + 3 * 64);
  auto files = ReadPak(b);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], (std::pair<std::string, std::string>{"maps/start.bsp", "MAPDATA"}));
  EXPECT_EQ(files[1], (std::pair<std::string, std::string>{"empty", ""}));
  EXPECT_EQ(files[2].first, std::string(55, 'n'));
}

TEST(PakWriter, RefusesWhatTheLoaderCannotHold) {
  // The name with a zero byte is built with an explicit length of 3, as a plain literal would end
  // at "a". The 2049 entries all share one name, so the last case also requires the count to be
  // reported ahead of the duplicates.
  struct Case {
    std::vector<pak_entry_t> entries;
    const char* error_part;
  } cases[] = {
      {{Entry("", "x")}, "bad member name"},
      {{Entry(std::string(56, 'n'), "x")}, "bad member name"},
      {{Entry(std::string("a\0b", 3), "x")}, "bad member name"},
      {{Entry("a", "1"), Entry("a", "2")}, "duplicate member name: \"a\""},
      {std::vector<pak_entry_t>(2049, Entry("x", "")), "too many files for one pack: 2049"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(Pak_Build(c.entries, &bytes, &error));
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  }
}

TEST(PakTool, PacksATreeInSortedOrder) {
  TempDir td;
  // Files are created out of order, so a sorted result cannot come from the order of creation.
  td.write("tree/b.txt", "bee");
  td.write("tree/a/z.cfg", "zed");
  td.write("tree/A.txt", "upper");
  td.write("tree/a/empty", "");
  std::filesystem::create_directories(td.path() + "/tree/emptydir");
  const std::string out1 = td.path() + "/one.pak", out2 = td.path() + "/two.pak";
  auto r = RunProcess(TARNEX_PAK_EXE, {out1, td.path() + "/tree"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto files = ReadPak(td.read("one.pak"));
  // Order goes by byte value over the whole path: 'A' (65) comes before 'a' (97). The directory
  // without files leaves no member.
  std::vector<std::pair<std::string, std::string>> expect = {
      {"A.txt", "upper"}, {"a/empty", ""}, {"a/z.cfg", "zed"}, {"b.txt", "bee"}};
  EXPECT_EQ(files, expect);

  // Same tree, same bytes; an output inside the tree is not packed into itself.
  r = RunProcess(TARNEX_PAK_EXE, {out2, td.path() + "/tree/"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The second run named the tree with a trailing slash, which must not change the member names.
  EXPECT_EQ(td.read("one.pak"), td.read("two.pak"));
  const std::string inside = td.path() + "/tree/self.pak";
  ASSERT_EQ(RunProcess(TARNEX_PAK_EXE, {inside, td.path() + "/tree"}).exit_code, 0);
  // On this second run self.pak already lies in the tree, so it has to be left out of the listing.
  ASSERT_EQ(RunProcess(TARNEX_PAK_EXE, {inside, td.path() + "/tree"}).exit_code, 0);
  EXPECT_EQ(ReadPak(td.read("tree/self.pak")), expect);
}

TEST(PakTool, BadInputFailsClearly) {
  TempDir td;
  td.write("tree/" + std::string(60, 'l'), "x");
  td.write("file", "x");
  td.write("good/x", "x");
  // Exit code 2 stands for a wrong argument count, 1 for a run that started and failed.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err_part;
  } cases[] = {
      {{}, 2, "usage: tarnex-pak OUT.pak DIR"},
      {{td.path() + "/o.pak"}, 2, "usage"},
      {{td.path() + "/o.pak", td.path() + "/missing"}, 1, "tarnex-pak: not a directory: " + td.path() + "/missing"},
      {{td.path() + "/o.pak", td.path() + "/file"}, 1, "not a directory"},
      {{td.path() + "/o.pak", td.path() + "/tree"}, 1, "bad member name"},
      {{td.path() + "/no/such/dir/o.pak", td.path() + "/good"}, 1, "can't create"},
  };
  for (const Case& c : cases) {
    auto r = RunProcess(TARNEX_PAK_EXE, c.args);
    EXPECT_EQ(r.exit_code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
  }
  // None of the failed runs may leave an output, not even the one that got as far as reading a
  // valid directory with an overlong name in it.
  EXPECT_FALSE(td.exists("o.pak"));
}
