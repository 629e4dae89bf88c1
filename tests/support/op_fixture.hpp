#pragma once
// Test support for the run: a small, complete OP archive set written to a
// folder, with the pictures a conversion of it must give worked out here
// from the OP schedule by hand, and a way to run the built program and keep
// what it printed.
//
// The set: every entry whose walk reads the directory length holds just a
// length of 0 (no pictures), except entry 6, whose length 8 names the
// 160x120 blocks in slots 0 and 4. Entry 16 holds four 320x240 blocks in
// slots 0-12, entry 21 one 160x120 block in slot 0, and entries 24-49 are
// each one whole 320x240 block. Output numbers: entry 6 gives 0 and 1,
// entry 16 gives 2-5, entry 21 gives 6, entries 24-49 give 7-32.

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "support/files.hpp"

namespace pak2bmp::test {

struct ExpectedPicture {
  std::string stem;  // e.g. "OP00A": the file name without extension
  int entry = 0;
  int width = 0;
  int height = 0;
  std::string layout;
  std::vector<std::uint8_t> pixels;   // top row first
  std::vector<std::uint8_t> palette;  // 512 bytes of colour words
};

// Pixel (x, y) of picture n, and its colour word i: patterns that differ
// from picture to picture and from row to row, and that use index 0.
inline std::uint8_t fixture_pixel(int n, int x, int y) {
  return static_cast<std::uint8_t>((x + 3 * y + 11 * n) & 0xFF);
}
inline std::uint16_t fixture_colour(int n, int i) {
  return static_cast<std::uint16_t>((i * 0x0421 + n * 0x0107 + (i & 1) * 0x8000) & 0xFFFF);
}

inline ExpectedPicture fixture_picture(int n, int entry, int w, int h, const char* layout) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  ExpectedPicture p;
  p.stem = std::string("OP") + kHex[(n >> 8) & 0xF] + kHex[(n >> 4) & 0xF] + kHex[n & 0xF];
  p.entry = entry;
  p.width = w;
  p.height = h;
  p.layout = layout;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) p.pixels.push_back(fixture_pixel(n, x, y));
  }
  for (int i = 0; i < 256; ++i) {
    const std::uint16_t c = fixture_colour(n, i);
    p.palette.push_back(static_cast<std::uint8_t>(c & 0xFF));
    p.palette.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return p;
}

// An image block: 12 header bytes, the pixels, 8 unused bytes, the palette.
inline std::vector<std::uint8_t> fixture_block(const ExpectedPicture& p) {
  std::vector<std::uint8_t> b(12, 0);
  b.insert(b.end(), p.pixels.begin(), p.pixels.end());
  b.insert(b.end(), 8, 0);
  b.insert(b.end(), p.palette.begin(), p.palette.end());
  return b;
}

inline void put_u24_at(std::vector<std::uint8_t>& v, std::size_t pos, std::uint32_t value) {
  for (int i = 0; i < 3; ++i) v[pos + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Writes INDEX.PAK and OP.PAK (under the given names) into `dir` and
// returns the 33 pictures in output order.
inline std::vector<ExpectedPicture> write_op_set(const fs::path& dir, const std::string& index_name = "INDEX.PAK",
                                                 const std::string& op_name = "OP.PAK") {
  std::vector<ExpectedPicture> pics;
  std::vector<std::vector<std::uint8_t>> entries(76, std::vector<std::uint8_t>{0});
  int n = 0;

  // Entry 6: a directory of two slots (length 8; byte 0 is also the lowest
  // byte of slot 0's offset, so the first block starts at byte 8).
  {
    std::vector<std::uint8_t> e(8, 0);
    for (int k = 0; k < 2; ++k) {
      pics.push_back(fixture_picture(n++, 6, 160, 120, "image block"));
      put_u24_at(e, 4 * k, static_cast<std::uint32_t>(e.size()));
      const auto b = fixture_block(pics.back());
      e.insert(e.end(), b.begin(), b.end());
    }
    entries[6] = e;
  }
  // Entry 16: four slots, whatever byte 0 says; entry 21: one slot.
  for (const auto& [j, count, w, h] : {std::tuple{16, 4, 320, 240}, std::tuple{21, 1, 160, 120}}) {
    std::vector<std::uint8_t> e(4 * static_cast<std::size_t>(count), 0);
    for (int k = 0; k < count; ++k) {
      pics.push_back(fixture_picture(n++, j, w, h, "image block"));
      put_u24_at(e, 4 * static_cast<std::size_t>(k), static_cast<std::uint32_t>(e.size()));
      const auto b = fixture_block(pics.back());
      e.insert(e.end(), b.begin(), b.end());
    }
    entries[j] = e;
  }
  for (int j = 24; j <= 49; ++j) {
    pics.push_back(fixture_picture(n++, j, 320, 240, "image block (whole entry)"));
    entries[j] = fixture_block(pics.back());
  }

  std::vector<std::uint8_t> pak;
  std::vector<std::uint8_t> index(5608, 0);
  for (int j = 0; j <= 76; ++j) {
    const auto off = static_cast<std::uint32_t>(pak.size());
    for (int i = 0; i < 4; ++i) index[4 * (1325 + j) + i] = static_cast<std::uint8_t>(off >> (8 * i));
    if (j < 76) pak.insert(pak.end(), entries[j].begin(), entries[j].end());
  }
  fs::create_directories(dir);
  write_file(dir / index_name, index);
  write_file(dir / op_name, pak);
  return pics;
}

struct ProgramResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built program with `args` (each quoted for the shell) in the
// current folder; standard input is empty.
inline ProgramResult run_program(const std::vector<std::string>& args, const fs::path& scratch) {
  std::string cmd = "'" + std::string(PAK2BMP_BIN) + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  const fs::path out = scratch / "stdout.txt";
  const fs::path err = scratch / "stderr.txt";
  cmd += " </dev/null >'" + out.string() + "' 2>'" + err.string() + "'";
  const int raw = std::system(cmd.c_str());
  ProgramResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  const auto o = read_file(out);
  const auto e = read_file(err);
  r.out.assign(o.begin(), o.end());
  r.err.assign(e.begin(), e.end());
  fs::remove(out);
  fs::remove(err);
  return r;
}

// The countdown of a 76-entry OP run as the program prints it: "%2d\r"
// from 75 down to 0.
inline std::string op_countdown() {
  std::string s;
  for (int r = 75; r >= 0; --r) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%2d\r", r);
    s += buf;
  }
  return s;
}

}  // namespace pak2bmp::test
