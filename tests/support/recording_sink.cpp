#include "support/recording_sink.hpp"

#include <memory>

#include "run/archive.hpp"
#include "run/output.hpp"

namespace pak2bmp::test {

void RecordingSink::countdown(int remaining, int digits) {
  countdowns.push_back(remaining);
  countdown_digits = digits;
}

void RecordingSink::save(const Workspace& ws, const PictureInfo& info) {
  SavedPicture p;
  p.name = output_name(info.tag, info.number);
  p.number = info.number;
  p.entry = info.entry;
  p.layout = std::string(info.layout);
  p.width = ws.img_width;
  p.height = ws.img_height;
  const auto n = static_cast<std::size_t>(ws.img_width) * static_cast<std::size_t>(ws.img_height);
  p.pixels.assign(ws.canvas.begin(), ws.canvas.begin() + static_cast<std::ptrdiff_t>(n));
  p.palette.assign(ws.palette.begin(), ws.palette.end());
  pictures.push_back(std::move(p));
}

void RecordingSink::refuse(const Refusal& r) {
  refusals.push_back({output_name(r.tag, r.number), r.number, r.entry, r.reason});
}

void RecordingSink::warn(int entry, const std::string& text) { warnings.emplace_back(entry, text); }

void put_le16(std::vector<std::uint8_t>& v, std::size_t pos, std::uint32_t value) {
  if (v.size() < pos + 2) v.resize(pos + 2);
  for (int i = 0; i < 2; ++i) v[pos + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_le24(std::vector<std::uint8_t>& v, std::size_t pos, std::uint32_t value) {
  if (v.size() < pos + 3) v.resize(pos + 3);
  for (int i = 0; i < 3; ++i) v[pos + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_le32(std::vector<std::uint8_t>& v, std::size_t pos, std::uint32_t value) {
  if (v.size() < pos + 4) v.resize(pos + 4);
  for (int i = 0; i < 4; ++i) v[pos + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::vector<std::uint8_t> flagrun_pack(const std::vector<std::uint8_t>& decoded, std::uint8_t byte3) {
  std::vector<std::uint8_t> out;
  put_le24(out, 0, static_cast<std::uint32_t>(decoded.size()));
  out.push_back(byte3);
  std::uint8_t last = 0;
  for (std::size_t g = 0; g < decoded.size(); g += 8) {
    const std::size_t control = out.size();
    out.push_back(0);
    for (std::size_t b = 0; b < 8 && g + b < decoded.size(); ++b) {
      if (decoded[g + b] == last) continue;
      last = decoded[g + b];
      out[control] = static_cast<std::uint8_t>(out[control] | (0x80 >> b));
      out.push_back(last);
    }
  }
  return out;
}

void load_archive(Workspace& ws, int table_start, int entry_count,
                  const std::vector<std::vector<std::uint8_t>>& entries) {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> index(kIndexSize);
  for (int j = 0; j <= entry_count; ++j) {
    put_le32(index, 4 * static_cast<std::size_t>(table_start + j), static_cast<std::uint32_t>(bytes.size()));
    if (j < entry_count && static_cast<std::size_t>(j) < entries.size()) {
      bytes.insert(bytes.end(), entries[j].begin(), entries[j].end());
    }
  }
  index.resize(kIndexSize);
  ws.index_table = index;
  ws.index_len = kIndexSize;
  ws.pak = std::make_unique<MemoryArchive>(std::move(bytes));
}

}  // namespace pak2bmp::test
