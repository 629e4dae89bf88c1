#include <gtest/gtest.h>

#include "cli/options.hpp"

namespace pak2bmp {
namespace {

struct OptionsCase {
  std::vector<std::string> args;  // without the program path
  ImageFormat kind;
  bool transparent;
  bool list;
  std::string archive;  // empty: none
  std::string error;    // empty: none expected
};

Options parse(std::vector<std::string> args) {
  args.insert(args.begin(), "pak2bmp");
  return parse_options(args);
}

TEST(Options, FormatTransparentAndList) {
  const std::vector<OptionsCase> cases = {
      {{"OP.PAK"}, ImageFormat::bmp, false, false, "OP.PAK", ""},
      {{"--format", "png", "OP.PAK"}, ImageFormat::png, false, false, "OP.PAK", ""},
      {{"--format=png", "OP.PAK"}, ImageFormat::png, false, false, "OP.PAK", ""},
      {{"OP.PAK", "--format", "PNG"}, ImageFormat::png, false, false, "OP.PAK", ""},
      {{"--format", "bmp", "OP.PAK"}, ImageFormat::bmp, false, false, "OP.PAK", ""},
      {{"--format", "png", "--transparent", "ADV.PAK"}, ImageFormat::png, true, false, "ADV.PAK", ""},
      {{"--transparent", "--format=png", "ADV.PAK"}, ImageFormat::png, true, false, "ADV.PAK", ""},
      {{"--list", "ETC.PAK"}, ImageFormat::bmp, false, true, "ETC.PAK", ""},
      {{"--list", "--format", "png", "ETC.PAK"}, ImageFormat::png, false, true, "ETC.PAK", ""},
      // After "--" an option's name is an archive path.
      {{"--", "--list"}, ImageFormat::bmp, false, false, "--list", ""},
      // The value of --format is taken whatever it looks like.
      {{"--format", "OP.PAK"}, ImageFormat::bmp, false, false, "", "unknown format OP.PAK (bmp or png)"},
      {{"--format=gif", "OP.PAK"}, ImageFormat::bmp, false, false, "", "unknown format gif (bmp or png)"},
      {{"OP.PAK", "--format"}, ImageFormat::bmp, false, false, "OP.PAK", "option --format needs bmp or png"},
      {{"--transparent", "OP.PAK"}, ImageFormat::bmp, true, false, "OP.PAK", "--transparent needs --format png"},
      {{"--format", "bmp", "--transparent", "OP.PAK"}, ImageFormat::bmp, true, false, "OP.PAK",
       "--transparent needs --format png"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Options o = parse(c.args);
    EXPECT_EQ(o.error, c.error);
    if (!c.error.empty()) continue;
    EXPECT_EQ(o.format.kind, c.kind);
    EXPECT_EQ(o.format.transparent, c.transparent);
    EXPECT_EQ(o.list, c.list);
    EXPECT_EQ(o.archive.value_or(""), c.archive);
  }
}

TEST(Options, ExistingOptionsStillParseBesideTheNewOnes) {
  const Options o = parse({"-o", "out", "--list", "--format", "png", "OP.PAK", "ignored"});
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.output_dir.value_or(""), "out");
  EXPECT_EQ(o.archive.value_or(""), "OP.PAK");
  EXPECT_TRUE(o.list);
  EXPECT_FALSE(o.help);
  EXPECT_EQ(parse({"--bogus"}).error, "unknown option --bogus");
  EXPECT_EQ(parse({"-o", "", "OP.PAK"}).error, "the output folder is empty");
}

TEST(Options, ExtensionFollowsTheFormat) {
  EXPECT_EQ(PictureFormat{}.extension(), ".BMP");
  EXPECT_EQ((PictureFormat{ImageFormat::png, false}).extension(), ".PNG");
  EXPECT_EQ((PictureFormat{ImageFormat::png, true}).extension(), ".PNG");
}

}  // namespace
}  // namespace pak2bmp
