/*
 * Turns the reports of the runs into one HTML page held in memory, then writes it out.
 * gallery_page drops the archives without a shown picture, totals the rest, and joins the fixed
 * head, style and script with a navigation bar and one section per archive; picture_item makes the
 * entry of each shown record. on_page is the one test of what is shown, so the early check, the
 * sections and the entries agree. Text taken from a report passes through html_escaped before it
 * enters the page.
 */
#include "output/gallery.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/text.hpp"
#include "output/escape.hpp"
#include "output/picture_file.hpp"
#include "platform/platform.hpp"

namespace pak2bmp {

namespace {

// The page asks for nothing beyond the pictures beside it: the policy lets
// images come from the page's own folder and the inline style and script
// run, and refuses every other load, so that a page opened from the file
// system never reaches the network.
constexpr std::string_view kHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src 'self' file:; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
<meta name="viewport" content="width=device-width, initial-scale=1">
)";

// This text also closes the head that kHead opens, so the title has to be added between the two.
// The [hidden] rule keeps what the script hides out of the layout, whatever display another rule
// sets.
constexpr std::string_view kStyle = R"(<style>
:root { color-scheme: light; font-family: system-ui, sans-serif; font-size: 15px; color: #1c1c1c; background: #f4f4f1; }
body { margin: 0 auto; padding: 0 1.5rem 3rem; max-width: 110rem; }
header { position: sticky; top: 0; z-index: 1; background: #f4f4f1; padding: .8rem 0; border-bottom: 1px solid #c8c8c0; }
h1 { font-size: 1.4rem; margin: 0 0 .5rem; }
h2 { font-size: 1.15rem; margin: 1.6rem 0 .6rem; overflow-wrap: anywhere; }
h2 .count { font-weight: normal; color: #4a4a44; }
label { font-weight: 600; margin-right: .4rem; }
input { font: inherit; padding: .25rem .5rem; width: 16rem; border: 1px solid #77776f; border-radius: 4px; }
#shown { margin-left: .8rem; color: #4a4a44; }
nav a { margin-right: 1rem; }
ul.sheet { list-style: none; margin: 0; padding: 0; display: grid; grid-template-columns: repeat(auto-fill, minmax(17rem, 1fr)); gap: .8rem; }
li.pic { background: #fff; border: 1px solid #d6d6ce; border-radius: 6px; padding: .5rem; min-width: 0; }
li.pic p { margin: .25rem 0 0; font-size: .85rem; overflow-wrap: anywhere; }
li.pic .name { font-weight: 600; font-family: ui-monospace, monospace; font-size: .95rem; }
li.pic .what { color: #4a4a44; }
li.refused { background: #fbf0ee; border-color: #d9aaa2; }
li.refused .why { color: #8a1f11; }
.thumb { display: inline-block; line-height: 0; border-radius: 2px; }
.thumb img { image-rendering: pixelated; max-width: 100%; height: auto; box-shadow: 0 0 0 1px #b8b8b0; }
.transparent .thumb img { background: repeating-conic-gradient(#cfcfcf 0 25%, #fff 0 50%) 0 0 / 16px 16px; }
.hole { display: flex; align-items: center; justify-content: center; width: 256px; max-width: 100%; height: 5rem; border: 2px dashed #c0675a; color: #8a1f11; font-size: .9rem; }
.empty { border-color: #8a8a80; color: #4a4a44; }
a { color: #0b57a8; }
a:focus-visible, input:focus-visible { outline: 3px solid #0b57a8; outline-offset: 2px; }
[hidden] { display: none !important; }
</style>
</head>
)";

// The filter: every picture whose file name holds the text typed, in any
// case, stays; an archive with none left is hidden as a whole.
constexpr std::string_view kScript = R"(<script>
(function () {
  var input = document.getElementById('filter');
  var shown = document.getElementById('shown');
  var pics = Array.prototype.slice.call(document.querySelectorAll('li.pic'));
  var sections = Array.prototype.slice.call(document.querySelectorAll('section.archive'));
  function apply() {
    var q = input.value.trim().toLowerCase();
    var n = 0;
    pics.forEach(function (p) {
      var hit = p.getAttribute('data-name').toLowerCase().indexOf(q) >= 0;
      p.hidden = !hit;
      if (hit) n++;
    });
    sections.forEach(function (s) { s.hidden = !s.querySelector('li.pic:not([hidden])'); });
    shown.textContent = q ? n + ' of ' + pics.length + ' shown' : '';
  }
  input.addEventListener('input', apply);
  apply();
})();
</script>
)";

// A record with another outcome gets no entry, and the totals, which count these same three, leave
// it out too.
bool on_page(const PictureRecord& p) {
  return p.outcome == Outcome::written || p.outcome == Outcome::kept || p.outcome == Outcome::refused;
}

bool has_pictures(const ArchiveReport& r) {
  for (const PictureRecord& p : r.pictures) {
    if (on_page(p)) return true;
  }
  return false;
}

// The archive's file name, without the folders before it.
std::string_view last_name(std::string_view path) {
  // Both separators are looked for on every platform. The result is a view into `path` and lasts
  // only as long as its text.
  const auto at = path.find_last_of("/\\");
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

// "composite, 7 rectangles": the layout and, when there is one, the detail.
std::string held(const PictureRecord& p) {
  std::string s = p.layout.empty() ? std::string("layout not known") : p.layout;
  if (!p.detail.empty()) s += ", " + p.detail;
  return s;
}

std::string size_text(const PictureRecord& p) {
  // The space after the two bytes also ends the hexadecimal escape, which would otherwise take in
  // a following digit.
  return std::to_string(p.width) + " \xC3\x97 " + std::to_string(p.height);  // U+00D7, the times sign
}

// Only exactly 1 takes the singular; 0 gives "0 pictures".
std::string plural(int n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// One picture: the thumbnail, linked to the file at full size; a picture
// without a row, which no browser can show, and a refused one, as a
// placeholder. The alt text says what the picture is.
std::string picture_item(const PictureRecord& p, std::string_view archive) {
  const std::string name = html_escaped(p.file_name);
  // The order matters: the link escaping comes first and leaves only unreserved characters and
  // %XX, which the HTML escaping passes unchanged. "A&B.PNG" becomes "A%26B.PNG", where the other
  // order would put the text of the character reference into the link.
  const std::string url = html_escaped(url_escaped(p.file_name));
  const std::string what = html_escaped(held(p));
  std::string s;
  if (p.outcome == Outcome::refused) {
    // The filter script finds entries by the class pic and reads data-name from each without
    // testing for it, so all three branches have to set both.
    s += "<li class=\"pic refused\" data-name=\"" + name + "\">\n";
    s += "<div class=\"hole\" role=\"img\" aria-label=\"" + name + " not written\">not written</div>\n";
  } else if (p.width <= 0 || p.height <= 0) {
    s += "<li class=\"pic\" data-name=\"" + name + "\">\n";
    s += "<a class=\"hole empty\" href=\"" + url + "\">no rows to show</a>\n";
  } else {
    // The thumbnail's box, so that the page does not move while the
    // pictures load; the browser scales each picture into it.
    const ThumbnailSize t = thumbnail_size(p.width, p.height);
    s += "<li class=\"pic\" data-name=\"" + name + "\">\n";
    s += "<a class=\"thumb\" href=\"" + url + "\"><img src=\"" + url + "\" width=\"" + std::to_string(t.width) +
         "\" height=\"" + std::to_string(t.height) + "\" data-width=\"" + std::to_string(p.width) + "\" alt=\"" + name +
         ": " + what + ", " + size_text(p) + "\"></a>\n";
  }
  s += "<p class=\"name\">" + name + "</p>\n";
  s += "<p class=\"what\">" + html_escaped(archive) + " entry " + std::to_string(p.entry) + " \xC2\xB7 " + what;
  if (p.outcome != Outcome::refused) s += " \xC2\xB7 " + size_text(p);
  s += "</p>\n";
  if (p.outcome == Outcome::kept) s += "<p class=\"what\">kept: the file that was there (--no-clobber)</p>\n";
  if (p.outcome == Outcome::refused) s += "<p class=\"why\">" + html_escaped(p.reason) + "</p>\n";
  s += "</li>\n";
  return s;
}

}  // namespace

ThumbnailSize thumbnail_size(std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return {0, 0};
  if (width > kThumbnailWidth) {
    // The height follows the width's scale, rounded by adding half the divisor: 600 x 400 gives
    // (102400 + 300) / 600 = 171. The product is taken in 64 bits because a large height times 256
    // would overflow 32.
    const std::int64_t h = (std::int64_t{height} * kThumbnailWidth + width / 2) / width;
    // A very wide, flat picture would round to no height: 2000 x 1 gives 0, which is raised to 1
    // so that it stays visible.
    return {kThumbnailWidth, static_cast<std::int32_t>(h < 1 ? 1 : h)};
  }
  // The divisions round down, so neither side passes the limit by enlarging: 96 x 40 allows 2 and
  // 6, and the factor 2 gives 192 x 80. A picture taller than 256 divides to 0, which max turns
  // into 1, so a narrow but tall one keeps its full size; only the width ever causes a reduction.
  const std::int32_t k = std::max(1, std::min({kThumbnailMaxZoom, kThumbnailWidth / width, kThumbnailWidth / height}));
  return {width * k, height * k};
}

bool gallery_has_pictures(std::span<const ArchiveReport> reports) {
  for (const ArchiveReport& r : reports) {
    if (has_pictures(r)) return true;
  }
  return false;
}

std::string gallery_page(std::span<const ArchiveReport> all, const PictureFormat& format) {
  // An archive of which no picture is shown (--only chose none) has no
  // section.
  std::vector<const ArchiveReport*> reports;
  // The pointers refer into `all`, which the caller keeps alive for the length of this call.
  for (const ArchiveReport& r : all) {
    if (has_pictures(r)) reports.push_back(&r);
  }
  int total = 0;
  int refused = 0;
  for (const ArchiveReport* r : reports) {
    // Kept files count as pictures, since they are on disk to be shown; refusals are counted
    // apart. With 3 written, 1 kept and 2 refused the heading reads "4 pictures, 2 refused".
    total += r->count(Outcome::written) + r->count(Outcome::kept);
    refused += r->count(Outcome::refused);
  }
  const std::string heading = plural(total, "picture", "pictures") +
                              (refused > 0 ? ", " + std::to_string(refused) + " refused" : std::string());

  std::string page(kHead);
  // The heading goes in without escaping because it is made only of numbers and fixed words.
  page += "<title>pak2bmp: " + heading + "</title>\n";
  page += kStyle;
  page += format.kind == ImageFormat::png && format.transparent ? "<body class=\"transparent\">\n" : "<body>\n";
  page += "<header>\n<h1>" + heading + "</h1>\n";
  page += "<p><label for=\"filter\">Filter by file name</label><input id=\"filter\" type=\"search\" "
          "autocomplete=\"off\" spellcheck=\"false\" placeholder=\"for example ADV01\">"
          "<span id=\"shown\" aria-live=\"polite\"></span></p>\n";
  page += "<nav aria-label=\"Archives\">";
  for (std::size_t i = 0; i < reports.size(); ++i) {
    // The link's number is the position in the filtered list, counted from 1. The section loop
    // below has to walk the same list in the same order, or the links would lead to the wrong
    // archive.
    page += "<a href=\"#archive-" + std::to_string(i + 1) + "\">" +
            html_escaped(last_name(reports[i]->archive)) + "</a>";
  }
  page += "</nav>\n</header>\n<main>\n";

  for (std::size_t i = 0; i < reports.size(); ++i) {
    const ArchiveReport& r = *reports[i];
    const int shown = r.count(Outcome::written) + r.count(Outcome::kept);
    const int refusals = r.count(Outcome::refused);
    page += "<section class=\"archive\" id=\"archive-" + std::to_string(i + 1) + "\" data-tag=\"" +
            html_escaped(r.tag) + "\" data-pictures=\"" + std::to_string(shown) + "\" data-refused=\"" +
            std::to_string(refusals) + "\">\n";
    page += "<h2>" + html_escaped(r.archive) + " <span class=\"count\">" + plural(shown, "picture", "pictures");
    if (refusals > 0) page += ", " + std::to_string(refusals) + " refused";
    page += "</span></h2>\n<ul class=\"sheet\">\n";
    const std::string_view archive = last_name(r.archive);
    // The report's own order is kept, so a refused picture stands between its neighbours.
    for (const PictureRecord& p : r.pictures) {
      if (on_page(p)) page += picture_item(p, archive);
    }
    page += "</ul>\n</section>\n";
  }
  page += "</main>\n";
  // The script collects the entries and sections as soon as it runs, so it has to come after them
  // in the page.
  page += kScript;
  page += "</body>\n</html>\n";
  return page;
}

Outcome save_gallery(const platform::Folder& folder, std::string_view page, const platform::TempFileMaker& make_temp,
                     bool keep_existing) {
  const std::string name(kGalleryName);
  const std::string path = folder.path() + name;
  platform::AtomicFile file(folder, name, make_temp, keep_existing);
  if (!file.is_open()) throw create_error(path, path + ": " + platform::reason(file.error()));
  const Bytes bytes(reinterpret_cast<const std::uint8_t*>(page.data()), page.size());
  // kept() is asked only once the commit has succeeded; it tells a page left as it was from one
  // newly put in place.
  if (file.write(bytes) && file.commit()) return file.kept() ? Outcome::kept : Outcome::written;
  const std::string why = platform::reason(file.error());
  // A name that is in the way is reported with the create message, like a file that could not be
  // opened; any other failure of the write or the commit gives the write message.
  if (file.name_in_the_way()) throw create_error(path, path + ": " + why);
  throw FatalError("file write error.[" + path + "]\n", path + ": " + why);
}

}  // namespace pak2bmp
