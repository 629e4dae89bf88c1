/*
 * Turns the values a repack hands back into English fragments that a caller puts after a file's
 * name. The overload for a whole report picks the path by its outcome: counts are joined into an
 * "applied" or "unchanged" text, a refusal goes to the refusal overload, which passes an
 * unreadable file on to the read-error overload, and the rest goes to the pass-over overload. The
 * helpers' clauses bring their own leading comma or space, so callers append them without adding
 * one. No state is kept between calls. Each switch has no default but a text after it, so a value
 * outside its cases still gives a sentence.
 */
#include "pack/wording.hpp"

#include <cerrno>
#include <vector>

#include "base/text.hpp"

namespace pak2bmp::pack {

namespace {

// With just these two overloads, an argument such as a uint32_t converts equally well to either
// and does not compile; callers therefore cast to one of the two types where needed.
std::string num(std::uint64_t v) { return std::to_string(v); }
std::string num(std::int32_t v) { return std::to_string(v); }

std::string at(std::int32_t x, std::int32_t y) { return "(" + num(x) + "," + num(y) + ")"; }

// "1 changed pixel lies", "3 changed pixels lie".
std::string counted(std::uint64_t n, const char* one, const char* many) { return num(n) + (n == 1 ? one : many); }

// A negative x means that the refusal has no pixel to show, and the result is then empty, so
// callers can append it unconditionally. The test is >= 0 because column 0 is a real position: x
// 0, y 7 gives ", for example (0,7)".
std::string for_example(const EditRefusal& r) { return r.x >= 0 ? ", for example " + at(r.x, r.y) : ""; }

// Gives a relative clause that starts with its comma, to follow a picture's name directly. The
// plain case of shared bytes leaves the switch and uses the last return, as would a value that
// matches no case.
std::string sharing(Sharing s) {
  switch (s) {
    case Sharing::palette: return ", which takes its palette from the same bytes";
    case Sharing::behind_sheet: return ", which reads these sheet bytes behind the end of its own sheet";
    case Sharing::bytes: break;
  }
  return ", which shows some of the same bytes";
}

// What a name of EDITS holds, when that is not a regular file.
std::string what_it_is(const platform::FileStatus& s) {
  switch (s.type) {
    case platform::FileType::folder: return "it is a folder, not a file";
    case platform::FileType::fifo: return "it is a FIFO, not a file";
    case platform::FileType::socket: return "it is a socket, not a file";
    case platform::FileType::device: return "it is a device, not a file";
    case platform::FileType::other: return "it is not a file";
    case platform::FileType::regular: return "it is a file";
    // An unknown type falls through to the error number below, which is the only thing left to
    // explain it.
    case platform::FileType::unknown: break;
  }
  // This must come before the general text: the name itself exists as a link and ENOENT is about
  // its target, so the plain system reason would suggest that the name is missing.
  if (s.link && s.error == ENOENT) return "it is a link to nothing";
  return "it cannot be looked at: " + platform::reason(s.error);
}

std::string rounded(std::uint64_t n) {
  return counted(n, " colour", " colours") + " rounded to the 5 bits per channel the archive stores";
}

// "applied (5 pixels changed, 2 of them to the nearest colour; 1 colour word
// changed; ...)", each count standing alone; "unchanged" for an edit that
// gives the game's picture back.
std::string applied(const EditCounts& c) {
  // The parts are collected first and joined at the end, so that a zero count leaves no stray
  // separator. The order of the pushes is the order in the sentence.
  std::vector<std::string> parts;
  if (c.pixels > 0) {
    std::string p = counted(c.pixels, " pixel changed", " pixels changed");
    if (c.moved > 0) {
      // The moved pixels are counted among the changed ones. With a single changed pixel "1 of
      // them" would read badly, so the result is "1 pixel changed, to the nearest colour".
      p += c.pixels == 1 ? ", to the nearest colour" : ", " + num(c.moved) + " of them to the nearest colour";
    }
    parts.push_back(p);
  }
  if (c.words > 0) parts.push_back(counted(c.words, " colour word changed", " colour words changed"));
  // Rebuilt entries and copied blocks are not mentioned on this path; only rounding is. Returning
  // here also guarantees that at least one part exists below, which parts[0] relies on.
  if (c.pixels == 0 && c.words == 0) {
    return "unchanged" + (c.rounded > 0 ? " (" + rounded(c.rounded) + ")" : std::string());
  }
  // The test for more than zero comes before the cast, so a negative count could not turn into a
  // huge unsigned one.
  if (c.rebuilt > 0) parts.push_back(counted(static_cast<std::uint64_t>(c.rebuilt), " entry rebuilt", " entries rebuilt"));
  if (c.copies > 0) parts.push_back("own copy of " + counted(static_cast<std::uint64_t>(c.copies), " block", " blocks"));
  if (c.rounded > 0) parts.push_back(rounded(c.rounded));
  std::string what = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) what += "; " + parts[i];
  return "applied (" + what + ")";
}

}  // namespace

