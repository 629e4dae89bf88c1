#include "output/names.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/text.hpp"
#include "convert/schedule.hpp"

namespace pak2bmp {
namespace {

TEST(OutputName, ThreeUpperCaseHexDigits) {
  const struct {
    const char* tag;
    int number;
    const char* name;
  } cases[] = {{"OP", 0, "OP000.BMP"},    {"OP", 10, "OP00A.BMP"},  {"ETC", 255, "ETC0FF.BMP"},
               {"ADV", 256, "ADV100.BMP"}, {"ADV", 811, "ADV32B.BMP"}, {"ADV", 4095, "ADVFFF.BMP"},
               {"OP", 16, "OP010.BMP"}};
  for (const auto& c : cases) EXPECT_EQ(output_name(c.tag, c.number), c.name) << c.number;
  EXPECT_EQ(output_name("OP", 0x2A, ".PNG"), "OP02A.PNG");
}

// The names whose stale temporaries a run sweeps: its pictures and its
// gallery page, nothing else.
TEST(OutputName, FilesARunWrites) {
  for (const char* name : {"OP000.BMP", "ETC0FF.PNG", "ADV32B.BMP", "index.html"}) {
    EXPECT_TRUE(is_run_file(name)) << name;
  }
  for (const char* name : {"OP000.bmp", "OP0G0.BMP", "XY000.BMP", "OP0000.BMP", "INDEX.HTML", "index.htm", "notes.txt",
                           ""}) {
    EXPECT_FALSE(is_run_file(name)) << name;
  }
}

// A picture's name read back, in any case, as the repack reads the names of
// its edits: every name output_name() makes is read as its archive and
// number; other names are not.
TEST(OutputName, ReadBackInAnyCase) {
  for (std::size_t a = 0; a < kSchedules.size(); ++a) {
    for (const int number : {0, 9, 10, 255, 811, 4095}) {
      for (const char* extension : {".BMP", ".PNG"}) {
        const std::string name = output_name(kSchedules[a].tag, number, extension);
        for (const std::string& spelled : {name, ascii_lower(name)}) {
          const auto p = parse_picture_name(spelled);
          ASSERT_TRUE(p) << spelled;
          EXPECT_EQ(p->archive, a) << spelled;
          EXPECT_EQ(p->number, number) << spelled;
          EXPECT_EQ(p->extension, spelled.substr(spelled.size() - 4)) << spelled;
        }
      }
    }
  }
  const auto p = parse_picture_name("Etc0fF.pNg");
  ASSERT_TRUE(p);
  EXPECT_EQ(kSchedules[p->archive].tag, "ETC");
  EXPECT_EQ(p->number, 255);
  for (const char* name : {"OP0G0.BMP", "XY000.BMP", "OP0000.BMP", "OP00.BMP", "OP000.GIF", "OP000.BMP.txt", "OP000",
                           ".BMP", "ADV32B", "index.html", ""}) {
    EXPECT_FALSE(parse_picture_name(name)) << name;
  }
}

}  // namespace
}  // namespace pak2bmp
