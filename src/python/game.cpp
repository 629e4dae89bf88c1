#include "python/game.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "base/text.hpp"
#include "cli/paths.hpp"
#include "convert/schedule.hpp"
#include "convert/workspace.hpp"
#include "output/file_sink.hpp"
#include "output/names.hpp"
#include "output/reporting_sink.hpp"
#include "output/wording.hpp"
#include "pack/capture.hpp"
#include "platform/platform.hpp"

namespace pak2bmp::python {

namespace {

// A line of the program without its name in front and its newline: the
// module's lines and messages are the program's, without "pak2bmp: ".
std::string unprefixed(std::string line) {
  constexpr std::string_view kProgram = "pak2bmp: ";
  if (line.rfind(kProgram, 0) == 0) line.erase(0, kProgram.size());
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// Records every picture the converter makes, with what the program's lines
// would say about the archive, instead of printing them.
class MemorySink final : public ReportingSink {
 public:
  explicit MemorySink(std::string archive) : ReportingSink(std::move(archive), nullptr, PictureFormat{}) {}
  void countdown(int, int) override {}

  std::map<int, GamePicture> made;  // by output number
  std::vector<std::string> refusals;  // the refusal lines, in output order
  std::vector<std::string> warnings;  // the other lines: warnings about entries

 private:
  Outcome deliver(const Picture& picture, const PictureInfo& info) override {
    GamePicture& p = made[info.number];
    p.made = true;
    p.width = picture.width;
    p.height = picture.height;
    p.pixels.assign(picture.pixels.begin(), picture.pixels.end());
    for (std::size_t i = 0; i < kColourWords; ++i) p.words[i] = colour_word(picture.palette, i);
    return Outcome::listed;
  }
  // A refusal's line says "NAME not written: REASON" after the entry, which
  // no warning about an entry says.
  void say(std::string line) override {
    line = unprefixed(std::move(line));
    (line.find(" not written: ") != std::string::npos ? refusals : warnings).push_back(std::move(line));
  }
};

// A stream in memory that the program's sinks print their lines into.
class LineStream {
 public:
  LineStream() : stream_(open_memstream(&buffer_, &size_)) {}
  ~LineStream() {
    if (stream_ != nullptr) std::fclose(stream_);
    std::free(buffer_);
  }
  LineStream(const LineStream&) = delete;
  LineStream& operator=(const LineStream&) = delete;

  std::FILE* get() const { return stream_; }
  bool open() const { return stream_ != nullptr; }

  // Every line printed so far, without its newline.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    if (stream_ == nullptr || std::fflush(stream_) != 0) return out;
    const std::string_view text(buffer_, size_);
    std::size_t from = 0;
    while (from < text.size()) {
      const std::size_t end = text.find('\n', from);
      out.emplace_back(text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
      if (end == std::string_view::npos) break;
      from = end + 1;
    }
    return out;
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

// A picture as a report records it: all but its pixels and palette.
GamePicture described(std::size_t archive, const PictureRecord& record) {
  GamePicture p;
  p.name = output_name(kSchedules[archive].tag, record.number, "");
  p.archive = std::string(kSchedules[archive].file_name);
  p.number = record.number;
  p.entry = record.entry;
  p.layout = record.layout;
  p.detail = record.detail;
  p.reason = record.reason;
  return p;
}

std::string strip_newline(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace

std::array<std::uint8_t, 3> shown_rgb(std::uint16_t word) {
  return {component8(word, 0), component8(word, 5), component8(word, 10)};
}

std::unique_ptr<Game> Game::open(const std::string& folder, std::string& message) {
  if (!platform::is_folder(folder)) {
    message = folder + ": not a folder (the game)";
    return nullptr;
  }
  auto game = std::make_unique<Game>(folder);
  RunEnv env = platform_env();
  // A set an earlier repack did not finish putting there is finished first,
  // as the program does before it reads the folder.
  if (std::string line = finish_earlier_set(folder, env); !line.empty()) game->opening_.push_back(unprefixed(line));
  if (const auto problem = load_game(folder, game->files_, env)) {
    message = describe(*problem);
    return nullptr;
  }
  return game;
}

std::string Game::archive_path(std::size_t archive) const {
  return join_dir(folder_, platform::separators()) + std::string(kSchedules[archive].file_name);
}

void Game::convert_all() {
  if (converted_) return;
  std::vector<GamePicture> pictures;
  std::vector<std::string> warnings = opening_;
  const Bytes index = files_.index.bytes;
  if (index.size() < kIndexSize) {
    Fault short_index = fault(FaultKind::index_short);
    short_index.length = index.size();
    short_index.limit = kIndexSize;
    warnings.push_back(join_dir(folder_, platform::separators()) + "INDEX.PAK: " + describe(short_index));
  }
  for (std::size_t a = 0; a < kSchedules.size(); ++a) {
    MemorySink sink(archive_path(a));
    pack::convert_in_memory(kSchedules[a], index, files_.archives[a].bytes, sink);
    std::size_t refused = 0;
    for (const PictureRecord& record : sink.report().pictures) {
      GamePicture p = described(a, record);
      if (record.outcome == Outcome::refused && refused < sink.refusals.size()) p.line = sink.refusals[refused++];
      if (record.outcome == Outcome::listed) {
        GamePicture& made = sink.made.at(record.number);
        p.made = true;
        p.width = made.width;
        p.height = made.height;
        p.pixels = std::move(made.pixels);
        p.words = made.words;
      }
      pictures.push_back(std::move(p));
    }
    for (std::string& w : sink.warnings) warnings.push_back(std::move(w));
  }
  pictures_ = std::move(pictures);
  warnings_ = std::move(warnings);
  converted_ = true;
}

const std::vector<GamePicture>& Game::pictures() {
  const std::lock_guard<std::mutex> hold(lock_);
  convert_all();
  return pictures_;
}

const std::vector<std::string>& Game::warnings() {
  const std::lock_guard<std::mutex> hold(lock_);
  convert_all();
  return warnings_;
}

const GamePicture* Game::picture(const std::string& name) {
  std::optional<PictureName> parsed = parse_picture_name(name);
  if (!parsed) parsed = parse_picture_name(name + ".BMP");
  if (!parsed) return nullptr;
  for (const GamePicture& p : pictures()) {
    if (p.archive == kSchedules[parsed->archive].file_name && p.number == parsed->number) return &p;
  }
  return nullptr;
}

SaveOutcome Game::save(const std::string& folder, const PictureFormat& format, int writers) {
  SaveOutcome outcome;
  LineStream lines;
  if (!lines.open()) throw std::bad_alloc();
  RunEnv env = platform_env();
  const std::string out_dir = folder.empty() ? std::string() : join_dir(folder, env.seps);
  std::vector<ArchiveReport> reports;
  for (std::size_t a = 0; a < kSchedules.size() && !outcome.failure; ++a) {
    FileSink sink(archive_path(a), out_dir, lines.get(), lines.get(), format, env.make_temp);
    sink.hide_countdown();
    if (!folder.empty()) sink.make_folder(folder);
    sink.write_with(writers);
    try {
      pack::convert_in_memory(kSchedules[a], files_.index.bytes, files_.archives[a].bytes, sink);
      sink.finish();
    } catch (const FatalError& e) {
      outcome.failure = WriteFailure{strip_newline(e.what()), e.reason()};
    }
    reports.push_back(sink.report());
  }
  for (std::string& line : lines.lines()) outcome.lines.push_back(unprefixed(std::move(line)));
  std::vector<std::string> refusals;
  for (const std::string& line : outcome.lines) {
    if (line.find(" not written: ") != std::string::npos) refusals.push_back(line);
  }
  for (std::size_t a = 0; a < reports.size(); ++a) {
    for (const PictureRecord& record : reports[a].pictures) {
      if (record.outcome == Outcome::written) outcome.written.push_back(record.file_name);
      if (record.outcome != Outcome::refused) continue;
      GamePicture p = described(a, record);
      if (outcome.refused.size() < refusals.size()) p.line = refusals[outcome.refused.size()];
      outcome.refused.push_back(std::move(p));
    }
  }
  return outcome;
}

namespace {

// The name the engine is handed for an edit the caller named `name`: the
// name itself when it names a picture with its extension ("ETC00A.BMP"),
// else the name with the extension of its file (".PNG" for a path ending
// in it, in any case) or ".BMP". Only the names of other pictures in a
// refusal's reason take the extension.
std::string engine_name(const EditSource& e) {
  if (parse_picture_name(e.name)) return e.name;
  const std::string_view png = ".png";
  const bool is_png = e.path && e.path->size() >= png.size() &&
                      equal_ignoring_case(std::string_view(*e.path).substr(e.path->size() - png.size()), png);
  return e.name + (is_png ? ".PNG" : ".BMP");
}

}  // namespace

pack::EditRefusal check_indexed(const DecodedImage& image) {
  pack::EditRefusal r;
  if (image.kind != ImageKind::indexed || image.palette.size() >= kColourWords) return r;
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    if (image.pixels[i] < image.palette.size()) continue;
    r = pack::refusal(pack::RefusalKind::unreadable);
    r.read.fault = ReadFault::index_beyond_palette;
    r.read.value = image.pixels[i];
    r.read.x = static_cast<std::int32_t>(i % static_cast<std::size_t>(image.width));
    r.read.y = static_cast<std::int32_t>(i / static_cast<std::size_t>(image.width));
    break;
  }
  return r;
}

std::optional<std::pair<std::int32_t, std::int32_t>> Game::size_of(const std::string& name) {
  const GamePicture* p = picture(name);
  if (p == nullptr || !p->made) return std::nullopt;
  return std::make_pair(p->width, p->height);
}

const pack::Repacker& Game::repacker() {
  const std::lock_guard<std::mutex> hold(lock_);
  if (!repacker_) repacker_ = std::make_unique<pack::Repacker>(files_.bytes());
  return *repacker_;
}

RepackOutcome Game::repack(std::vector<EditSource> edits, const std::string& out, const RepackOptions& options) {
  RepackOutcome outcome;
  RunEnv env = platform_env();
  if (!options.dry_run) {
    if (auto problem = check_output_folder(out, folder_)) {
      outcome.problem = std::move(problem);
      return outcome;
    }
  }
  const pack::Repacker& engine = repacker();

  // Each edit under the name the engine reads, and the caller's name of
  // each such name: its own before one made from another.
  std::vector<pack::EditInput> inputs;
  std::map<std::string, std::string> caller_name;
  for (const EditSource& e : edits) caller_name.emplace(e.name, e.name);
  for (EditSource& e : edits) {
    pack::EditInput input;
    input.name = engine_name(e);
    caller_name.emplace(input.name, e.name);
    input.load = [&e, &env](std::uint64_t limit) {
      if (e.path) return read_edit(*e.path, limit, env);
      pack::EditContent content;
      if (e.failure) {
        content.failure = e.failure;
      } else {
        content.image = std::move(e.image);
      }
      return content;
    };
    inputs.push_back(std::move(input));
  }
  outcome.result = engine.repack(std::move(inputs), {options.nearest});
  for (std::size_t i = 0; i < edits.size(); ++i) {
    pack::EditReport& report = outcome.result.reports[i];
    report.name = edits[i].name;
    if (const auto it = caller_name.find(report.refusal.other); it != caller_name.end()) report.refusal.other = it->second;
  }

  if (auto problem = divergence(outcome.result)) {
    outcome.problem = std::move(problem);
    return outcome;
  }
  if (!options.dry_run) {
    outcome.set_written = write_set(
        out, set_files(files_, outcome.result, options.changed_only), env,
        [&](std::string_view lines) {
          std::size_t from = 0;
          while (from < lines.size()) {
            const std::size_t end = std::min(lines.find('\n', from), lines.size());
            outcome.lines.push_back(unprefixed(std::string(lines.substr(from, end - from))));
            from = end + 1;
          }
        },
        outcome.written);
  }
  return outcome;
}

}  // namespace pak2bmp::python
