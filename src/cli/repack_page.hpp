#pragma once
// The repack page (--gallery with --repack): repack.html in OUT, one section
// per edit in file name order, each with its line as the run said it and
// three pictures side by side: the game's picture, the edit as it was read,
// and the picture a conversion of OUT gives. For a refused edit whose
// refusal names the pixels that could not be placed, those pixels are
// marked over the edit, and the third picture is the game's, which OUT
// still holds. The page stands alone: its style is inline and every picture
// is inside it (a data: URL, BMP or PNG as --format says), so that it can be
// opened, mailed or kept beside the set without files of its own; it loads
// nothing.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "imaging/image_read.hpp"
#include "output/picture_format.hpp"
#include "pack/capture.hpp"

namespace pak2bmp {

inline constexpr std::string_view kRepackPageName = "repack.html";

enum class RepackPageOutcome { applied, unchanged, refused };

struct RepackPageEdit {
  std::string name;  // the edit's file name in EDITS
  std::string line;  // what its line says after the name
  RepackPageOutcome outcome = RepackPageOutcome::refused;
  std::string where;                          // the picture, as "ADV00A.BMP, entry 10 of ADV.PAK"
  const pack::PictureValues* game = nullptr;  // the game's picture; null or not made: it could not be made
  const DecodedImage* edit = nullptr;         // as read; null: it was not read whole
  const pack::PictureValues* out = nullptr;   // as OUT gives it; null: none (nothing written)
  std::span<const std::uint32_t> failed;      // pixels of the edit to mark (y * width + x)
};

// The most runs of marked pixels drawn for one edit; beyond them the page
// says how many more there are. Keeps the page of a picture whose every
// other pixel failed within a few megabytes.
inline constexpr std::size_t kMostMarkedRuns = 50000;

// The page. `title` names the set (the output folder), `summary` is the
// run's summary as its last line says it; `format` says how the pictures
// are put into the page (BMP, or PNG with index 0 transparent or not;
// without libpng, PNG is written as BMP).
std::string repack_page(std::span<const RepackPageEdit> edits, std::string_view title, std::string_view summary,
                        const PictureFormat& format);

// `bytes` in base64 (RFC 4648, with padding), as a data: URL holds them.
std::string base64(Bytes bytes);

}  // namespace pak2bmp
