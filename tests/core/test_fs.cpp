// File system: search order of packs and directories, the game directory,
// lookups, whole-file loading, writing, corrupt packs, path helpers and the
// name check for names from outside.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/fs.h"
#include "core/hunk.h"
#include "core/sys.h"
#include "tests/support/testsupport.h"
#include "tools/pak/pakwriter.h"

using testsupport::CoreInit;
using testsupport::Prints;
using testsupport::TempDir;

namespace {

pak_entry_t Entry(const std::string& name, const std::string& text) {
  // No terminating NUL is stored, so the member's length equals the text's length. The size checks
  // further down rely on that.
  return pak_entry_t{name, std::vector<uint8_t>(text.begin(), text.end())};
}

// ASSERT_TRUE can only be used in a function returning void, and on failure it leaves just this
// helper, not the calling test.
void WritePak(const std::string& path, const std::vector<pak_entry_t>& entries) {
  // The writer is handed a path inside a directory that may not exist yet, so the parents are made
  // first.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::string error;
  ASSERT_TRUE(Pak_Write(path, entries, &error)) << error;
}

// Builds the image in memory so that tests can damage chosen bytes before it reaches disk. It
// returns a value, which is why it uses EXPECT_TRUE rather than ASSERT_TRUE.
std::vector<uint8_t> BuildPak(const std::vector<pak_entry_t>& entries) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(Pak_Build(entries, &bytes, &error)) << error;
  return bytes;
}

// Stores the lowest byte first, whatever the host's byte order. The value is made unsigned before
// shifting, so -1 becomes four FF bytes. The caller must leave four bytes of room at the given
// offset.
void PutLE32(std::vector<uint8_t>& b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

std::string Bytes(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Starts the core with -basedir and mounts the search path.
void StartFs(const TempDir& td, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"", "-basedir", td.path()};
  args.insert(args.end(), extra.begin(), extra.end());
  CoreInit(args);
  FS_InitSearchPaths();
}

std::string Load(const char* name) {
  void* p = FS_LoadToTemp(name);
  // The length comes from fs_filesize, which the load has just set, so zero bytes inside a file
  // would not cut the result short. The text is copied at once, so nothing holds on to the
  // temporary buffer.
  return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(fs_filesize)) : "<none>";
}

// The standard tree: ka1 with pak0, pak1 and loose files, ks with pak0,
// pak2 (hidden: there is no pak1) and loose files.
void MakeTree(const TempDir& td) {
  WritePak(td.path() + "/ka1/pak0.pak", {Entry("a.txt", "ka1-pak0"), Entry("only0.txt", "zero")});
  WritePak(td.path() + "/ka1/pak1.pak", {Entry("a.txt", "ka1-pak1"), Entry("Case.txt", "cased")});
  td.write("ka1/loose.txt", "ka1-loose");
  td.write("ka1/a.txt", "ka1-dir");
  WritePak(td.path() + "/ks/pak0.pak", {Entry("both.txt", "ks-pak"), Entry("sub/deep.cfg", "deep")});
  WritePak(td.path() + "/ks/pak2.pak", {Entry("hidden.txt", "never")});
  td.write("ks/both.txt", "ks-dir");
  td.write("ks/Maps/Start.BSP", "map");
  td.write("ks/empty.dat", "");
}

}  // namespace

TEST(Fs, SearchOrderAndPathCommand) {
  TempDir td;
  MakeTree(td);
  StartFs(td);
  const std::string b = td.path();
  EXPECT_NE(Prints().find("Added packfile " + b + "/ka1/pak1.pak (2 files)\n"), std::string::npos);
  testsupport::ClearPrints();
  Cmd_ExecuteString("path");
  // Within a directory the highest pack comes first and the loose files last, and ks stands above
  // ka1. Entries of a game directory would be listed above the dashes, so here the dashes open the
  // list.
  EXPECT_EQ(Prints(), "Current search path:\n----------\n" + b + "/ks/pak0.pak (2 files)\n" + b + "/ks\n" + b +
                          "/ka1/pak1.pak (2 files)\n" + b + "/ka1/pak0.pak (2 files)\n" + b + "/ka1\n");
  EXPECT_EQ(std::string(fs_gamedirfile), "ks");
  EXPECT_EQ(std::string(fs_gamedir), b + "/ks");
}

