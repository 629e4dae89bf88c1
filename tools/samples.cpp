// The sample archives' bookkeeping: the pictures a conversion must give,
// added as each entry is made.

#include <stdexcept>
#include <utility>

#include "samples.hpp"

namespace samples {

// Cuts the canvas to size and lets the overload below check and append it; the origins follow
// afterwards, once back() is the new picture.
void ArchiveModel::expect(int width, int height, Bytes palette, const Canvas& picture, Origin palette_origin) {
  const Canvas c = picture.cut(width, height);
  expect(width, height, std::move(palette), c.pixels);
  pictures.back().origins = c.origins;
  pictures.back().palette_origin = palette_origin;
}

// Needs a picture already added, since back() of an empty vector is undefined. With `set` true,
// repack_hints keeps x and y and replaces only a negative value.
void ArchiveModel::hint(int x, int y, int value, bool applied, std::string text) {
  Hint& h = pictures.back().hint;
  h.set = true;
  h.x = x;
  h.y = y;
  h.value = value;
  h.applied = applied;
  h.text = std::move(text);
}

void ArchiveModel::expect(int width, int height, Bytes palette, Bytes pixels) {
  if (palette.size() != kPaletteBytes) throw std::logic_error("a palette is 512 bytes");
  if (pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    throw std::logic_error("pixel count does not match the size");
  }
  Expected e;
  // Read before the push_back, so the count is this picture's own number: 0 for the first.
  e.name = picture_name(tag, static_cast<int>(pictures.size()));
  e.width = width;
  e.height = height;
  e.palette = std::move(palette);
  e.pixels = std::move(pixels);
  pictures.push_back(std::move(e));
}

}  // namespace samples
