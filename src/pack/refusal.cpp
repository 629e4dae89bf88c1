/*
 * Turns the reader's errors and an edit's refusals into English phrases for the person who
 * supplied the picture. Both overloads switch on the fault and build the phrase from the fields
 * that go with it, so a field means something only together with its fault. A refusal caused by an
 * unreadable file is passed on to the overload for read errors. The phrases are clauses with no
 * closing full stop, which leaves the rest of the sentence to the caller.
 */
#include "pack/refusal.hpp"

#include "base/text.hpp"
#include "convert/workspace.hpp"

namespace pak2bmp::pack {

namespace {

std::string num(std::uint64_t v) { return std::to_string(v); }

std::string at(std::int32_t x, std::int32_t y) {
  return "(" + std::to_string(x) + "," + std::to_string(y) + ")";
}

// "1 changed pixel lies", "3 changed pixels lie".
std::string pixels(std::uint64_t n, const char* one, const char* many) {
  // Both wordings bring their own leading space and verb, since the number is joined to them
  // directly. Zero takes the plural: "0 changed pixels lie".
  return num(n) + (n == 1 ? one : many);
}

// A negative x means that no pixel is named, and nothing is added; y is not looked at. With x = 4
// and y = 7 the clause gains ", for example (4,7)".
std::string for_example(const EditRefusal& r) { return r.x >= 0 ? ", for example " + at(r.x, r.y) : ""; }

}  // namespace

std::string describe(const ReadError& e) {
  // There is no default case, so a compiler that checks switches over enums can report a fault
  // added without a wording.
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
    // The brackets come with the detail, so an empty one leaves no "()" behind.
    case ReadFault::corrupt: return "its image data is damaged" + (e.detail.empty() ? "" : " (" + e.detail + ")");
    case ReadFault::no_png_support: return "this build cannot read PNG files (it was built without libpng)";
    case ReadFault::out_of_memory: return "there is not enough memory to read it";
  }
  // Reached only by a value that matches no case above, as each of them returns.
  return "it cannot be read";
}

std::string describe(const EditRefusal& r) {
  switch (r.fault) {
    case EditFault::none: return "no fault";
    // The reader's error supplies the whole phrase, so `read` has to be filled for this fault.
    case EditFault::unreadable: return describe(r.read);
    case EditFault::file_too_large: return "the file has " + num(r.count) + " bytes, more than any edited picture needs";
    case EditFault::size_differs:
      // The edit's size is in a and b, the picture's in c and d, width first in both pairs.
      return "it is " + num(r.a) + "x" + num(r.b) + ", but the picture is " + num(r.c) + "x" + num(r.d);
    case EditFault::original_refused: return "the game's own picture could not be made (its entry is damaged)";
    case EditFault::given_twice: return r.other + " names the same picture";
    case EditFault::colours_missing:
      // The colour is padded to six hex digits, so 0x80 reads #000080. The cast makes the argument
      // match %llX where the 64-bit type is unsigned long. The position is printed without the
      // test for_example makes, so x and y must be set here.
      return num(r.count) + (r.count == 1 ? " colour is" : " colours are") + " not in the picture's palette, " +
             format_text("for example #%06llX at ", static_cast<unsigned long long>(r.a)) + at(r.x, r.y) +
             " (--nearest maps each to the nearest colour)";
    case EditFault::outside_rectangles:
      return pixels(r.count, " changed pixel lies", " changed pixels lie") + " outside every sprite rectangle" +
             for_example(r);
    case EditFault::nothing_holds:
      return pixels(r.count, " changed pixel shows", " changed pixels show") +
             " sheet bytes that no block holds" + for_example(r);
    case EditFault::pixel_conflict:
      return pixels(r.count, " pixel of the picture needs", " pixels of the picture need") +
             " other values from sheet bytes that other pixels show" + for_example(r);
    case EditFault::palette_conflict:
      return "colour word " + num(r.a) + " lies in bytes that the picture also shows as pixels";
    case EditFault::disturbs:
      // Here a is a selector, not a quantity: 1 and 2 choose their wordings, and any other value,
      // 0 included, gives the general one.
      return "it would change " + r.other +
             (r.a == 1   ? ", which takes its palette from the same bytes"
              : r.a == 2 ? ", which reads these sheet bytes behind the end of its own sheet"
                         : ", which shows some of the same bytes");
    case EditFault::entry_too_large:
      // The size the entry would reach is in count and its limit in b.
      return "entry " + num(r.a) + " would grow to " + num(r.count) + " bytes, more than the " + num(r.b) +
             " bytes an entry may have";
    case EditFault::entry_shared: return "the bytes of entry " + num(r.a) + " are shared with entry " + num(r.b);
    case EditFault::entry_damaged:
      // Here b is the part that was loaded and count the full length: b = 100 and count = 300 read
      // "(100 of 300 bytes)".
      return "entry " + num(r.a) + " did not load whole (" + num(r.b) + " of " + num(r.count) + " bytes)";
    case EditFault::entry_may_not_grow:
      return "entry " + num(r.a) + " would grow, but it holds a picture that could not be made, which more bytes "
             "could change";
    case EditFault::index_short: return "INDEX.PAK is too short to hold the archive's whole table";
    case EditFault::cannot_place:
      return "a block of entry " + num(r.a) + " that cannot move overlaps bytes other pictures read";
    case EditFault::verification:
      return "converting the repacked archive did not give " + r.other + " as expected";
  }
  return "it cannot be applied";
}

}  // namespace pak2bmp::pack