TEST(Fs, LookupsFollowTheSearchOrder) {
  TempDir td;
  MakeTree(td);
  StartFs(td);
  struct Case {
    const char* name;
    const char* contents;
    bool from_pack;
  } cases[] = {
      {"a.txt", "ka1-pak1", true},        // the higher pack wins over pak0 and the loose file
      {"only0.txt", "zero", true},
      {"both.txt", "ks-pak", true},       // a directory's packs come before its loose files
      {"loose.txt", "ka1-loose", false},
      {"sub/deep.cfg", "deep", true},
      {"maps/start.bsp", "map", false},   // directory lookups ignore letter case
      {"Maps/Start.BSP", "map", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Load(c.name), c.contents) << c.name;
    EXPECT_EQ(fs_file_from_pack, c.from_pack) << c.name;
    // This flag is false even for files in ks: it marks only files from a directory chosen on top
    // of the base ones.
    EXPECT_FALSE(fs_file_from_gamedir) << c.name;
    EXPECT_EQ(FS_Exists(c.name), 1) << c.name;
    EXPECT_EQ(fs_filesize, static_cast<int>(std::strlen(c.contents)));
  }
  // Pack lookups are exact; pak2 is hidden behind the missing pak1.
  for (const char* missing : {"case.txt", "CASE.TXT", "hidden.txt", "nothing.txt"}) {
    EXPECT_EQ(FS_Exists(missing), 0) << missing;
    EXPECT_EQ(fs_filesize, -1);
    // A non-null value that is never dereferenced. It proves that a failed open sets the pointer
    // to null instead of leaving it alone.
    FILE* f = reinterpret_cast<FILE*>(1);
    EXPECT_EQ(FS_OpenRead(missing, &f), -1);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(FS_LoadToTemp(missing), nullptr);
  }
  EXPECT_EQ(Load("Case.txt"), "cased");
}

TEST(Fs, GameDirectoryStandsAboveTheBase) {
  TempDir td;
  MakeTree(td);
  WritePak(td.path() + "/mymod/pak0.pak", {Entry("a.txt", "mod-pak")});
  td.write("mymod/both.txt", "mod-dir");
  StartFs(td, {"-game", "mymod"});
  const std::string b = td.path();
  EXPECT_EQ(std::string(fs_gamedirfile), "mymod");
  EXPECT_EQ(std::string(fs_gamedir), b + "/mymod");
  EXPECT_EQ(Load("a.txt"), "mod-pak");
  EXPECT_TRUE(fs_file_from_gamedir);
  EXPECT_EQ(Load("both.txt"), "mod-dir");
  EXPECT_TRUE(fs_file_from_gamedir);
  EXPECT_FALSE(fs_file_from_pack);
  EXPECT_EQ(Load("loose.txt"), "ka1-loose");
  EXPECT_FALSE(fs_file_from_gamedir);

  testsupport::ClearPrints();
  Cmd_ExecuteString("path");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // mod's pack and directory have to stand above the dashes.
  EXPECT_EQ(Prints().rfind("Current search path:\n" + b + "/mymod/pak0.pak (1 files)\n" + b + "/mymod\n----------\n" +
                               b + "/ks/pak0.pak",
                           0),
            0u)
      << Prints();

  // The same name again changes nothing: cached data survive.
  cache_handle_t h;
  // The cached block serves as a probe: a real change of game directory flushes the cache and
  // clears the handle, while a repeated name must not.
  Cache_Alloc(&h, 64, "x");
  FS_SetGameDir("mymod");
  EXPECT_NE(h.data, nullptr);

  // A base name removes the game directory and mounts nothing new.
  FS_SetGameDir("ka1");
  EXPECT_EQ(h.data, nullptr);
  EXPECT_EQ(std::string(fs_gamedir), b + "/ka1");
  EXPECT_EQ(std::string(fs_gamedirfile), "ka1");
  EXPECT_EQ(Load("a.txt"), "ka1-pak1");
  // Only the directory for writing moved to ka1. The search list is back to the base entries and
  // still begins with the pack in ks.
  EXPECT_EQ(fs_searchpaths->pack->filename, b + "/ks/pak0.pak");

  // Switching to another mod replaces the entries.
  td.write("other/both.txt", "other");
  FS_SetGameDir("other");
  EXPECT_EQ(Load("both.txt"), "other");
  // The mymod pack also held an a.txt, so getting the ka1 copy shows that the previous mod's
  // entries were really removed.
  EXPECT_EQ(Load("a.txt"), "ka1-pak1");
}

