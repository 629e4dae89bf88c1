#pragma once
// Test support for the repacker's model: a picture's values worked out from
// the model alone (its operations over the storages' bytes), without the
// solver's own evaluation, so that tests can check the model and the
// solver's changes against what the converter makes.

#include <cstdint>
#include <vector>

#include "pack/capture.hpp"
#include "pack/model.hpp"

namespace pak2bmp::test {

// The byte a source names, as the storages hold it: -1 for a value the
// model does not know.
inline int source_value(const pack::ArchiveModel& m, pack::Src s) {
  if (s.kind == pack::SrcKind::zero) return 0;
  if (!s.is_byte()) return -1;
  const pack::Ref& r = m.ref(s.ref);
  const pack::Storage& st = m.storage(r.storage);
  const std::uint64_t at = std::uint64_t{r.base} + s.pos;
  return at < st.size() ? st.at(at) : -1;
}

// Pixel i of a picture as its operations draw it from the storages.
inline int model_pixel(const pack::ArchiveModel& m, const pack::PictureModel& p, std::size_t i) {
  pack::PixelStack st;
  pack::stack_of(p, i, st);
  std::size_t k = 0;
  int v = st.below == pack::Below::zero ? 0 : -1;
  if (st.below == pack::Below::copy) {
    v = source_value(m, st.srcs[0]);
    k = 1;
  }
  for (; k < st.srcs.size(); ++k) {
    const int x = source_value(m, st.srcs[k]);
    if (x != 0) v = x;
  }
  return v;
}

// Colour word k of a picture, from the storages; -1 when not known.
inline int model_word(const pack::ArchiveModel& m, const pack::PictureModel& p, std::size_t k) {
  const int lo = source_value(m, p.palette.at(static_cast<std::uint32_t>(2 * k)));
  const int hi = source_value(m, p.palette.at(static_cast<std::uint32_t>(2 * k + 1)));
  return lo < 0 || hi < 0 ? -1 : lo | hi << 8;
}

// Whether the model's picture has exactly these values.
inline bool model_shows(const pack::ArchiveModel& m, const pack::PictureModel& p,
                        const std::vector<std::uint8_t>& pixels, const pack::ColourWords& words) {
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (model_pixel(m, p, i) != pixels[i]) return false;
  }
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (model_word(m, p, k) != words[k]) return false;
  }
  return true;
}

}  // namespace pak2bmp::test
