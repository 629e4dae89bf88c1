#pragma once
// The edits of every picture in the forms image editors save them, with
// what the repack must do with each: the lines of expected/edits.txt.
//
//   NAME FORM X Y W H INDEX RRGGBB applied PIXELS WORDS
//
// FORM is one of
//   palette       the rectangle X Y W H filled with the colour of palette
//                 entry INDEX (RRGGBB), saved as a paletted file whose palette
//                 holds each colour the picture then shows once, in another
//                 order than the picture's (as ImageMagick saves one);
//   rgb           the same rectangle, saved in true colour;
//   outside       a composite's rectangle that lies, in part or whole,
//                 where no sprite rectangle reaches, filled with entry
//                 INDEX, saved with the picture's own palette;
//   recolour      palette entry INDEX given the new colour RRGGBB in the
//                 picture's own palette (a colour-map change);
//   recolour-rgb  every pixel of entry INDEX given the colour RRGGBB, saved
//                 in true colour (X Y W H are 0 for both recolours).
// PIXELS and WORDS are the pixels and colour words the repack changes: the
// pixels of the rectangle that showed another colour, and for a recolour
// the one colour word.
//
// The colour drawn and the entry recoloured each hold a colour no other
// entry of the palette holds, so that which entry a pixel of that colour
// takes is never in doubt. The rectangles of the first two forms lie where
// each pixel's byte is shown by that pixel alone (for a composite without
// such a place, where the rebuild of its entry must put them); a picture
// without one has no such lines, nor an entry recoloured whose bytes other
// pictures read (a carried palette, a block two slots name), or show as
// pixels.

#include <string>

#include "samples.hpp"

namespace samples {

std::string edit_forms(const ArchiveModel& m);

}  // namespace samples