std::string describe(const ReadError& e) {
  switch (e.fault) {
    case ReadFault::none: return "no fault";
    case ReadFault::unknown_format: return "it is neither a BMP nor a PNG file";
    case ReadFault::truncated: return "the file is cut short";
    case ReadFault::bad_header: return "its header is damaged (" + e.detail + " " + num(e.value) + ")";
    case ReadFault::unsupported: return "it is of a kind this program does not read (" + e.detail + " " + num(e.value) + ")";
    case ReadFault::too_large: return "it has " + num(e.value) + " pixels, more than any picture of the game";
    case ReadFault::size_refused: return "it is " + num(e.width) + "x" + num(e.height) + ", a size the picture cannot take";
    case ReadFault::bad_palette: return "its palette has " + num(e.value) + " entries, more than its pixels can use";
    case ReadFault::index_beyond_palette:
      return "pixel " + at(e.x, e.y) + " uses palette index " + num(e.value) + ", beyond the file's palette";
    // The detail is optional here, unlike in the header and unsupported cases, so the brackets
    // appear only when there is something to put in them.
    case ReadFault::corrupt: return "its image data is damaged" + (e.detail.empty() ? "" : " (" + e.detail + ")");
    case ReadFault::no_png_support: return "this build cannot read PNG files (it was built without libpng)";
    case ReadFault::out_of_memory: return "there is not enough memory to read it";
  }
  return "it cannot be read";
}

