#pragma once
// An open C stream that closes itself.

#include <cstdio>
#include <memory>

namespace pak2bmp::platform {

struct FileCloser {
  void operator()(std::FILE* f) const noexcept {
    if (f != nullptr) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace pak2bmp::platform