TEST(Fs, GameDirectoryRefusesPaths) {
  TempDir td;
  MakeTree(td);
  StartFs(td);
  // A refused name must leave both the short name and the full path as they were. Names with a
  // leading dot are refused too, as is the empty name.
  for (const char* bad : {"mymod/x", "..", "a:b", "a\\b", "", ".", ".hidden", "x/../y"}) {
    testsupport::ClearPrints();
    FS_SetGameDir(bad);
    EXPECT_EQ(Prints(), "Gamedir should be a single filename, not a path\n") << bad;
    EXPECT_EQ(std::string(fs_gamedirfile), "ks") << bad;
    EXPECT_EQ(std::string(fs_gamedir), td.path() + "/ks") << bad;
  }
}

TEST(Fs, BaseDirAndGameArguments) {
  TempDir td;
  MakeTree(td);
  td.write("mod/x.txt", "x");
  struct Case {
    std::vector<std::string> args;
    std::string basedir, gamedirfile;
  } cases[] = {
      {{"-basedir", td.path() + "/"}, td.path(), "ks"},
      {{"-basedir", td.path() + "\\"}, td.path(), "ks"},
      {{"-basedir", td.path(), "+gamedir", "mod"}, td.path(), "mod"},
      {{"-basedir", td.path(), "-game", "mod", "+gamedir", "ka1"}, td.path(), "mod"},
      // A "-game" with nothing after it does not fall back to "+gamedir".
      {{"-basedir", td.path(), "+gamedir", "mod", "-game"}, td.path(), "ks"},
      {{"-basedir"}, ".", "ks"},
  };
  for (const Case& c : cases) {
    // Each case runs in a child process, so the core starts fresh and nothing carries over between
    // cases. The child compares the results itself and reports through its exit code, 0 for a
    // match and 3 for a mismatch; the empty pattern accepts any output.
    EXPECT_EXIT(
        {
          std::vector<std::string> args = {""};
          args.insert(args.end(), c.args.begin(), c.args.end());
          CoreInit(args);
          FS_InitSearchPaths();
          bool ok = std::string(fs_basedir) == c.basedir && std::string(fs_gamedirfile) == c.gamedirfile &&
                    std::string(fs_gamedir) == c.basedir + "/" + c.gamedirfile;
          std::fprintf(stderr, "basedir=%s gamedirfile=%s\n", fs_basedir, fs_gamedirfile);
          std::_Exit(ok ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "")
        << c.args.back();
  }
}

TEST(Fs, WholeFileLoads) {
  TempDir td;
  MakeTree(td);
  StartFs(td);

  int low = Hunk_GetLowMark();
  auto* h = static_cast<const char*>(FS_LoadToHunk("sub/deep.cfg"));
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h, "deep");  // followed by its NUL
  EXPECT_EQ(fs_filesize, 4);
  // The text takes 4 bytes plus a NUL, 5 in all, rounded up to 16. With the 16-byte header in
  // front, the low mark moves by 32.
  EXPECT_EQ(Hunk_GetLowMark() - low, 32);
  hunk_header_t hdr;
  // The header sits directly before the returned data. The block is named after the file without
  // its directory and extension, so sub/deep.cfg gives "deep". The length is limited to 8 because
  // a full name field need not end in NUL.
  std::memcpy(&hdr, h - 16, sizeof hdr);
  EXPECT_EQ(std::string(hdr.name, strnlen(hdr.name, 8)), "deep");

  // A 0-byte file gives a 1-byte buffer holding NUL.
  auto* e = static_cast<const char*>(FS_LoadFile("empty.dat", 2));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e[0], 0);
  EXPECT_EQ(fs_filesize, 0);

  // The caller's buffer is used when it holds length + 1 bytes.
  char exact[9];
  std::memset(exact, 'z', sizeof exact);
  EXPECT_EQ(FS_LoadToBuffer("a.txt", exact, 9), exact);
  EXPECT_STREQ(exact, "ka1-pak1");
  char small[8];
  std::memset(small, 'z', sizeof small);
  // With 8 bytes the NUL no longer fits. The load still succeeds but returns other memory, so
  // callers must use the returned pointer and not assume their buffer was filled.
  void* elsewhere = FS_LoadToBuffer("a.txt", small, 8);
  ASSERT_NE(elsewhere, nullptr);
  EXPECT_NE(elsewhere, small);
  EXPECT_EQ(small[0], 'z');
  EXPECT_STREQ(static_cast<const char*>(elsewhere), "ka1-pak1");

  char* heap = static_cast<char*>(FS_LoadToHeap("both.txt"));
  ASSERT_NE(heap, nullptr);
  EXPECT_STREQ(heap, "ks-pak");
  // The heap variant hands ownership to the caller, who releases it with free.
  std::free(heap);

  // A missing file is an ordinary null result in every variant, unlike the failures below that end
  // the program.
  EXPECT_EQ(FS_LoadToHunk("nothing"), nullptr);
  EXPECT_EQ(FS_LoadToHeap("nothing"), nullptr);
  EXPECT_EQ(FS_LoadToBuffer("nothing", small, 8), nullptr);
}

