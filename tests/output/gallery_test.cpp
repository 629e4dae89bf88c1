// The gallery page of hand-made reports: what is on it and in which order,
// the counts, the thumbnails' attributes, the escaping of names and reasons,
// that it asks for nothing beyond the pictures; and the page's file.

#include "output/gallery.hpp"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/sink.hpp"
#include "support/files.hpp"

namespace pak2bmp {
namespace {

namespace fs = std::filesystem;

PictureRecord record(std::string name, int number, std::string layout, std::string detail, std::int32_t w,
                     std::int32_t h, Outcome outcome, std::string reason = {}) {
  PictureRecord p;
  p.file_name = std::move(name);
  p.number = number;
  p.entry = number + 10;
  p.layout = std::move(layout);
  p.detail = std::move(detail);
  p.width = w;
  p.height = h;
  p.outcome = outcome;
  p.reason = std::move(reason);
  return p;
}

// Two archives with something on the page and one without: an ADV archive
// in a folder whose name needs escaping, with a picture written, one
// refused, one not chosen, one kept and one of no rows; an OP archive with
// a picture written and one only listed; an ETC archive of which --only
// chose nothing.
std::vector<ArchiveReport> reports() {
  ArchiveReport adv;
  adv.archive = "games/<b>&\"x'/ADV.PAK";
  adv.tag = "ADV";
  adv.pictures = {
      record("ADV000.BMP", 0, "composite", "7 rectangles", 320, 240, Outcome::written),
      record("ADV001.BMP", 1, "two-half", "", 0, 0, Outcome::refused, "its <sheet> & \"more\""),
      record("ADV002.BMP", 2, "composite", "2 rectangles", 0, 0, Outcome::not_chosen),
      record("ADV003.BMP", 3, "composite", "1 rectangle", 8, 8, Outcome::kept),
      record("ADV004.BMP", 4, "composite", "0 rectangles", 16, 0, Outcome::written),
  };
  ArchiveReport op;
  op.archive = "OP.PAK";
  op.tag = "OP";
  op.pictures = {record("OP000.BMP", 0, "image block", "", 104, 256, Outcome::written),
                 record("OP001.BMP", 1, "image block", "", 8, 8, Outcome::listed)};
  ArchiveReport etc;
  etc.archive = "ETC.PAK";
  etc.tag = "ETC";
  etc.pictures = {record("ETC000.BMP", 0, "sheet set", "", 0, 0, Outcome::not_chosen)};
  return {adv, etc, op};
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Gallery, PicturesByArchiveInTheirOrderWithCounts) {
  const std::string page = gallery_page(reports(), {});
  // On the page: written, refused and kept pictures; not the one not
  // chosen, nor the one only listed, nor an archive with nothing shown.
  std::vector<std::size_t> at;
  for (const char* name : {"ADV000.BMP", "ADV001.BMP", "ADV003.BMP", "ADV004.BMP", "OP000.BMP"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(occurrences(page, std::string("<li class=\"pic") + (name == std::string("ADV001.BMP") ? " refused" : "") +
                                    "\" data-name=\"" + name + "\">"),
              1u);
    at.push_back(page.find(std::string("data-name=\"") + name));
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  EXPECT_EQ(occurrences(page, "<li class=\"pic"), 5u);
  EXPECT_EQ(page.find("ADV002"), std::string::npos);
  EXPECT_EQ(page.find("OP001"), std::string::npos);
  EXPECT_EQ(page.find("ETC"), std::string::npos);

  // Sections in the run's order, each with its counts; the totals on top.
  EXPECT_EQ(occurrences(page, "<section class=\"archive\""), 2u);
  const auto adv = page.find("id=\"archive-1\" data-tag=\"ADV\" data-pictures=\"3\" data-refused=\"1\"");
  const auto op = page.find("id=\"archive-2\" data-tag=\"OP\" data-pictures=\"1\" data-refused=\"0\"");
  ASSERT_NE(adv, std::string::npos);
  ASSERT_NE(op, std::string::npos);
  EXPECT_LT(adv, page.find("ADV000.BMP\">"));
  EXPECT_LT(page.find("data-name=\"ADV004.BMP\""), op);
  EXPECT_LT(op, page.find("data-name=\"OP000.BMP\""));
  EXPECT_NE(page.find("<h1>4 pictures, 1 refused</h1>"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"count\">3 pictures, 1 refused</span>"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"count\">1 picture</span>"), std::string::npos);
  EXPECT_NE(page.find("<a href=\"#archive-1\">ADV.PAK</a><a href=\"#archive-2\">OP.PAK</a>"), std::string::npos);
}

TEST(Gallery, ThumbnailsPlaceholdersAndWhatEachHeld) {
  const std::string page = gallery_page(reports(), {});
  // Scaled to 256 wide; enlarged four times; as it is (taller than wide
  // enough for a factor of 2).
  EXPECT_NE(page.find("<a class=\"thumb\" href=\"ADV000.BMP\"><img src=\"ADV000.BMP\" width=\"256\" height=\"192\" "
                      "data-width=\"320\" alt=\"ADV000.BMP: composite, 7 rectangles, 320 \xC3\x97 240\"></a>"),
            std::string::npos);
  EXPECT_NE(page.find("<img src=\"ADV003.BMP\" width=\"32\" height=\"32\" data-width=\"8\""), std::string::npos);
  EXPECT_NE(page.find("<img src=\"OP000.BMP\" width=\"104\" height=\"256\" data-width=\"104\" alt=\"OP000.BMP: image "
                      "block, 104 \xC3\x97 256\">"),
            std::string::npos);
  EXPECT_NE(page.find("ADV.PAK entry 10 \xC2\xB7 composite, 7 rectangles \xC2\xB7 320 \xC3\x97 240</p>"),
            std::string::npos);
  EXPECT_NE(page.find("OP.PAK entry 10 \xC2\xB7 image block \xC2\xB7 104 \xC3\x97 256</p>"), std::string::npos);
  // A kept picture says so; a picture of no rows is a link without an img.
  EXPECT_NE(page.find("kept: the file that was there (--no-clobber)"), std::string::npos);
  EXPECT_NE(page.find("<a class=\"hole empty\" href=\"ADV004.BMP\">no rows to show</a>"), std::string::npos);
  EXPECT_EQ(page.find("<img src=\"ADV004.BMP\""), std::string::npos);
  // The refusal: a placeholder, what the entry held and the reason, no image.
  EXPECT_NE(page.find("<div class=\"hole\" role=\"img\" aria-label=\"ADV001.BMP not written\">not written</div>"),
            std::string::npos);
  EXPECT_NE(page.find("ADV.PAK entry 11 \xC2\xB7 two-half</p>\n<p class=\"why\">its &lt;sheet&gt; &amp; "
                      "&quot;more&quot;</p>"),
            std::string::npos);
  EXPECT_EQ(page.find("src=\"ADV001.BMP\""), std::string::npos);
}

TEST(Gallery, NamesEscapedAndNothingLoadedFromElsewhere) {
  const std::string page = gallery_page(reports(), {});
  EXPECT_NE(page.find("<h2>games/&lt;b&gt;&amp;&quot;x&#39;/ADV.PAK <span"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("x'"), std::string::npos);
  // The only loads are the pictures beside the page: no link, no external
  // script, style, font or image, and a policy that refuses any.
  EXPECT_EQ(occurrences(page, " src="), 3u);
  for (const char* outside : {"://", "<link", "url(", "@import", "@font-face", "<script src"}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
  EXPECT_NE(page.find("Content-Security-Policy\" content=\"default-src 'none'"), std::string::npos);
  EXPECT_NE(page.find("<label for=\"filter\">"), std::string::npos);
  EXPECT_NE(page.find("id=\"filter\""), std::string::npos);

  // A name that a URL would read otherwise is percent-encoded in links and
  // escaped as HTML in text.
  ArchiveReport odd;
  odd.archive = "X.PAK";
  odd.tag = "X";
  odd.pictures = {record("A#1&b.BMP", 0, "image block", "", 8, 8, Outcome::written)};
  const std::string odd_page = gallery_page(std::vector<ArchiveReport>{odd}, {});
  EXPECT_NE(odd_page.find("href=\"A%231%26b.BMP\"><img src=\"A%231%26b.BMP\""), std::string::npos);
  EXPECT_NE(odd_page.find("<p class=\"name\">A#1&amp;b.BMP</p>"), std::string::npos);
}

// Whether `s` is valid UTF-8, as the C library's converter finds it.
bool valid_utf8(const std::string& s) {
  iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in = s;
  std::vector<char> out(4 * s.size() + 4);
  char* ip = in.data();
  char* op = out.data();
  std::size_t il = in.size(), ol = out.size();
  const bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && il == 0;
  iconv_close(cd);
  return ok;
}

// An archive in a folder whose name is not UTF-8 (Latin-1 here, as an older
// system or a copied disk may have it), and a refusal that quotes it: the
// page names it with the bytes escaped and stays valid UTF-8.
TEST(Gallery, NamesThatAreNotUtf8) {
  ArchiveReport r;
  r.archive = "games/caf\xE9/OP.PAK";
  r.tag = "OP";
  r.pictures = {record("OP000.BMP", 0, "image block", "", 8, 8, Outcome::written),
                record("OP001.BMP", 1, "image block", "", 0, 0, Outcome::refused, "games/caf\xE9/OP.PAK is cut")};
  const std::string page = gallery_page(std::vector<ArchiveReport>{r}, {});
  EXPECT_FALSE(valid_utf8(r.archive));
  EXPECT_TRUE(valid_utf8(page));
  EXPECT_NE(page.find("<h2>games/caf\\xE9/OP.PAK <span"), std::string::npos);
  EXPECT_NE(page.find("<p class=\"why\">games/caf\\xE9/OP.PAK is cut</p>"), std::string::npos);
  EXPECT_TRUE(valid_utf8(gallery_page(reports(), {})));
}

TEST(Gallery, ChequerboardOnlyUnderTransparentPictures) {
  const auto all = reports();
  EXPECT_NE(gallery_page(all, {ImageFormat::png, true}).find("<body class=\"transparent\">"), std::string::npos);
  EXPECT_NE(gallery_page(all, {ImageFormat::png, false}).find("<body>\n"), std::string::npos);
  EXPECT_NE(gallery_page(all, {}).find("<body>\n"), std::string::npos);
}

TEST(Gallery, WhetherThereIsAnythingToShow) {
  auto all = reports();
  EXPECT_TRUE(gallery_has_pictures(all));
  EXPECT_FALSE(gallery_has_pictures(std::vector<ArchiveReport>{all[1]}));  // nothing chosen
  ArchiveReport listed = all[2];
  listed.pictures.erase(listed.pictures.begin());
  EXPECT_FALSE(gallery_has_pictures(std::vector<ArchiveReport>{listed}));
  EXPECT_FALSE(gallery_has_pictures({}));
}

TEST(Gallery, ThumbnailSizes) {
  struct Case {
    std::int32_t w, h, shown_w, shown_h;
  };
  const Case cases[] = {
      {320, 240, 256, 192}, {512, 480, 256, 240}, {256, 240, 256, 240}, {8, 8, 32, 32},     {100, 50, 200, 100},
      {64, 240, 64, 240},   {104, 256, 104, 256}, {300, 1, 256, 1},     {1000, 1, 256, 1},  {1, 1, 4, 4},
      {0, 0, 0, 0},         {16, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const ThumbnailSize t = thumbnail_size(c.w, c.h);
    EXPECT_EQ(t.width, c.shown_w);
    EXPECT_EQ(t.height, c.shown_h);
  }
}

// The page's file: put in place whole; kept with keep_existing; a failed
// write is the write message with the reason, and leaves nothing.
TEST(Gallery, SavedAtomically) {
  const fs::path dir = test::fresh_dir("gallery_save");
  const std::string folder_path = dir.string() + "/";
  const platform::Folder folder = platform::Folder::open(folder_path);
  EXPECT_EQ(save_gallery(folder, "<p>one</p>\n"), Outcome::written);
  EXPECT_EQ(test::read_file(dir / "index.html"), (std::vector<std::uint8_t>{'<', 'p', '>', 'o', 'n', 'e', '<', '/',
                                                                              'p', '>', '\n'}));
  EXPECT_EQ(save_gallery(folder, "two", {}, true), Outcome::kept);
  EXPECT_EQ(test::read_file(dir / "index.html").size(), 11u);
  EXPECT_EQ(save_gallery(folder, "two"), Outcome::written);
  EXPECT_EQ(test::read_file(dir / "index.html").size(), 3u);

  // A full disk: the stream fails when the page is flushed.
  const platform::TempFileMaker full = [](const platform::Folder&, const std::string&, std::string&) {
    return platform::File(std::fopen("/dev/full", "wb"));
  };
  try {
    save_gallery(folder, "three", full);
    ADD_FAILURE() << "the save went through";
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()), "file write error.[" + folder_path + "index.html]\n");
    EXPECT_EQ(e.reason(), folder_path + "index.html: No space left on device");
  }
  EXPECT_EQ(test::names_in(dir), std::vector<std::string>{"index.html"});
  EXPECT_EQ(test::read_file(dir / "index.html").size(), 3u);

  // A folder in the page's place: the create message.
  fs::remove(dir / "index.html");
  fs::create_directory(dir / "index.html");
  try {
    save_gallery(folder, "four");
    ADD_FAILURE() << "the save went through";
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()), "file create errror.[" + folder_path + "index.html]\n");
  }
  EXPECT_EQ(test::names_in(dir), std::vector<std::string>{"index.html"});
}

}  // namespace
}  // namespace pak2bmp
