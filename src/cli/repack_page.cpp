/*
 * Builds one self-contained HTML page that shows, for each edit, the game's picture, the edit as
 * read and the picture converted from the new set. repack_page counts the outcomes, writes the
 * header and calls section for each edit. Pictures become Picture values with a palette of colour
 * words, which data_url encodes and base64 turns into text; an edit with too many colours goes
 * through rgb_bmp_url instead. marks_over draws the pixels that could not be placed on top of the
 * edit. Names and messages are escaped where they enter the markup.
 */
#include "cli/repack_page.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "base/byte_sink.hpp"
#include "imaging/bmp.hpp"
#include "imaging/png.hpp"
#include "output/escape.hpp"
#include "output/gallery.hpp"

namespace pak2bmp {

namespace {

// The page loads nothing: its pictures are data: URLs and its style is
// inline, and the policy refuses everything else.
constexpr std::string_view kHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; style-src 'unsafe-inline'">
<meta name="viewport" content="width=device-width, initial-scale=1">
)";

// This closes the head element that kHead leaves open, so the title has to be written between the
// two. The selectors .refused and .unchanged match the words outcome_class returns; change them
// together.
constexpr std::string_view kStyle = R"(<style>
:root { color-scheme: light; font-family: system-ui, sans-serif; font-size: 15px; color: #1c1c1c; background: #f4f4f1; }
body { margin: 0 auto; padding: 0 1.5rem 3rem; max-width: 110rem; }
header { padding: .8rem 0; border-bottom: 1px solid #c8c8c0; }
h1 { font-size: 1.4rem; margin: 0 0 .4rem; overflow-wrap: anywhere; }
.summary { margin: 0; color: #4a4a44; }
nav { margin-top: .5rem; }
nav a { margin-right: 1rem; }
section.edit { background: #fff; border: 1px solid #d6d6ce; border-radius: 6px; padding: .6rem .8rem; margin: 1rem 0; }
section.refused { background: #fbf0ee; border-color: #d9aaa2; }
section.unchanged { background: #f7f7f4; }
h2 { font-size: 1.05rem; margin: 0; font-family: ui-monospace, monospace; overflow-wrap: anywhere; }
p { margin: .25rem 0; overflow-wrap: anywhere; }
.line { font-weight: 600; }
.refused .line { color: #8a1f11; }
.where { color: #4a4a44; font-size: .9rem; }
.row { display: flex; flex-wrap: wrap; gap: 1rem; margin-top: .5rem; }
figure { margin: 0; max-width: 100%; }
figcaption { font-size: .85rem; color: #4a4a44; margin-top: .2rem; max-width: 256px; }
.pic { position: relative; display: inline-block; line-height: 0; }
.pic img { image-rendering: pixelated; max-width: 100%; height: auto; box-shadow: 0 0 0 1px #b8b8b0; }
.transparent .pic img { background: repeating-conic-gradient(#cfcfcf 0 25%, #fff 0 50%) 0 0 / 16px 16px; }
.pic svg { position: absolute; left: 0; top: 0; width: 100%; height: 100%; }
.marks { fill: #ff00d4; stroke: #ff00d4; stroke-width: 1.5px; }
.none { display: flex; align-items: center; justify-content: center; width: 256px; max-width: 100%; height: 5rem; border: 2px dashed #a8a8a0; color: #4a4a44; font-size: .9rem; line-height: 1.3; text-align: center; }
a { color: #0b57a8; }
a:focus-visible { outline: 3px solid #0b57a8; outline-offset: 2px; }
</style>
</head>
)";

// Gathers an encoder's output in memory. It has no failure of its own to report, so a false from
// write_bmp or write_png comes from the encoder.
struct MemorySink final : ByteSink {
  std::vector<std::uint8_t> bytes;
  bool write(Bytes b) override {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return true;
  }
};

// A picture of colour words, as a data: URL in the page's format.
std::string data_url(const Picture& p, const PictureFormat& format) {
  MemorySink sink;
  // PNG is tried only when asked for and available. If it fails, the picture falls through to BMP,
  // so the page may mix both formats.
  if (format.kind == ImageFormat::png && png_available() && write_png(sink, p, format.transparent)) {
    return "data:image/png;base64," + base64(sink.bytes);
  }
  // A PNG writer that failed part way may have left bytes behind, which would corrupt the BMP that
  // follows.
  sink.bytes.clear();
  // The empty string is the sign of failure: image() shows its placeholder for it.
  if (!write_bmp(sink, p)) return {};
  return "data:image/bmp;base64," + base64(sink.bytes);
}

std::vector<std::uint8_t> palette_bytes(const pack::ColourWords& words) {
  std::vector<std::uint8_t> b(kPaletteBytes);
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Each word is stored low byte first, whatever the byte order of the machine. The writes rely
    // on kPaletteBytes being at least twice the number of words.
    b[2 * i] = static_cast<std::uint8_t>(words[i]);
    b[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
  }
  return b;
}

// The colour word an 8-bit colour is stored as: (v + 4) / 8, at most 31.
std::uint16_t word_of(Rgba c) {
  // Adding 4 rounds to the nearest step of 8: 3 gives 0, 4 gives 1 and 100 gives 13. For 255 the
  // division gives 32, which does not fit in five bits, hence the limit of 31. Red takes the low
  // five bits, green the next five and blue the five above.
  const auto five = [](std::uint8_t v) { return std::min<unsigned>((v + 4u) / 8u, 31u); };
  return static_cast<std::uint16_t>(five(c.r) | five(c.g) << 5 | five(c.b) << 10);
}

// An RGB picture as a 24-bit BMP, for an edit of more colours than a
// palette holds: rows bottom-up, each padded to 4 bytes.
std::string rgb_bmp_url(const DecodedImage& im) {
  const std::uint64_t w = static_cast<std::uint64_t>(im.width), h = static_cast<std::uint64_t>(im.height);
  // Three bytes a pixel, rounded up to a multiple of 4: a width of 5 needs 15 bytes and gets 16.
  const std::uint64_t stride = (3 * w + 3) / 4 * 4;
  // The vector starts zeroed, so the padding and the header fields not set below, such as the
  // compression (0 for none), are already right. The 54 bytes are a 14-byte file header and a
  // 40-byte info header.
  std::vector<std::uint8_t> b(54 + stride * h);
  b[0] = 'B';
  b[1] = 'M';
  set_le32(b, 2, static_cast<std::uint32_t>(b.size()));
  set_le32(b, 10, 54);
  set_le32(b, 14, 40);
  set_le32(b, 18, static_cast<std::uint32_t>(w));
  // A positive height tells readers that the rows are stored bottom-up, which the row address in
  // the loop below must match.
  set_le32(b, 22, static_cast<std::uint32_t>(h));
  set_le16(b, 26, 1);
  set_le16(b, 28, 24);
  for (std::uint64_t y = 0; y < h; ++y) {
    std::uint8_t* row = b.data() + 54 + stride * (h - 1 - y);
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::uint8_t* px = im.pixels.data() + 4 * (y * w + x);
      // The source has four bytes a pixel in the order red, green, blue, alpha; BMP wants blue
      // first. Alpha is dropped, so transparent pixels show whatever colour they carry.
      row[3 * x] = px[2];
      row[3 * x + 1] = px[1];
      row[3 * x + 2] = px[0];
    }
  }
  return "data:image/bmp;base64," + base64(b);
}

// The edit as read, at the colours the archive stores: a paletted file with
// its own palette, a true-colour one with a palette of its colours (index 0
// for its transparent pixels, where it has any), or, where it has more
// colours than a palette holds, as a 24-bit BMP whatever the format.
std::string edit_url(const DecodedImage& im, const PictureFormat& format) {
  pack::ColourWords words{};
  if (im.kind == ImageKind::indexed) {
    // The bound on both sizes keeps a long palette from overrunning words; entries a short palette
    // lacks stay 0, which is black.
    for (std::size_t i = 0; i < im.palette.size() && i < words.size(); ++i) words[i] = word_of(im.palette[i]);
    const std::vector<std::uint8_t> palette = palette_bytes(words);
    return data_url(Picture{im.width, im.height, im.pixels, palette}, format);
  }
  const std::size_t n = im.pixels.size() / 4;
  bool transparent = false;
  // Only an alpha of exactly 0 counts as transparent; partly transparent pixels are treated as
  // opaque.
  for (std::size_t i = 0; i < n && !transparent; ++i) transparent = im.pixels[4 * i + 3] == 0;
  const std::size_t first = transparent ? 1 : 0;
  std::vector<std::uint8_t> pixels(n);
  // Keyed by colour word and not by the 8-bit colour, so shades that are stored alike share an
  // entry: red 100 and red 103 both become 13. An edit can thus have far more than 256 colours in
  // its file and still fit.
  std::map<std::uint16_t, std::uint8_t> index_of;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* px = im.pixels.data() + 4 * i;
    // The pixels were zeroed when the vector was made, so skipping one leaves it at index 0, which
    // first keeps free for it.
    if (px[3] == 0) continue;  // index 0
    const std::uint16_t w = word_of({px[0], px[1], px[2], 255});
    auto it = index_of.find(w);
    if (it == index_of.end()) {
      // Tested before a new entry is added, so the index stays within 255 and the cast below loses
      // nothing. With transparent pixels 255 colours fit, without them 256; one more gives up the
      // palette and redraws the whole picture in 24 bits.
      if (first + index_of.size() == 256) return rgb_bmp_url(im);
      it = index_of.emplace(w, static_cast<std::uint8_t>(first + index_of.size())).first;
      words[it->second] = w;
    }
    pixels[i] = it->second;
  }
  const std::vector<std::uint8_t> palette = palette_bytes(words);
  return data_url(Picture{im.width, im.height, pixels, palette}, format);
}

std::string num(std::uint64_t v) { return std::to_string(v); }

// An <img> of a picture at its thumbnail size, or the placeholder saying
// why there is none.
std::string image(const std::string& url, std::int32_t width, std::int32_t height, const std::string& alt,
                  const std::string& marks = {}) {
  // An empty URL means that encoding failed. The size is tested before thumbnail_size is asked to
  // scale it.
  if (url.empty() || width <= 0 || height <= 0) return "<div class=\"none\">no pixels</div>";
  const ThumbnailSize t = thumbnail_size(width, height);
  // The URL and the marks go in as they are, because both are built in this code as finished
  // markup; only alt carries a name from outside and needs escaping.
  return "<div class=\"pic\"><img src=\"" + url + "\" width=\"" + num(static_cast<std::uint64_t>(t.width)) +
         "\" height=\"" + num(static_cast<std::uint64_t>(t.height)) + "\" alt=\"" + html_escaped(alt) + "\">" + marks +
         "</div>";
}

std::string picture_url(const pack::PictureValues& p, const PictureFormat& format) {
  const std::vector<std::uint8_t> palette = palette_bytes(p.words);
  return data_url(Picture{p.width, p.height, p.pixels, palette}, format);
}

// The marked pixels as runs along their rows, drawn over the picture: one
// path of unit rectangles in the picture's own coordinates, stretched with
// it, its outline wide enough to show a single pixel at any size.
std::string marks_over(std::span<const std::uint32_t> failed, std::int32_t width, std::int32_t height,
                       std::size_t& marked, std::size_t& runs_left_out) {
  // Set before the early returns, so that the caller can read both counts even when there is
  // nothing to draw.
  marked = runs_left_out = 0;
  if (failed.empty() || width <= 0 || height <= 0) return {};
  std::vector<std::uint32_t> sorted(failed.begin(), failed.end());
  std::sort(sorted.begin(), sorted.end());
  // Duplicates would inflate the count shown in the caption and break up runs, since a repeated
  // position is not one more than the position before it.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // Pixels past the picture are no pixels of it.
  const std::uint64_t size = std::uint64_t(std::uint32_t(width)) * std::uint64_t(std::uint32_t(height));
  // The list is sorted, so everything from the first position at or past the size can be cut off
  // at once. The size is computed in 64 bits because width times height may not fit in 32.
  sorted.erase(std::lower_bound(sorted.begin(), sorted.end(), size), sorted.end());
  marked = sorted.size();
  if (sorted.empty()) return {};
  const auto w = static_cast<std::uint32_t>(width);
  std::string d;
  std::size_t runs = 0;
  for (std::size_t i = 0; i < sorted.size();) {
    // A run grows while positions are consecutive and stops at a row's end. With a width of 10,
    // the positions 8, 9 and 10 give two runs: "M8 0h2v1h-2z" for the first two and "M0 1h1v1h-1z"
    // for the third, which starts the next row.
    std::size_t j = i + 1;
    while (j < sorted.size() && sorted[j] == sorted[j - 1] + 1 && sorted[j] % w != 0) ++j;
    // The cap bounds the length of the path in a page with many failures. Runs past it are still
    // walked, so that the number left out is exact, and their pixels remain in marked.
    if (runs < kMostMarkedRuns) {
      d += "M" + num(sorted[i] % w) + " " + num(sorted[i] / w) + "h" + num(j - i) + "v1h-" + num(j - i) + "z";
    } else {
      ++runs_left_out;
    }
    ++runs;
    i = j;
  }
  return "<svg class=\"marks\" viewBox=\"0 0 " + num(w) + " " + num(static_cast<std::uint32_t>(height)) +
         "\" preserveAspectRatio=\"none\" aria-hidden=\"true\"><path vector-effect=\"non-scaling-stroke\" d=\"" + d +
         "\"/></svg>";
}

// The word serves both as a CSS class and as the value of data-outcome.
const char* outcome_class(RepackPageOutcome o) {
  switch (o) {
    case RepackPageOutcome::applied: return "applied";
    case RepackPageOutcome::unchanged: return "unchanged";
    case RepackPageOutcome::refused: break;
  }
  return "refused";
}

std::string section(const RepackPageEdit& e, const PictureFormat& format) {
  const char* outcome = outcome_class(e.outcome);
  const bool game_made = e.game != nullptr && e.game->made;
  std::size_t marked = 0, left_out = 0;
  // Worked out before any markup is written because the count goes into the section's opening tag.
  // Positions are taken in the edit's own size, not the size of the game's picture.
  const std::string marks =
      e.edit != nullptr ? marks_over(e.failed, e.edit->width, e.edit->height, marked, left_out) : std::string();

  // The id is escaped the same way as the links in the page's nav; if the two differed, a link to
  // a refused edit would lead nowhere.
  std::string s = "<section class=\"edit " + std::string(outcome) + "\" id=\"" + url_escaped(e.name) +
                  "\" data-name=\"" + html_escaped(e.name) + "\" data-outcome=\"" + outcome + "\" data-marked=\"" +
                  num(marked) + "\">\n";
  s += "<h2>" + html_escaped(e.name) + "</h2>\n";
  s += "<p class=\"line\">" + html_escaped(e.line) + "</p>\n";
  if (!e.where.empty()) s += "<p class=\"where\">" + html_escaped(e.where) + "</p>\n";
  s += "<div class=\"row\">\n";

  s += "<figure class=\"game\">";
  s += game_made ? image(picture_url(*e.game, format), e.game->width, e.game->height, e.name + ": the game's picture")
                 : "<div class=\"none\">the game's own picture could not be made</div>";
  s += "<figcaption>the game's picture</figcaption></figure>\n";

  s += "<figure class=\"read\">";
  std::string caption = "the edit as read";
  if (e.edit != nullptr) {
    s += image(edit_url(*e.edit, format), e.edit->width, e.edit->height, e.name + ": the edit as read", marks);
    // Decided by the marks and not by e.failed: failed positions that all lie outside the picture
    // leave nothing marked, and the caption then says nothing of them.
    if (!marks.empty()) {
      caption += ", with the " + num(marked) + (marked == 1 ? " pixel" : " pixels") + " that could not be placed marked";
      if (left_out > 0) caption += " (" + num(left_out) + " runs of them not drawn)";
    }
  } else {
    s += "<div class=\"none\">not read</div>";
  }
  s += "<figcaption>" + html_escaped(caption) + "</figcaption></figure>\n";

  s += "<figure class=\"out\">";
  if (e.out != nullptr && e.out->made) {
    s += image(picture_url(*e.out, format), e.out->width, e.out->height, e.name + ": converted from the new set");
  } else {
    s += "<div class=\"none\">no picture in the new set</div>";
  }
  // For a refused edit the third picture is still shown, but the caption makes clear that it is
  // the game's own and not the edit.
  const char* out_caption = e.outcome == RepackPageOutcome::refused ? "the new set: the game's picture, as it was"
                                                                     : "converted from the new set";
  s += "<figcaption>" + std::string(out_caption) + "</figcaption></figure>\n";
  s += "</div>\n</section>\n";
  return s;
}

}  // namespace

std::string base64(Bytes bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four digits for each group of three bytes, a partial group counted as whole: this is the exact
  // final length, so the string need not grow.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    // Takes six bits at a time from the top of the 24. The bytes 77, 97, 110 give the digits 19,
    // 22, 5, 46, which is "TWFu".
    for (int k = 18; k >= 0; k -= 6) out += kDigits[v >> k & 63];
  }
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    // One or two bytes are left over, and the missing ones count as zero bits. A lone 77 gives
    // "TQ==", while 77 and 97 give "TWE=".
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | (two ? std::uint32_t{bytes[i + 1]} << 8 : 0);
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += two ? kDigits[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string repack_page(std::span<const RepackPageEdit> edits, std::string_view title, std::string_view summary,
                        const PictureFormat& format) {
  std::size_t counts[3] = {0, 0, 0};
  // The outcome's numeric value is the index, and the body tag below reads 0 as applied, 1 as
  // unchanged and 2 as refused. Reordering the enum would swap the counts, and a fourth outcome
  // would write past the array.
  for (const RepackPageEdit& e : edits) ++counts[static_cast<int>(e.outcome)];
  std::string page(kHead);
  page += "<title>" + html_escaped("pak2bmp: the repack into " + std::string(title)) + "</title>\n";
  page += kStyle;
  page += "<body";
  // This class puts a chequered background behind the pictures, so that see-through pixels can be
  // told from white ones.
  if (format.kind == ImageFormat::png && format.transparent) page += " class=\"transparent\"";
  page += " data-applied=\"" + num(counts[0]) + "\" data-unchanged=\"" + num(counts[1]) + "\" data-refused=\"" +
          num(counts[2]) + "\">\n<header>\n<h1>" + html_escaped("The repack into " + std::string(title)) + "</h1>\n";
  page += "<p class=\"summary\">" + html_escaped(summary) + "</p>\n";
  // The links to refused edits are left out when there are none, so that no empty navigation block
  // remains.
  if (counts[2] > 0) {
    page += "<nav aria-label=\"refused edits\">refused:";
    for (const RepackPageEdit& e : edits) {
      if (e.outcome == RepackPageOutcome::refused) {
        page += " <a href=\"#" + url_escaped(e.name) + "\">" + html_escaped(e.name) + "</a>";
      }
    }
    page += "</nav>\n";
  }
  page += "</header>\n<main>\n";
  for (const RepackPageEdit& e : edits) page += section(e, format);
  if (edits.empty()) page += "<p>No edit was handed to the repack.</p>\n";
  page += "</main>\n</body>\n</html>\n";
  return page;
}

}  // namespace pak2bmp
