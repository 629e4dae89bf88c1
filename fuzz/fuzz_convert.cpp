// Fuzz target: one converter fed one arbitrary entry, through the path the
// program takes (select_converter, load_entry, the converter's schedule, the
// sink), with the BMP writer run on every picture it saves.
//
// Input:
//   byte 0       archive: 0 OP, 1 ETC, 2 ADV (modulo 3)
//   bytes 1-2    entry number j (modulo the archive's entry count)
//   byte 3       copies c - 1 (low two bits): entries j to j + c - 1 all
//                hold the entry bytes, one after the other in the archive
//   bytes 4-7    index value before entry j (where entry j - 1 begins)
//   bytes 8-11   index value after the copies (where entry j + c ends)
//   bytes 12-    the entry
// Every other value of the table is 0, so the remaining entries are empty;
// the two neighbouring values may point anywhere.

#include <cstdio>
#include <vector>

#include "fuzz_support.hpp"
#include "run/entry.hpp"
#include "run/select.hpp"

namespace {

using namespace pak2bmp;

struct Table {
  const char* base_name;
  int start;
  int entries;
  int digits;
};

constexpr Table kTables[] = {
    {"OP", kOpTableStart, kOpEntries, 2},
    {"ETC", kEtcTableStart, kEtcEntries, 2},
    {"ADV", kAdvTableStart, kAdvEntries, 3},
};

void set_value(Workspace& ws, int v, std::uint32_t value) {
  if (v < 0 || 4 * static_cast<std::size_t>(v) + 4 > ws.index_table.size()) return;
  for (int i = 0; i < 4; ++i) ws.index_table[4 * v + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::FILE* null_out() {
  static std::FILE* f = std::fopen("/dev/null", "w");
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Cursor in(Bytes(data, size));
  const Table& t = kTables[in.u8() % 3];
  const int j = static_cast<int>(in.le16() % static_cast<std::uint32_t>(t.entries));
  const int copies = 1 + static_cast<int>(in.u8() & 3);
  const std::uint32_t before = in.le32();
  const std::uint32_t after = in.le32();
  const Bytes entry = in.rest();

  auto ws = std::make_unique<Workspace>();
  std::vector<std::uint8_t> archive;
  const int last = std::min(j + copies, t.entries);  // one past the last copy
  for (int e = j; e < last; ++e) {
    set_value(*ws, t.start + e, static_cast<std::uint32_t>(archive.size()));
    archive.insert(archive.end(), entry.begin(), entry.end());
  }
  set_value(*ws, t.start + last, static_cast<std::uint32_t>(archive.size()));
  if (j > 0) set_value(*ws, t.start + j - 1, before);
  if (last < t.entries) set_value(*ws, t.start + last + 1, after);
  ws->index_len = kIndexSize;
  ws->pak = std::make_unique<MemoryArchive>(std::move(archive));

  fuzz::CheckingSink sink(find_converter(t.base_name)->tag, t.entries, t.digits);
  fuzz::check(select_converter(*ws, sink, t.base_name, null_out()), "no converter ran");
  sink.finish();
  return 0;
}
