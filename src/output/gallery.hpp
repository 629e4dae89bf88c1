#pragma once
// The gallery page (--gallery): index.html (kGalleryName) in the output
// folder, a contact sheet of every picture a run put there, grouped by
// archive. Each picture is its own file as the thumbnail, scaled by the
// browser, with its name, entry, what the entry held and its size; a
// refused picture is a placeholder at its place in the numbering, with the
// reason. The page is made from the runs' reports alone and needs nothing
// but the files beside it: its style and script are inline, and it loads
// nothing else.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "output/names.hpp"
#include "output/picture_format.hpp"
#include "output/report.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folder.hpp"

namespace pak2bmp {

// The widest a thumbnail is shown; a wider picture is scaled down to it.
inline constexpr std::int32_t kThumbnailWidth = 256;
// A small picture is shown enlarged, by a whole factor up to this one, as
// long as neither side passes kThumbnailWidth: its pixels stay square.
inline constexpr std::int32_t kThumbnailMaxZoom = 4;

struct ThumbnailSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The size a picture of `width` x `height` is shown at on the page (0 x 0
// for one without a pixel).
ThumbnailSize thumbnail_size(std::int32_t width, std::int32_t height);

// Whether the page of `reports` would show a picture: one written, kept or
// refused (a picture not chosen by --only, or only listed, is not shown).
bool gallery_has_pictures(std::span<const ArchiveReport> reports);

// The page's HTML. `format` says how the files were written (a transparent
// PNG is shown over a chequerboard).
std::string gallery_page(std::span<const ArchiveReport> reports, const PictureFormat& format);

// Writes `page` as index.html of `folder`, through a temporary as a picture
// is. The failures are a picture's: FatalError with the create or the write
// message and the system's reason; no temporary is left. With
// `keep_existing` an existing page stays as it is and the result is
// Outcome::kept.
Outcome save_gallery(const platform::Folder& folder, std::string_view page,
                     const platform::TempFileMaker& make_temp = {}, bool keep_existing = false);

}  // namespace pak2bmp
