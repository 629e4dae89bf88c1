#pragma once
// Test support: a byte sink that keeps what it is given in memory and can be
// told to fail after a number of writes, as a full disk would.

#include <cstdint>
#include <vector>

#include "base/byte_sink.hpp"

namespace pak2bmp::test {

class MemorySink final : public ByteSink {
 public:
  bool write(Bytes b) override {
    ++writes;
    if (fail_after >= 0 && writes > fail_after) return false;
    bytes.insert(bytes.end(), b.begin(), b.end());
    return true;
  }
  std::vector<std::uint8_t> bytes;
  int fail_after = -1;  // writes that succeed before every later one fails; -1: none fail
  int writes = 0;  // every call, the failed ones included
};

}  // namespace pak2bmp::test
