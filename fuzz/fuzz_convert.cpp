// Fuzz target: one converter fed one arbitrary entry, through the path the
// program takes (find_schedule, load_entry, the converter's schedule, the
// sink), with the BMP writer run on every picture it saves.
//
// Input:
//   byte 0       archive: 0 OP, 1 ETC, 2 ADV (modulo 3)
//   bytes 1-2    entry number j (modulo the archive's entry count)
//   byte 3       copies c - 1 (low two bits): entries j to j + c - 1 all
//                hold the entry bytes, one after the other in the archive;
//                bits 2-5 all set: also walk the archive on three threads,
//                which must give the sink exactly what the walk in order
//                gives (one input in 16: threads cost a fuzzing run dearly)
//   bytes 4-7    index value before entry j (where entry j - 1 begins)
//   bytes 8-11   index value after the copies (where entry j + c ends)
//   bytes 12-    the entry
// Every other value of the table is 0, so the remaining entries are empty;
// the two neighbouring values may point anywhere.
//
// With PAK2BMP_FUZZ_STALE=1 in the environment, each input also runs a
// second time on a workspace whose buffers start filled with 0xA5 instead
// of 0 and the pictures are compared. This is a diagnostic, off by default:
// by design a rectangle placed past a sheet's decoded length takes what the
// sheet buffer holds there (an earlier sheet's bytes), so such pictures
// differ, and the check reports the first input that makes one.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.hpp"
#include "convert/ahead.hpp"
#include "convert/drawing.hpp"
#include "convert/index.hpp"
#include "convert/schedule.hpp"

namespace {

using namespace pak2bmp;

void set_value(Workspace& ws, int v, std::uint32_t value) {
  if (v < 0 || 4 * static_cast<std::size_t>(v) + 4 > ws.index_table.size()) return;
  for (int i = 0; i < 4; ++i) ws.index_table[4 * v + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

struct Input {
  const Schedule* table;
  int j;
  int copies;
  std::uint32_t before, after;
  Bytes entry;
};

// Converts the input's archive on a workspace whose buffers start as `fill`;
// returns the sink's trace.
std::vector<std::uint64_t> convert(const Input& in, std::uint8_t fill, int threads = 1) {
  const Schedule& t = *in.table;
  auto ws = std::make_unique<Workspace>();
  for (auto* buf : {&ws->entry_buf, &ws->canvas, &ws->sheet_buf}) std::fill(buf->begin(), buf->end(), fill);
  ws->palette.fill(fill);
  std::vector<std::uint8_t> archive;
  const int last = std::min(in.j + in.copies, t.entries);  // one past the last copy
  for (int e = in.j; e < last; ++e) {
    set_value(*ws, t.table_start + e, static_cast<std::uint32_t>(archive.size()));
    archive.insert(archive.end(), in.entry.begin(), in.entry.end());
  }
  set_value(*ws, t.table_start + last, static_cast<std::uint32_t>(archive.size()));
  if (in.j > 0) set_value(*ws, t.table_start + in.j - 1, in.before);
  if (last < t.entries) set_value(*ws, t.table_start + last + 1, in.after);
  ws->index_len = kIndexSize;
  ws->pak = std::make_unique<MemoryArchive>(std::move(archive));

  fuzz::check(find_schedule(t.tag) == &t, "the archive is not recognised by its tag");
  fuzz::CheckingSink sink(t.tag, t.entries, t.countdown_width);
  if (threads > 1) {
    convert_ahead(*ws, sink, t, threads);
  } else {
    convert(*ws, sink, t);
  }
  sink.finish();
  return sink.trace();
}

bool stale_check() {
  static const bool on = [] {
    const char* v = std::getenv("PAK2BMP_FUZZ_STALE");
    return v != nullptr && std::strcmp(v, "1") == 0;
  }();
  return on;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Cursor cursor(Bytes(data, size));
  Input in;
  in.table = &kSchedules[cursor.u8() % kSchedules.size()];
  in.j = static_cast<int>(cursor.le16() % static_cast<std::uint32_t>(in.table->entries));
  const std::uint32_t copies = cursor.u8();
  in.copies = 1 + static_cast<int>(copies & 3);
  in.before = cursor.le32();
  in.after = cursor.le32();
  in.entry = cursor.rest();
  const auto first = convert(in, 0x00);
  if ((copies & 0x3C) == 0x3C) fuzz::check(convert(in, 0x00, 3) == first, "the walk on threads differs from the walk in order");
  if (stale_check()) {
    fuzz::check(convert(in, 0xA5) == first, "a picture depends on what the workspace held before");
  }
  return 0;
}
