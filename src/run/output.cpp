/*
 * Turns the picture in the workspace into a file and puts the run's messages on the console.
 * ConsoleSink::save picks the format; for BMP, save_bmp checks the picture, streams it into an
 * AtomicFile and commits it, and a failure on the way ends in a FatalError.
 */
#include "run/output.hpp"

#include "run/platform.hpp"
#include "run/png_writer.hpp"

namespace pak2bmp {

std::string output_name(std::string_view tag, int number, std::string_view extension) {
  // Three values from the number, highest first; 10 to 15 become A to F.
  std::string name(tag);
  for (int shift : {8, 4, 0}) {
    // The highest value is not masked, so the name keeps three characters past 0xFFF: 0x01F gives
    // 01F, while 0x1000 gives 16, then 0x47, hence G00.
    const int v = (shift == 8 ? number >> 8 : (number >> shift) & 0xF);
    int c = 0x30 + v;
    if (c > 0x39) c += 7;
    name += static_cast<char>(c);
  }
  name += extension;
  return name;
}

// The stream's buffer: the largest picture (512 x 480, 246,838 bytes) leaves
// in four writes instead of sixty-one 4 KiB ones.
constexpr std::size_t kAtomicFileBuffer = std::size_t{1} << 16;

AtomicFile::AtomicFile(std::string final_path, const TempFileMaker& make_temp)
    : final_path_(std::move(final_path)) {
  file_ = make_temp ? make_temp(final_path_, temp_path_) : platform::create_temp_beside(final_path_, temp_path_);
  if (file_) {
    buffer_.resize(kAtomicFileBuffer);
    std::setvbuf(file_.get(), buffer_.data(), _IOFBF, buffer_.size());
  }
}

AtomicFile::~AtomicFile() {
  if (file_) {
    // Closed first, because some platforms will not remove a file that is still open.
    file_.reset();
    if (!temp_path_.empty()) platform::remove_file(temp_path_);
  }
}

bool AtomicFile::write(Bytes bytes) {
  if (!file_ || failed_) return false;
  if (bytes.empty()) return true;
  // A short write is remembered, so later writes and commit() fail as well.
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) failed_ = true;
  return !failed_;
}

bool AtomicFile::commit() {
  if (!file_) return false;
  // With a 64 KiB buffer, a full disk may only show up at this flush, so it has to succeed before
  // the rename.
  const bool written = !failed_ && std::fflush(file_.get()) == 0 && std::ferror(file_.get()) == 0;
  if (!written) {
    file_.reset();
    if (!temp_path_.empty()) platform::remove_file(temp_path_);
    return false;
  }
  return platform::publish_temp(std::move(file_), temp_path_, final_path_);
}

std::optional<Picture> workspace_picture(const Workspace& ws) {
  if (ws.img_width <= 0 || ws.img_height < 0) return std::nullopt;
  // Multiplied in 64 bits, so two large 32-bit sizes cannot wrap round and pass the check below.
  // Height 0 gives an empty picture; width 0 gives none.
  const std::uint64_t n = std::uint64_t(ws.img_width) * std::uint64_t(ws.img_height);
  if (n > ws.canvas.size()) return std::nullopt;
  return Picture{ws.img_width, ws.img_height, Bytes(ws.canvas).first(n), Bytes(ws.palette)};
}

void save_bmp(const Workspace& ws, std::string_view tag, int number, const TempFileMaker& make_temp) {
  const std::string name = ws.prog_dir + output_name(tag, number);
  const auto picture = workspace_picture(ws);
  AtomicFile file(name, make_temp);
  if (!file.is_open()) throw FatalError("file create errror.[" + name + "]\n");
  // On the throw, the destructor of file removes a temporary that is still open.
  if (!picture || !write_bmp(file, *picture) || !file.commit()) {
    throw FatalError("file write error.[" + name + "]\n");
  }
}

void ConsoleSink::countdown(int remaining, int digits) {
  std::fprintf(out_, "%*d\r", digits, remaining);
  // No newline ends the countdown, so it is flushed by hand to appear at once.
  std::fflush(out_);
}

void ConsoleSink::save(const Workspace& ws, const PictureInfo& info) {
  if (format_.kind == ImageFormat::bmp) {
    save_bmp(ws, info.tag, info.number);
    return;
  }
  if (std::string why = png_refusal(ws); !why.empty()) {
    refuse({info.tag, info.number, info.entry, std::move(why)});
    return;
  }
  save_png(ws, info.tag, info.number, format_.transparent);
}

void ConsoleSink::refuse(const Refusal& refusal) {
  ++warnings_;
  std::fprintf(err_, "pak2bmp: %s entry %d: %s not written: %s\n", archive_.c_str(), refusal.entry,
               output_name(refusal.tag, refusal.number, format_.extension()).c_str(), refusal.reason.c_str());
}

void ConsoleSink::warn(int entry, const std::string& text) {
  ++warnings_;
  if (entry < 0) {
    std::fprintf(err_, "pak2bmp: %s: %s\n", archive_.c_str(), text.c_str());
  } else {
    std::fprintf(err_, "pak2bmp: %s entry %d: %s\n", archive_.c_str(), entry, text.c_str());
  }
}

}  // namespace pak2bmp
