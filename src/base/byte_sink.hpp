#pragma once
// Where a writer's bytes go: a file being written, or memory.

#include "base/fields.hpp"

namespace pak2bmp {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // False when the bytes could not be written; the writer then stops.
  [[nodiscard]] virtual bool write(Bytes bytes) = 0;
};

}  // namespace pak2bmp
