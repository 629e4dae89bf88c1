#include "output/list_sink.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "output/file_sink.hpp"
#include "support/files.hpp"

namespace pak2bmp {
namespace {

using test::fresh_dir;
using test::names_in;

// What a stream received, as text.
std::string contents(std::FILE* f) {
  std::string s;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
  return s;
}

TEST(List, LineNamesFileSizeEntryAndLayout) {
  EXPECT_EQ(list_line("ADV01F.BMP", 64, 240, 31, "composite"), "ADV01F.BMP 64x240 entry 31 composite\n");
  EXPECT_EQ(list_line("OP000.PNG", 320, 240, 24, "image block (whole entry)"),
            "OP000.PNG 320x240 entry 24 image block (whole entry)\n");
}

// A picture no row high is refused in PNG (a BMP can hold it, a PNG not),
// the same way by the file sink and the listing, so that the run reports it
// and goes on.
TEST(Sinks, RefuseWhatTheFormatCannotHold) {
  const auto dir = fresh_dir("png_no_rows");
  const std::vector<std::uint8_t> palette(512, 0);
  const Picture no_rows{256, 0, {}, palette};
  const std::string line =
      "pak2bmp: ETC.PAK entry 47: ETC02A.PNG not written: a picture 0 rows high cannot be stored as PNG\n";
  platform::File out(std::tmpfile()), err(std::tmpfile());
  {
    FileSink sink("ETC.PAK", dir.string() + "/", out.get(), err.get(), {ImageFormat::png, false});
    sink.save(no_rows, {"ETC", 0x2A, 47, "sheet list"});
    EXPECT_EQ(sink.warnings(), 1);
  }
  {
    ListSink sink("ETC.PAK", out.get(), err.get(), {ImageFormat::png, false});
    sink.save(no_rows, {"ETC", 0x2A, 47, "sheet list"});
    EXPECT_EQ(sink.warnings(), 1);
  }
  EXPECT_EQ(contents(err.get()), line + line);
  EXPECT_EQ(contents(out.get()), "");
  EXPECT_TRUE(names_in(dir).empty());
}

// Refusals and warnings name the archive, the entry and (for a refusal) the
// file the picture would have had, in the chosen format.
TEST(Sinks, WordRefusalsAndWarningsOnce) {
  platform::File out(std::tmpfile()), err(std::tmpfile());
  ListSink sink("data/OP.PAK", out.get(), err.get(), {ImageFormat::bmp, false});
  Fault block = fault(FaultKind::block_past_entry);
  block.rect.width = 256;
  block.rect.height = 256;
  block.offset = 0x12345;
  block.length = 66068;
  block.limit = 5000;
  sink.refuse({"OP", 0x5C, 13, block, "image block"});
  sink.warn(40, fault(FaultKind::directory_empty));
  EXPECT_EQ(sink.warnings(), 2);
  EXPECT_EQ(contents(err.get()),
            "pak2bmp: data/OP.PAK entry 13: OP05C.BMP not written: its 256x256 image block at 0x12345 (66068 bytes) "
            "reaches past the 5000 bytes loaded for the entry\n"
            "pak2bmp: data/OP.PAK entry 40: the entry is empty, so its directory cannot be read; no pictures\n");
}

// The report keeps every picture in output order, listed or refused, with
// what the refusal line said: the one account that summaries and pages use.
TEST(Sinks, ReportEveryPictureInOrder) {
  platform::File out(std::tmpfile()), err(std::tmpfile());
  ListSink sink("ADV.PAK", out.get(), err.get(), {ImageFormat::png, false});
  const std::vector<std::uint8_t> pixels(8 * 8, 1), palette(512, 0);
  sink.save({8, 8, pixels, palette}, {"ADV", 0, 0, "composite"});
  sink.refuse({"ADV", 1, 1, fault(FaultKind::header_empty), "two-half"});
  sink.save({256, 0, {}, palette}, {"ADV", 2, 2, "composite"});
  sink.finish();
  const ArchiveReport& r = sink.report();
  EXPECT_EQ(r.archive, "ADV.PAK");
  EXPECT_EQ(r.tag, "ADV");
  ASSERT_EQ(r.pictures.size(), 3u);
  EXPECT_EQ(r.pictures[0].file_name, "ADV000.PNG");
  EXPECT_EQ(r.pictures[0].outcome, Outcome::listed);
  EXPECT_EQ(r.pictures[0].width, 8);
  EXPECT_EQ(r.pictures[0].layout, "composite");
  EXPECT_EQ(r.pictures[1].outcome, Outcome::refused);
  EXPECT_EQ(r.pictures[1].layout, "two-half");
  EXPECT_EQ(r.pictures[1].reason, "the entry is empty, so its header cannot be read");
  EXPECT_EQ(r.pictures[2].outcome, Outcome::refused) << "a PNG holds at least one row";
  EXPECT_EQ(r.count(Outcome::listed), 1);
  EXPECT_EQ(r.count(Outcome::refused), 2);
  EXPECT_EQ(r.warnings, 2);
}

}  // namespace
}  // namespace pak2bmp
