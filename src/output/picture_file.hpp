#pragma once
// Picture files: one picture written as BMP or PNG under its final name,
// through a temporary beside it, so that the name holds a whole picture or
// nothing new.

#include <optional>
#include <string>

#include "convert/fault.hpp"
#include "convert/sink.hpp"
#include "imaging/picture.hpp"
#include "output/picture_format.hpp"
#include "output/report.hpp"
#include "platform/atomic_file.hpp"

namespace pak2bmp {

// Why the format cannot hold the picture (a PNG has at least one row), or
// nothing when it can. The one place that decides it, for files and the
// listing alike.
std::optional<Fault> format_refusal(const PictureFormat& format, const Picture& picture);

// The fatal error of a picture file that cannot be created: the message
// "file create errror.[PATH]\n" and the reason beside it.
FatalError create_error(const std::string& path, const std::string& reason);

// Writes the picture as the file `name` of `folder` in `format`. Throws
// FatalError with the message "file create errror.[PATH]\n" when the file
// cannot be created (also when a folder stands at its name) and
// "file write error.[PATH]\n" when writing it failed, PATH being the
// folder's path and the name; its reason is the system's. Running out of
// memory throws std::bad_alloc, also where the system says so (ENOMEM) while
// the file is made, written or put in place. No file is left after a
// failure. `make_temp` is the seam for tests (see TempFileMaker). With
// `keep_existing` a file already of that name stays as it is and the result
// is Outcome::kept; otherwise it is replaced, and the result is
// Outcome::written.
Outcome save_picture(const platform::Folder& folder, const std::string& name, const Picture& picture,
                     const PictureFormat& format, const platform::TempFileMaker& make_temp = {},
                     bool keep_existing = false);

// The two halves of save_picture(), for writers that encode pictures on
// threads of their own and put them in place in output order: the
// constructor writes the picture into its temporary, publish() puts it
// under its name. Each throws what save_picture() throws for its half;
// destroyed unpublished, it removes the temporary.
class PictureFile {
 public:
  PictureFile(const platform::Folder& folder, const std::string& name, const Picture& picture,
              const PictureFormat& format, const platform::TempFileMaker& make_temp = {},
              bool keep_existing = false);
  Outcome publish();

 private:
  std::string path_;
  platform::AtomicFile file_;
};


}  // namespace pak2bmp
