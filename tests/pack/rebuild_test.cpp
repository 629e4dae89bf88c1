// The repack's engine on tiny hand-made ADV archives, where an edit cannot
// be patched in place: the composite rebuilt (drawn outside its sprites,
// over sheet bytes it shows twice, at another size, over colour words it
// shows as pixels), the picture another one would change rebuilt instead
// (a later entry that reads behind its sheet, entry 793 with entry 792's
// palette), and the refusals that remain. Every new archive is converted
// here and compared with what the edits ask for.

#include "pack/repack.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "convert/adv.hpp"
#include "convert/schedule.hpp"
#include "output/names.hpp"
#include "pack/capture.hpp"
#include "pack/rebuild.hpp"
#include "pack/targets.hpp"
#include "support/entry_fixture.hpp"
#include "support/recording_sink.hpp"

namespace pak2bmp::pack {
namespace {

using ByteVec = std::vector<std::uint8_t>;
using test::adv_composite;
using test::adv_two_half;
using test::packed_sheet;

// A game of ADV entries only; OP.PAK and ETC.PAK are empty.
struct TinyGame {
  test::ArchiveFiles adv;
  ByteVec empty;
  GameBytes bytes() const {
    GameBytes g{adv.index, {}};
    for (const Schedule& s : kSchedules) g.archives.push_back(&s == &kAdvSchedule ? Bytes(adv.archive) : Bytes(empty));
    return g;
  }
};

// An edit of picture `number` (ADV: its entry) given as a decoded picture
// of indices with the original's colours.
struct Edit {
  int number = 0;
  std::int32_t width = 0, height = 0;
  ByteVec pixels;
  ColourWords words{};  // the colours of its palette
  std::map<std::size_t, Rgba> paint;  // pixels given a colour of their own: the edit is then true colour

