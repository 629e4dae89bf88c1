#include "output/names.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pak2bmp