TEST(FsDeathTest, LoadFailuresAreFatal) {
  TempDir td;
  MakeTree(td);
  td.write("ks/big.bin", std::string(300000, 'b'));
  EXPECT_EXIT((StartFs(td), FS_LoadFile("a.txt", 3)), ::testing::ExitedWithCode(1), "FS_LoadFile: bad usehunk");
  // The core gets 256 KiB, which is 262144 bytes, so the 300000-byte file cannot fit.
  EXPECT_EXIT((CoreInit({"", "-basedir", td.path()}, 256 << 10), FS_InitSearchPaths(), FS_LoadToTemp("big.bin")),
              ::testing::ExitedWithCode(1), "FS_LoadFile: not enough space for big.bin");
}

TEST(FsDeathTest, CorruptPacksAreRefused) {
  const std::vector<pak_entry_t> two = {Entry("a.txt", "hello"), Entry("b.txt", "world")};
  // The header takes 12 bytes and the members "hello" and "world" take 10, so the directory begins
  // at 22. Each entry is 64 bytes: the name first, the position at offset 56 and the length at
  // offset 60. In the header, the directory's offset is at 4 and its length at 8.
  const size_t dir = 12 + 10;  // the directory follows the members' bytes
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* text;
  };
  std::vector<Case> cases;
  // Every case starts from a newly built valid pack and changes one number, so the expected
  // message can come only from that change.
  auto patched = [&](size_t at, int32_t v) {
    std::vector<uint8_t> b = BuildPak(two);
    PutLE32(b, at, v);
    return b;
  };
  {
    std::vector<uint8_t> b = BuildPak(two);
    b[0] = 'K';
    cases.push_back({"bad id", b, "pak0\\.pak is not a packfile"});
  }
  // The identifier is right, but 5 bytes cannot hold the 12-byte header.
  cases.push_back({"short header", {'P', 'A', 'C', 'K', 0}, "pak0\\.pak is not a packfile"});
  cases.push_back({"negative dirlen", patched(8, -64), "pak0\\.pak: pack directory lies outside the file"});
  cases.push_back({"negative dirofs", patched(4, -1), "pak0\\.pak: pack directory lies outside the file"});
  cases.push_back({"dir past end", patched(4, 1 << 30), "pak0\\.pak: pack directory lies outside the file"});
  // Three entries are claimed where the file has room for two, so the directory would run 64 bytes
  // past the end.
  cases.push_back({"dir overlaps end", patched(8, 3 * 64), "pak0\\.pak: pack directory lies outside the file"});
  cases.push_back({"negative filelen", patched(dir + 64 + 60, -1), "pak0\\.pak: pack entry 1 lies outside the file"});
  cases.push_back({"negative filepos", patched(dir + 56, -12), "pak0\\.pak: pack entry 0 lies outside the file"});
  cases.push_back({"member past end", patched(dir + 60, 1000), "pak0\\.pak: pack entry 0 lies outside the file"});
  // This position plus the member's length of 5 exceeds a signed 32-bit integer, so a bounds check
  // that added them in that type could wrap round and accept the entry.
  cases.push_back(
      {"huge filepos", patched(dir + 56, 0x7fffffff), "pak0\\.pak: pack entry 0 lies outside the file"});
  {
    // 2049 entries: a valid 2048-entry pack with one more directory entry.
    std::vector<pak_entry_t> many;
    for (int i = 0; i < 2048; ++i) many.push_back(Entry("f" + std::to_string(i), ""));
    std::vector<uint8_t> b = BuildPak(many);
    b.resize(b.size() + 64);
    b[b.size() - 64] = 'x';
    // The added entry points at offset 12 with length 0, which lies inside the file. All other
    // checks therefore pass and only the count of 2049 is wrong.
    PutLE32(b, b.size() - 8, 12);
    PutLE32(b, 8, 2049 * 64);
    cases.push_back({"2049 entries", b, "pak0\\.pak has 2049 files"});
  }
  for (const Case& c : cases) {
    TempDir td;
    td.write("ks/pak0.pak", Bytes(c.bytes));
    // The same bytes go through both loaders: mounting ends the program with the message, while
    // the checked loader returns null and fills in the error text.
    EXPECT_EXIT(StartFs(td), ::testing::ExitedWithCode(1), c.text) << c.what;
    std::string error;
    EXPECT_EQ(FS_LoadPackChecked((td.path() + "/ks/pak0.pak").c_str(), &error), nullptr) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(Fs, LargestPackAndLongNamesMount) {
  TempDir td;
  std::vector<pak_entry_t> many;
  for (int i = 0; i < 2048; ++i) many.push_back(Entry("f" + std::to_string(i), std::to_string(i)));
  WritePak(td.path() + "/ka1/pak0.pak", many);

  // A name field with no NUL counts 55 characters.
  std::vector<uint8_t> b = BuildPak({Entry(std::string(55, 'n'), "long")});
  // The data "long" follows the 12-byte header, so the directory starts at 16 and byte 71 is the
  // last of the 56-byte name field. Overwriting it removes the NUL, and the reader must still stop
  // after 55 characters.
  b[12 + 4 + 55] = 'X';
  td.write("ks/pak0.pak", Bytes(b));
  StartFs(td);
  EXPECT_EQ(Load("f2047"), "2047");
  EXPECT_EQ(Load(std::string(55, 'n').c_str()), "long");
  EXPECT_EQ(FS_Exists((std::string(55, 'n') + "X").c_str()), 0);

  std::string error;
  pack_t* p = FS_LoadPackChecked((td.path() + "/ka1/pak0.pak").c_str(), &error);
  ASSERT_NE(p, nullptr) << error;
  EXPECT_EQ(p->numfiles, 2048);
  // The index follows the order in which the entries were written, and the name must match in case
  // as well.
  EXPECT_EQ(FS_FindInPack(p, "f1000"), 1000);
  EXPECT_EQ(FS_FindInPack(p, "F1000"), -1);
  FS_FreePack(p);
  // A missing file returns null with an empty error, which lets a caller tell it apart from a
  // damaged pack.
  EXPECT_EQ(FS_LoadPackChecked((td.path() + "/absent.pak").c_str(), &error), nullptr);
  EXPECT_TRUE(error.empty());
}

TEST(Fs, WritingCreatesDirectories) {
  TempDir td;
  MakeTree(td);
  StartFs(td);
  Sys_ConsoleInit();  // COM_WriteFile reports through the dedicated console
  testing::internal::CaptureStdout();
  // The name is relative to the base directory, not the game directory, so it has to start with ks
  // itself. Missing directories on the way are created.
  COM_WriteFile("ks/new/dir/file.bin", "abc", 3);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(td.read("ks/new/dir/file.bin"), "abc");
  EXPECT_EQ(out, "COM_WriteFile: " + td.path() + "/ks/new/dir/file.bin\n");

  FILE* f = FS_OpenWrite("ks/cfg/config.cfg");
  ASSERT_NE(f, nullptr);
  std::fputs("bind a b\n", f);
  std::fclose(f);
  EXPECT_EQ(td.read("ks/cfg/config.cfg"), "bind a b\n");

  FS_MakeDirs((td.path() + "/x/y/z").c_str());
  EXPECT_TRUE(td.exists("x/y"));
  EXPECT_FALSE(td.exists("x/y/z"));  // the last component is the file's name

  // A regular file stands where a directory is needed, so the open must fail. FS_OpenWrite leaves
  // that to its caller by returning null, while COM_WriteFile ends the program.
  td.write("blocker", "file");
  EXPECT_EQ(FS_OpenWrite("blocker/a.txt"), nullptr);
  EXPECT_EXIT(COM_WriteFile("blocker/a.txt", "x", 1), ::testing::ExitedWithCode(1), "Error opening blocker/a\\.txt");
}

TEST(Fs, DeveloperReportsLookups) {
  TempDir td;
  MakeTree(td);
  StartFs(td);
  Sys_ConsoleInit();
  // The switch is made before the capture starts, so only output from the lookups themselves is
  // compared.
  Cvar_Set(&developer, "1");
  testing::internal::CaptureStdout();
  FILE* f;
  FS_OpenRead("both.txt", &f);
  std::fclose(f);
  FS_OpenRead("loose.txt", &f);
  std::fclose(f);
  FS_OpenRead("nothing.txt", &f);
  FS_Exists("both.txt");  // silent
  std::string out = testing::internal::GetCapturedStdout();
  const std::string b = td.path();
  // A hit in a pack names the pack and the member, and a loose hit gives the full path. The
  // existence check adds no line, so the text ends with the failed open.
  EXPECT_EQ(out, "PackFile: " + b + "/ks/pak0.pak : both.txt\nFindFile: " + b +
                     "/ka1/loose.txt\nFindFile: can't find nothing.txt\n");
}

TEST(Fs, PathHelpers) {
  EXPECT_STREQ(Path_SkipDir("maps/e1m1.bsp"), "e1m1.bsp");
  EXPECT_STREQ(Path_SkipDir("e1m1.bsp"), "e1m1.bsp");

  struct Case {
    const char* in;
    const char* base;
    const char* ext;
    const char* stripped;
  } cases[] = {
      {"maps/e1m1.bsp", "e1m1", "bsp", "maps/e1m1"},
      {"a/b.c.d", "b", "d", "a/b"},
      {"a/", "?empty filename?", "", "a/"},
      {"a.b/c", "c", "", "a.b/c"},
      {"gfx/conchars.lmp", "conchars", "lmp", "gfx/conchars"},
      {"x.verylongext", "x", "verylon", "x"},
      {"dir/0123456789012345678901234567890123456789.txt", "0123456789012345678901234567890", "txt",
       "dir/0123456789012345678901234567890123456789"},
  };
  // The base name ends at the first dot after the last slash, but the extension starts after the
  // last dot: a/b.c.d gives "b" and "d", and stripping leaves "a/b". A dot in a directory name
  // does not count. Extensions are cut to 7 characters and base names to 31, even though the
  // buffer is larger.
  for (const Case& c : cases) {
    char out[MAX_OSPATH];
    Path_BaseName(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.base) << c.in;
    EXPECT_STREQ(Path_Ext(c.in), c.ext) << c.in;
    Path_StripExt(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.stripped) << c.in;
  }
  char small[4];
  // Four bytes hold three characters and the NUL, so "e1m1" is cut to "e1m".
  Path_BaseName("maps/e1m1.bsp", small, sizeof small);
  EXPECT_STREQ(small, "e1m");

  struct ExtCase {
    const char* in;
    const char* ext;
    const char* add;    // Path_AddExtIfNone
    const char* force;  // Path_ForceExt
  } ext_cases[] = {
      {"shot", ".tga", "shot.tga", "shot.tga"},
      {"shot.tga", ".tga", "shot.tga", "shot.tga"},
      {"shot.TGA", ".tga", "shot.TGA", "shot.TGA.tga"},
      {"a.b/shot", ".cfg", "a.b/shot.cfg", "a.b/shot.cfg"},
      {"demo.x", ".ksd", "demo.x", "demo.x.ksd"},
  };
  // Adding does nothing when the name already has an extension of any kind. Forcing appends unless
  // the name already ends in exactly that extension, and it never replaces one: shot.TGA becomes
  // shot.TGA.tga because the case differs.
  for (const ExtCase& c : ext_cases) {
    char a[MAX_OSPATH], f[MAX_OSPATH];
    // Both helpers edit the name in place, so each gets its own copy.
    Str_Copy(a, c.in);
    Str_Copy(f, c.in);
    Path_AddExtIfNone(a, c.ext, sizeof a);
    Path_ForceExt(f, c.ext, sizeof f);
    EXPECT_STREQ(a, c.add) << c.in;
    EXPECT_STREQ(f, c.force) << c.in;
  }
  // Bounded to 128 bytes even when the buffer is larger.
  char big[300];
  // 126 characters plus ".tga" would be 130, and the limit leaves 127 and a NUL.
  std::string name(126, 'n');
  Str_Copy(big, name.c_str());
  Path_ForceExt(big, ".tga", sizeof big);
  EXPECT_EQ(std::strlen(big), 127u);
}

TEST(Fs, SafeGamePath) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {
      {"maps/e1m1.bsp", true}, {"skins/base.pcx", true}, {"a..b/c", true}, {"dir/.hidden", true},
      {"", false},             {".", false},             {"..", false},    {"../x", false},
      {"maps/../../x", false}, {"maps/..", false},        {"/etc/passwd", false}, {"\\x", false},
      {"a\\b", false},         {"c:x", false},           {"a\tb", false}, {"a\nb", false},
      {"a\x7f", false},
  };
  // Two dots are refused only as a whole path component, so a..b passes and maps/.. does not. A
  // leading slash, any backslash or colon, control characters, the byte 7F and the empty name are
  // refused as well. A hidden file inside a directory is accepted, unlike a game directory name
  // that starts with a dot.
  for (const Case& c : cases) EXPECT_EQ(FS_IsSafeGamePath(c.name), c.safe) << c.name;
}