std::string describe(const EditRefusal& r) {
  switch (r.kind) {
    case RefusalKind::none: return "no fault";
    // The reader's own fault is worded by the other overload; the next case is a failure of the
    // system, worded from its error number.
    case RefusalKind::unreadable: return describe(r.read);
    case RefusalKind::read_failed: return "it cannot be read: " + platform::reason(r.failure);
    case RefusalKind::file_too_large:
      return "the file has " + num(r.limit) + " bytes, more than any edited picture needs";
    case RefusalKind::size_differs:
      return "it is " + num(r.edit_width) + "x" + num(r.edit_height) + ", but the picture is " + num(r.width) + "x" +
             num(r.height);
    case RefusalKind::size_not_allowed:
      return "it is " + num(r.edit_width) + "x" + num(r.edit_height) +
             ", but a composite picture's sides are multiples of 8 from 8 to 512";
    case RefusalKind::original_refused: return "the game's own picture could not be made (its entry is damaged)";
    case RefusalKind::given_twice: return r.other + " names the same picture";
    case RefusalKind::colours_missing:
      // Zero takes the plural: 2 missing colours and no free entry give "2 colours are not in the
      // picture's palette, which had 0 free entries to take them". The colour is padded to six hex
      // digits, so 0xFF prints as #0000FF. The position is printed without a check, so this kind
      // must carry a real x and y.
      return counted(r.count, " colour is", " colours are") + " not in the picture's palette, which had " +
             counted(r.free_entries, " free entry", " free entries") + " to take them, " +
             format_text("for example #%06X at ", static_cast<unsigned>(r.colour)) + at(r.x, r.y) +
             " (--nearest maps each to the nearest colour)";
    case RefusalKind::outside_rectangles:
      return counted(r.count, " changed pixel lies", " changed pixels lie") + " outside every sprite rectangle" +
             for_example(r);
    case RefusalKind::nothing_holds:
      return counted(r.count, " changed pixel shows", " changed pixels show") + " sheet bytes that no block holds" +
             for_example(r);
    case RefusalKind::pixel_conflict:
      return counted(r.count, " pixel of the picture needs", " pixels of the picture need") +
             " other values from sheet bytes that other pixels show" + for_example(r);
    case RefusalKind::palette_conflict:
      return "colour word " + num(std::uint64_t{r.word}) + " lies in bytes that the picture also shows as pixels";
    // The sharing clause begins with a comma and so attaches to the other picture's name.
    case RefusalKind::disturbs: return "it would change " + r.other + sharing(r.sharing);
    case RefusalKind::entry_too_large:
      return "entry " + num(r.entry) + " would grow to " + num(r.length) + " bytes, more than the " + num(r.limit) +
             " bytes an entry may have";
    case RefusalKind::entry_shared:
      return "the bytes of entry " + num(r.entry) + " are shared with entry " + num(r.other_entry);
    case RefusalKind::entry_damaged:
      return "entry " + num(r.entry) + " did not load whole (" + num(r.loaded) + " of " + num(r.length) + " bytes)";
    case RefusalKind::entry_may_not_grow:
      return "entry " + num(r.entry) +
             " would grow, but it holds a picture that could not be made, which more bytes could change";
    case RefusalKind::index_short: return "INDEX.PAK is too short to hold the archive's whole table";
    case RefusalKind::cannot_place:
      return "a block of entry " + num(r.entry) + " that cannot move overlaps bytes other pictures read";
    case RefusalKind::verification: return "converting the repacked archive did not give " + r.other + " as expected";
    // The length and limit fields are reused with another meaning: sheet bytes here, the size of
    // an entry in the case of one grown too large.
    case RefusalKind::sheet_full:
      return "rebuilt, its " + counted(r.count, " pixel that is not 0 needs ", " pixels that are not 0 need ") +
             num(r.length) + " sheet bytes, more than the " + num(r.limit) + " its sprite records can reach";
    case RefusalKind::out_of_reach:
      // Both the number and the name of another picture are needed for this wording. If either is
      // absent, the pixels are reported as the edited picture's own.
      if (r.other_picture >= 0 && !r.other.empty()) {
        return "it would change " + r.other + ", which takes its palette from the same bytes and, rebuilt with a palette of " +
               "its own, would have " + counted(r.count, " pixel", " pixels") +
               " where no sprite record reaches (columns and rows 510 and 511)" + for_example(r);
      }
      return counted(r.count, " pixel lies", " pixels lie") +
             " where no sprite record reaches (columns and rows 510 and 511)" + for_example(r);
  }
  return "it cannot be applied";
}

std::string describe(const PassOver& p) {
  // The status is read only for the other kinds, so it need not be filled in for a name that is no
  // picture.
  if (p.kind == PassKind::not_a_picture) return "not a picture of this game; ignored";
  return "passed over: " + what_it_is(p.status);
}

std::string describe(const EditReport& report) {
  // The outcome decides which member of the report is read: counts, refusal or passed_over. The
  // other two are ignored and may hold defaults.
  switch (report.outcome) {
    case EditOutcome::applied: return applied(report.counts);
    case EditOutcome::refused: return "refused: " + describe(report.refusal);
    case EditOutcome::passed_over: break;
  }
  return describe(report.passed_over);
}

}  // namespace pak2bmp::pack
