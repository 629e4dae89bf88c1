/*
 * Checks how a path the user chose becomes the paths of an archive and its index, under Windows
 * and then POSIX separators. Table rows go through check(), which cuts the extension first and
 * derives the other three strings from that stem. The last test covers the folder part of a
 * program's path and the ending of a folder name.
 */
#include "cli/paths.hpp"

#include <gtest/gtest.h>

namespace pak2bmp {
namespace {

struct PathCase {
  const char* chosen;
  const char* stem;
  const char* index;
  const char* archive;
  const char* base;
};

// The computed stem, not c.stem, feeds the later calls, so a wrong cut shows in their results too.
// EXPECT lets the remaining rows run, and c.chosen tells which row failed.
void check(Separators seps, const PathCase& c) {
  const std::string stem = path_stem(c.chosen, seps);
  EXPECT_EQ(stem, c.stem) << c.chosen;
  EXPECT_EQ(index_path(stem, seps), c.index) << c.chosen;
  EXPECT_EQ(archive_path(stem), c.archive) << c.chosen;
  EXPECT_EQ(base_name(stem, seps), c.base) << c.chosen;
}

// The name is cut at its first dot, so Etcetera.x.y leaves Etcetera. A colon separates too:
// C:adv2.pak has its index at C:INDEX.PAK.
TEST(Paths, WindowsSeparators) {
  const PathCase cases[] = {
      {"D:\\DATA\\op.pak", "D:\\DATA\\op", "D:\\DATA\\INDEX.PAK", "D:\\DATA\\op.PAK", "OP"},
      {"ETC", "ETC", "INDEX.PAK", "ETC.PAK", "ETC"},
      {"OP.BAK", "OP", "INDEX.PAK", "OP.PAK", "OP"},
      // A '.' in a folder name does not cut the path.
      {"C:\\V1.2\\OP.PAK", "C:\\V1.2\\OP", "C:\\V1.2\\INDEX.PAK", "C:\\V1.2\\OP.PAK", "OP"},
      {"C:adv2.pak", "C:adv2", "C:INDEX.PAK", "C:adv2.PAK", "ADV2"},
      {"..\\data\\Etcetera.x.y", "..\\data\\Etcetera", "..\\data\\INDEX.PAK", "..\\data\\Etcetera.PAK", "ETCETERA"},
      {"C:/games/adv.pak", "C:/games/adv", "C:/games/INDEX.PAK", "C:/games/adv.PAK", "ADV"},
      {"D:\\DATA\\.PAK", "D:\\DATA\\", "D:\\DATA\\INDEX.PAK", "D:\\DATA\\.PAK", ""},
  };
  for (const auto& c : cases) check(kWindowsSeparators, c);
}

TEST(Paths, PosixSeparators) {
  const PathCase cases[] = {
      {"./OP.PAK", "./OP", "./INDEX.PAK", "./OP.PAK", "OP"},
      {"../data/ADV.PAK", "../data/ADV", "../data/INDEX.PAK", "../data/ADV.PAK", "ADV"},
      {"/srv/v1.2/etc.pak", "/srv/v1.2/etc", "/srv/v1.2/INDEX.PAK", "/srv/v1.2/etc.PAK", "ETC"},
      {"op", "op", "INDEX.PAK", "op.PAK", "OP"},
      // Backslashes and colons are ordinary characters of a POSIX name.
      {"C:\\DATA\\op.pak", "C:\\DATA\\op", "INDEX.PAK", "C:\\DATA\\op.PAK", "C:\\DATA\\OP"},
  };
  for (const auto& c : cases) check(kPosixSeparators, c);
}

TEST(Paths, ProgramFolderKeepsItsSeparator) {
  EXPECT_EQ(program_dir("C:\\TOOLS\\pak2bmp.exe", kWindowsSeparators), "C:\\TOOLS\\");
  EXPECT_EQ(program_dir("C:pak2bmp.exe", kWindowsSeparators), "C:");
  EXPECT_EQ(program_dir("pak2bmp.exe", kWindowsSeparators), "");
  EXPECT_EQ(program_dir("/usr/local/bin/pak2bmp", kPosixSeparators), "/usr/local/bin/");
  EXPECT_EQ(program_dir("pak2bmp", kPosixSeparators), "");
  // With no POSIX separator in it, the whole string is a name, so the folder is empty.
  EXPECT_EQ(program_dir("C:\\TOOLS\\pak2bmp.exe", kPosixSeparators), "");
  EXPECT_EQ(join_dir("out", kPosixSeparators), "out/");
  EXPECT_EQ(join_dir("out/", kPosixSeparators), "out/");
  EXPECT_EQ(join_dir("D:\\out", kWindowsSeparators), "D:\\out\\");
  // The colon already ends the folder part; a backslash added here would turn the drive's current
  // folder into its root.
  EXPECT_EQ(join_dir("D:", kWindowsSeparators), "D:");
}

}  // namespace
}  // namespace pak2bmp