  Rgba colour(std::size_t i) const {
    const auto it = paint.find(i);
    return it != paint.end() ? it->second : shown_colour(words[pixels[i]]);
  }
};

// The original picture of an ADV entry, as its own edit.
Edit as_is(const std::vector<PictureValues>& originals, int number) {
  const PictureValues& o = originals.at(static_cast<std::size_t>(number));
  return {number, o.width, o.height, o.pixels, o.words, {}};
}

EditInput input(const Edit& e) {
  EditInput in;
  in.name = output_name(kAdvSchedule.tag, e.number);
  in.load = [e](std::uint64_t) {
    EditContent c;
    DecodedImage im;
    im.width = e.width;
    im.height = e.height;
    if (e.paint.empty()) {
      im.kind = ImageKind::indexed;
      im.pixels = e.pixels;
      for (const std::uint16_t w : e.words) im.palette.push_back(shown_colour(w));
    } else {
      im.kind = ImageKind::rgba;
      for (std::size_t i = 0; i < e.pixels.size(); ++i) {
        const Rgba c = e.colour(i);
        im.pixels.insert(im.pixels.end(), {c.r, c.g, c.b, c.a});
      }
    }
    c.image = std::move(im);
    return c;
  };
  return in;
}

struct Repacked {
  RepackResult result;
  std::vector<PictureValues> pictures;  // of the new ADV.PAK
};

Repacked repack(const TinyGame& game, const std::vector<Edit>& edits) {
  const Repacker repacker(game.bytes());
  std::vector<EditInput> inputs;
  for (const Edit& e : edits) inputs.push_back(input(e));
  Repacked r{repacker.repack(std::move(inputs), {}), {}};
  CaptureSink capture;
  convert_in_memory(kAdvSchedule, r.result.index.bytes, r.result.archives[0].bytes, capture);
  r.pictures = std::move(capture.pictures);
  return r;
}

// The picture shows what the edit shows, colour by colour.
void expect_shows(const PictureValues& got, const Edit& e) {
  ASSERT_EQ(std::make_pair(got.width, got.height), std::make_pair(e.width, e.height));
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < e.pixels.size(); ++i) wrong += !(shown_colour(got.words[got.pixels[i]]) == e.colour(i));
  EXPECT_EQ(wrong, 0u);
}

std::vector<PictureValues> originals_of(const TinyGame& game) {
  CaptureSink capture;
  convert_in_memory(kAdvSchedule, game.adv.index, game.adv.archive, capture);
  return std::move(capture.pictures);
}

// Picture `number` of an ADV archive of `entries`, edited by `edit` from
// the picture as it is, and the game repacked with that one edit.
struct OneEdit {
  std::vector<PictureValues> originals;
  Edit edit;
  Repacked r;
};
OneEdit repack_one(const std::vector<ByteVec>& entries, int number, const std::function<void(Edit&)>& edit) {
  const TinyGame game{test::archive_files(kAdvSchedule, entries), {}};
  OneEdit one;
  one.originals = originals_of(game);
  one.edit = as_is(one.originals, number);
  edit(one.edit);
  one.r = repack(game, {one.edit});
  return one;
}

// A sheet of `rows` rows, pixel (x, y) 1 + (x + 3y) % 200, 0 at x >= 254
// when `narrow`.
ByteVec sheet(int rows, bool narrow = false) {
  return packed_sheet(rows, [narrow](int x, int y) {
    return static_cast<std::uint8_t>(narrow && x >= 254 ? 0 : 1 + (x + 3 * y) % 200);
  });
}

TEST(Rebuild, CompositesThatCannotBePatchedInPlace) {
  struct Case {
    std::string name;
    std::vector<ByteVec> entries;
    std::function<void(Edit&)> edit;  // of entry 0's picture
    int rebuilt = 1;                  // entries rebuilt for it
  };
  const std::vector<SpriteRecord> row0 = {{0, 0, 8, 1, 0, 0}};
  const std::vector<SpriteRecord> row0_twice = {{0, 0, 8, 1, 0, 0}, {0, 1, 8, 1, 0, 0}};
  // A record of a one-row sheet that shows, in its second row, the 8 unused
  // bytes and the palette's first colour words.
  const std::vector<SpriteRecord> palette_shown = {{0, 0, 32, 2, 0, 0}};
  const std::vector<Case> cases = {
      {"drawn outside every rectangle", {adv_composite(row0, sheet(2))}, [](Edit& e) { e.pixels[5 * 8 + 3] = 7; }},
      {"sheet bytes shown twice, changed once", {adv_composite(row0_twice, sheet(2))},
       [](Edit& e) { e.pixels[8 + 2] = 9; }},
      {"another size, a multiple of 8", {adv_composite(row0, sheet(2))},
       [](Edit& e) {
         ByteVec larger(24 * 16, 0);
         for (int y = 0; y < 8; ++y) {
           for (int x = 0; x < 8; ++x) larger[static_cast<std::size_t>(24 * y + x)] = e.pixels[static_cast<std::size_t>(8 * y + x)];
         }
         larger[24 * 15 + 23] = 5;
         e.width = 24;
         e.height = 16;
         e.pixels = larger;
       }},
      {"a pixel that is also a colour word's byte", {adv_composite(palette_shown, sheet(1))},
       // Row 1 shows the sheet's 8 unused bytes, then colour word k at
       // x = 8 + 2k and 9 + 2k: a pixel there changed, its colour word kept.
       [](Edit& e) { e.pixels[32 + 8 + 2 * 5] = 99; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OneEdit one = repack_one(c.entries, 0, c.edit);
    const Edit& e = one.edit;
    const Repacked& r = one.r;
    ASSERT_FALSE(r.result.diverged);
    const EditReport& report = r.result.reports[0];
    ASSERT_EQ(report.outcome, EditOutcome::applied) << static_cast<int>(report.refusal.kind);
    EXPECT_EQ(report.counts.rebuilt, c.rebuilt);
    const PictureValues& got = r.pictures.at(0);
    expect_shows(got, e);
    EXPECT_EQ(got.pixels, e.pixels) << "every colour is one of the palette's own";
    EXPECT_EQ(got.layout, kAdvCompositeLayout);
  }
}

// Entry 0 (20 rows) and entry 1, whose second record reads row 10, behind
// its own sheet of 2 rows, in what entry 0 left.
std::vector<ByteVec> behind_the_sheet() {
  return {adv_composite({{0, 0, 8, 16, 0, 0}}, sheet(20)),
          adv_composite({{0, 0, 8, 1, 0, 0}, {0, 1, 8, 1, 0, 10}}, sheet(2))};
}

// Entries 792 (a composite) and 793 (a two-half entry that takes 792's
// palette); `narrow`: 793 shows nothing in columns 510 and 511.
std::vector<ByteVec> carried_palette(bool narrow) {
  std::vector<ByteVec> entries(794);
  entries[792] = adv_composite({{0, 0, 100, 30, 0, 0}}, sheet(32));
  entries[793] = adv_two_half(sheet(240), sheet(240, narrow));
  return entries;
}

// Recolours every pixel of picture `e`'s index `k` (which it shows).
void recolour(Edit& e, std::size_t k, std::uint16_t word) { e.words[k] = word; }

TEST(Rebuild, APictureAnEditWouldChangeIsRebuiltInstead) {
  struct Case {
    std::string name;
    std::vector<ByteVec> entries;
    int edited;
    std::function<void(Edit&)> edit;
    int other;  // the picture rebuilt for it, which must stay as it was
  };
  const std::vector<Case> cases = {
      {"a later entry reads the changed bytes behind its own sheet", behind_the_sheet(), 0,
       [](Edit& e) { e.pixels[10 * 8] = 77; }, 1},
      {"entry 793 takes the palette entry 792 recolours", carried_palette(true), 792,
       [](Edit& e) { recolour(e, 5, 0x0421); }, 793},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OneEdit one = repack_one(c.entries, c.edited, c.edit);
    const std::vector<PictureValues>& originals = one.originals;
    const Edit& e = one.edit;
    const Repacked& r = one.r;
    ASSERT_FALSE(r.result.diverged);
    const EditReport& report = r.result.reports[0];
    ASSERT_EQ(report.outcome, EditOutcome::applied) << static_cast<int>(report.refusal.kind);
    EXPECT_EQ(report.counts.rebuilt, 1);
    expect_shows(r.pictures.at(static_cast<std::size_t>(c.edited)), e);
    const PictureValues& other = r.pictures.at(static_cast<std::size_t>(c.other));
    const PictureValues& was = originals.at(static_cast<std::size_t>(c.other));
    EXPECT_EQ(other.pixels, was.pixels);
    EXPECT_EQ(other.words, was.words);
    EXPECT_EQ(other.layout, kAdvCompositeLayout) << "rebuilt as a composite of its own";
  }
}

TEST(Rebuild, RefusesWhatNoCompositeCanHold) {
  struct Case {
    std::string name;
    std::vector<ByteVec> entries;
    int edited;
    std::function<void(Edit&)> edit;
    RefusalKind kind;
  };
  const std::vector<Case> cases = {
      {"pixels beyond column 509", {adv_composite({{0, 0, 8, 1, 0, 0}}, sheet(2))}, 0,
       [](Edit& e) {
         e.width = 512;
         e.height = 8;
         e.pixels.assign(512 * 8, 0);
         e.pixels[511] = 3;
       },
       RefusalKind::out_of_reach},
      {"more pixels than the sheet holds", {adv_composite({{0, 0, 8, 1, 0, 0}}, sheet(2))}, 0,
       [](Edit& e) {
         e.width = 504;
         e.height = 504;
         e.pixels.resize(504 * 504);
         std::uint32_t x = 12345;
         for (std::uint8_t& v : e.pixels) {
           x = x * 1103515245 + 12345;
           v = static_cast<std::uint8_t>(1 + (x >> 16) % 255);
         }
       },
       RefusalKind::sheet_full},
      {"793 would lose its pixels in columns 510 and 511", carried_palette(false), 792,
       [](Edit& e) { recolour(e, 5, 0x0421); }, RefusalKind::out_of_reach},
      // Every entry shown twice (rows 0 and 1 of the picture are the sheet's
      // row 0, x): no entry is free for a new colour.
      {"no free entry for a new colour",
       {adv_composite({{0, 0, 255, 1, 0, 0}, {255, 0, 1, 1, 255, 0}, {0, 1, 255, 1, 0, 0}, {255, 1, 1, 1, 255, 0}},
                      packed_sheet(1, [](int x, int) { return static_cast<std::uint8_t>(x); }))},
       0, [](Edit& e) { e.paint[5] = Rgba{200, 96, 40, 255}; }, RefusalKind::colours_missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Repacked r = repack_one(c.entries, c.edited, c.edit).r;
    ASSERT_FALSE(r.result.diverged);
    EXPECT_EQ(r.result.reports[0].outcome, EditOutcome::refused);
    EXPECT_EQ(r.result.reports[0].refusal.kind, c.kind);
    EXPECT_FALSE(r.result.archives[0].changed) << "the game's archive";
  }
}

TEST(Rebuild, PixelsNoRecordReachesAreTheOnesMarked) {
  // The page marks a refusal's pixels: those at columns 510 and 511.
  const Repacked r = repack_one({adv_composite({{0, 0, 8, 1, 0, 0}}, sheet(2))}, 0, [](Edit& e) {
                       e.width = 512;
                       e.height = 8;
                       e.pixels.assign(512 * 8, 0);
                       e.pixels[3] = 1;
                       e.pixels[510] = 3;
                       e.pixels[512 * 2 + 511] = 4;
                     }).r;
  const EditRefusal& why = r.result.reports[0].refusal;
  ASSERT_EQ(why.kind, RefusalKind::out_of_reach);
  EXPECT_EQ(why.count, 2u);
  EXPECT_EQ(why.pixels, (std::vector<std::uint32_t>{510, 512 * 2 + 511}));
}

}  // namespace
}  // namespace pak2bmp::pack
