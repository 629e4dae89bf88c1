#include "pack/repack.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <system_error>

#include "base/text.hpp"
#include "convert/workspace.hpp"
#include "convert/schedule.hpp"
#include "output/names.hpp"
#include "pack/capture.hpp"
#include "pack/layout.hpp"
#include "pack/model.hpp"
#include "pack/solver.hpp"
#include "pack/targets.hpp"
#include "platform/atomic_file.hpp"
#include "platform/platform.hpp"

namespace pak2bmp::pack {

namespace fs = std::filesystem;

namespace {

// An edited picture is at most 512 x 512 pixels of 4 bytes, or a sheet of
// up to 307,200 pixels; a file much larger than that is no edit of one.
constexpr std::uint64_t kMaxEditFile = std::uint64_t{16} << 20;

constexpr std::string_view kIndexName = "INDEX.PAK";

void say(std::FILE* err, const std::string& text) { platform::write_text(err, text); }

// A file of a folder whose name is `name` without regard to case; empty
// when there is none, and a note when there are several.
std::string find_in(const std::string& dir, std::string_view name, std::string& note) {
  std::error_code ec;
  std::vector<std::string> found;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (equal_ignoring_case(file, name) && it->is_regular_file(ec)) found.push_back(file);
  }
  std::sort(found.begin(), found.end());
  if (found.size() > 1) {
    note = "several files are named " + std::string(name) + " without regard to case:";
    for (const std::string& f : found) note += " " + f;
    return {};
  }
  return found.empty() ? std::string() : found.front();
}

std::string join(const std::string& dir, const std::string& name) { return (fs::path(dir) / name).string(); }

// The whole file, through the platform's opening; false with the reason.
bool read_whole(const std::string& path, std::vector<std::uint8_t>& out, std::uint64_t limit, std::string& why) {
  platform::Failure failure;
  File f = platform::open_for_reading(path, nullptr, &failure);
  if (!f) {
    why = platform::reason(failure);
    return false;
  }
  out.clear();
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (!ec && size <= limit) out.reserve(static_cast<std::size_t>(size));
  std::array<std::uint8_t, 1 << 16> buf;
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), f.get());
    if (n > 0) {
      if (out.size() + n > limit) {
        why = "too large";
        return false;
      }
      out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (n < buf.size()) break;
  }
  if (std::ferror(f.get())) {
    why = platform::reason(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

struct GameFile {
  std::string name;  // as found in the game folder
  std::vector<std::uint8_t> bytes;
};

struct Edit {
  std::string file;  // its name in the edits folder
  PictureName picture;
  EditTarget target;
  EditRefusal refusal;
  bool pending = false;  // read and mapped; to be applied
  bool applied = false;
  SolveResult solved;
  std::vector<std::string> warnings;
};

std::string picture_file_name(int archive, int number, const std::string& like) {
  const std::string ext = like.size() >= 4 ? ascii_upper(like.substr(like.size() - 4)) : ".BMP";
  return output_name(kSchedules[static_cast<std::size_t>(archive)].tag, number, ext);
}

// The pass over one archive's edits: solved in output order, laid out,
// converted again and compared; an edit refused on the way is left out and
// the pass is made again, until one passes whole.
struct ArchiveRun {
  int archive = 0;
  const Schedule* schedule = nullptr;
  const GameFile* file = nullptr;
  const std::vector<PictureValues>* originals = nullptr;
  std::vector<Edit*> edits;  // in output order
  std::vector<std::uint8_t> result;
  bool changed = false;
};

void refuse(Edit& e, EditRefusal r) {
  e.refusal = std::move(r);
  e.pending = false;
  e.applied = false;
}

void name_other(Edit& e, const ArchiveRun& run) {
  if (e.refusal.fault == EditFault::disturbs || e.refusal.fault == EditFault::verification) {
    e.refusal.other = picture_file_name(run.archive, static_cast<int>(e.refusal.b), e.file);
  }
}

// Runs the passes; `index` is the index as the archives before this one
// left it, and receives this archive's table.
void run_archive(ArchiveRun& run, std::vector<std::uint8_t>& index) {
  const std::vector<PictureValues>& originals = *run.originals;
  for (;;) {
    std::vector<Edit*> active;
    for (Edit* e : run.edits) {
      if (e->pending || e->applied) active.push_back(e);
    }
    if (active.empty()) {
      run.result = run.file->bytes;
      run.changed = false;
      return;
    }
    ArchiveModel model = model_archive(*run.schedule, run.file->bytes, index);
    std::vector<const EditTarget*> targets(model.pictures.size(), nullptr);
    for (Edit* e : active) {
      e->pending = true;
      e->applied = false;
      targets[static_cast<std::size_t>(e->picture.number)] = &e->target;
    }
    Solver solver(model, originals, targets);
    bool again = false;
    for (Edit* e : active) {
      e->solved = solver.solve(e->picture.number);
      if (e->solved.refusal) {
        refuse(*e, e->solved.refusal);
        name_other(*e, run);
        // Pictures that an earlier edit moved towards this one's edit would
        // keep that move: the pass starts again without it.
        if (solver.touched(e->picture.number)) again = true;
      } else {
        e->pending = false;
        e->applied = true;
      }
      if (again) break;
    }
    if (again) continue;

    Layout layout = lay_out(model, run.file->bytes, index);
    if (!layout.failures.empty()) {
      bool any = false;
      for (const EntryFailure& f : layout.failures) {
        for (Edit* e : active) {
          if (e->applied && std::count(e->solved.entries.begin(), e->solved.entries.end(), f.entry) > 0) {
            refuse(*e, f.why);
            any = true;
          }
        }
      }
      if (!any) {
        for (Edit* e : active) {
          if (e->applied) refuse(*e, layout.failures.front().why);
        }
      }
      continue;
    }

    // Every picture of the new archive, against its edit or its original.
    std::vector<ExpectedPicture> expected;
    for (const PictureValues& v : originals) expected.push_back(expect_original(v));
    for (Edit* e : active) {
      if (!e->applied) continue;
      ExpectedPicture& x = expected[static_cast<std::size_t>(e->picture.number)];
      x.pixels = e->target.pixels;
      x.words = &e->target.words;
    }
    VerifySink verify(std::move(expected));
    convert_in_memory(*run.schedule, layout.index, layout.archive, verify);
    const std::vector<int> differs = verify.differs();
    if (differs.empty()) {
      run.result = std::move(layout.archive);
      run.changed = layout.changed();
      index = std::move(layout.index);
      return;
    }
    // The edits that touched what a differing picture reads are rolled
    // back; when none is known, all of them.
    bool any = false;
    for (const int d : differs) {
      std::set<int> entries;
      if (static_cast<std::size_t>(d) < model.pictures.size()) {
        const PictureModel& p = model.pictures[static_cast<std::size_t>(d)];
        entries.insert(p.entry);
        for (const Read& r : p.reads) entries.insert(model.refs[static_cast<std::size_t>(r.ref)].entry);
      }
      for (Edit* e : active) {
        if (!e->applied) continue;
        const bool touched = e->picture.number == d ||
                             std::any_of(e->solved.entries.begin(), e->solved.entries.end(),
                                         [&](int j) { return entries.count(j) > 0; });
        if (touched) {
          EditRefusal r = refusal(EditFault::verification);
          r.b = static_cast<std::uint64_t>(d);
          refuse(*e, r);
          name_other(*e, run);
          any = true;
        }
      }
    }
    if (!any) {
      for (Edit* e : active) {
        if (!e->applied) continue;
        EditRefusal r = refusal(EditFault::verification);
        r.b = static_cast<std::uint64_t>(differs.front());
        refuse(*e, r);
        name_other(*e, run);
      }
    }
  }
}

std::string applied_line(const Edit& e) {
  const EditTarget& t = e.target;
  std::string what;
  if (t.pixels_changed == 0 && t.words_changed == 0) {
    what = "no change";
  } else {
    std::vector<std::string> parts;
    if (t.pixels_changed > 0) parts.push_back(std::to_string(t.pixels_changed) + (t.pixels_changed == 1 ? " pixel" : " pixels"));
    if (t.words_changed > 0) {
      parts.push_back(std::to_string(t.words_changed) + (t.words_changed == 1 ? " colour word" : " colour words"));
    }
    what = parts.empty() ? "nothing" : parts[0];
    if (parts.size() > 1) what += " and " + parts[1];
    what += " changed";
    if (e.solved.copies > 0) {
      what += "; own copy of " + std::to_string(e.solved.copies) + (e.solved.copies == 1 ? " block" : " blocks");
    }
  }
  if (t.moved > 0) {
    what += "; " + std::to_string(t.moved) + (t.moved == 1 ? " pixel" : " pixels") + " moved to the nearest colour";
  }
  return "applied (" + what + ")";
}

}  // namespace

namespace {
int repack_game(const RepackRequest& request, std::FILE* err);
}  // namespace

PictureName parse_picture_name(std::string_view file) {
  PictureName p;
  if (file.size() < 8) return p;
  const std::string_view ext = file.substr(file.size() - 4);
  if (!equal_ignoring_case(ext, ".BMP") && !equal_ignoring_case(ext, ".PNG")) return p;
  const std::string_view stem = file.substr(0, file.size() - 4);
  for (std::size_t a = 0; a < kSchedules.size(); ++a) {
    const std::string_view tag = kSchedules[a].tag;
    if (stem.size() != tag.size() + 3 || !equal_ignoring_case(stem.substr(0, tag.size()), tag)) continue;
    int number = 0;
    for (const char c : stem.substr(tag.size())) {
      const char u = ascii_upper(c);
      int v = -1;
      if (u >= '0' && u <= '9') v = u - '0';
      if (u >= 'A' && u <= 'F') v = u - 'A' + 10;
      if (v < 0) return p;
      number = number * 16 + v;
    }
    p.archive = static_cast<int>(a);
    p.number = number;
    return p;
  }
  return p;
}

int repack(const RepackRequest& request, std::FILE* err) {
  try {
    return repack_game(request, err);
  } catch (const std::bad_alloc&) {
    say(err, "pak2bmp: there is not enough memory for the repack\n");
  } catch (const std::exception& e) {
    say(err, std::string("pak2bmp: the repack failed: ") + e.what() + "\n");
  }
  return 1;
}

namespace {

int repack_game(const RepackRequest& request, std::FILE* err) {
  const auto fatal = [&](const std::string& text) {
    say(err, "pak2bmp: " + text + "\n");
    return 1;
  };
  std::error_code ec;
  if (!fs::is_directory(request.game, ec)) return fatal(request.game + ": not a folder (the game to repack)");
  if (!fs::is_directory(request.edits, ec)) return fatal(request.edits + ": not a folder (the edited pictures)");
  if (fs::exists(request.out, ec)) {
    if (fs::equivalent(request.out, request.game, ec)) {
      return fatal(request.out + ": the output folder is the game folder; the game is never written to, so name "
                   "another folder");
    }
    if (!fs::is_directory(request.out, ec)) return fatal(request.out + ": not a folder");
  }

  // The game, read whole.
  GameFile index;
  std::array<GameFile, 3> archives;
  const auto load = [&](std::string_view name, GameFile& into) {
    std::string note;
    into.name = find_in(request.game, name, note);
    if (into.name.empty()) {
      return fatal(join(request.game, std::string(name)) + ": " + (note.empty() ? "not found" : note));
    }
    std::string why;
    const std::string path = join(request.game, into.name);
    if (!read_whole(path, into.bytes, std::numeric_limits<std::uint64_t>::max(), why)) {
      return fatal(path + ": cannot be read: " + why);
    }
    return 0;
  };
  if (load(kIndexName, index) != 0) return 1;
  for (std::size_t a = 0; a < kSchedules.size(); ++a) {
    if (load(kSchedules[a].file_name, archives[a]) != 0) return 1;
  }

  // What converting the game gives.
  std::array<std::vector<PictureValues>, 3> originals;
  for (std::size_t a = 0; a < kSchedules.size(); ++a) {
    CaptureSink capture;
    convert_in_memory(kSchedules[a], index.bytes, archives[a].bytes, capture);
    originals[a] = std::move(capture.pictures);
  }

  // The edits, by file name.
  std::vector<std::string> files;
  for (fs::directory_iterator it(request.edits, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (it->is_regular_file(fec)) files.push_back(it->path().filename().string());
  }
  if (ec) return fatal(request.edits + ": cannot be listed: " + ec.message());
  std::sort(files.begin(), files.end());
  std::vector<Edit> edits;
  int warnings = 0;
  for (const std::string& file : files) {
    const PictureName p = parse_picture_name(file);
    if (p.archive < 0 || static_cast<std::size_t>(p.number) >= originals[static_cast<std::size_t>(p.archive)].size()) {
      say(err, "pak2bmp: " + file + ": not a picture of this game; ignored\n");
      ++warnings;
      continue;
    }
    Edit e;
    e.file = file;
    e.picture = p;
    edits.push_back(std::move(e));
  }
  std::map<std::pair<int, int>, std::vector<std::size_t>> by_picture;
  for (std::size_t i = 0; i < edits.size(); ++i) by_picture[{edits[i].picture.archive, edits[i].picture.number}].push_back(i);
  for (const auto& [picture, which] : by_picture) {
    if (which.size() < 2) continue;
    for (const std::size_t i : which) {
      EditRefusal r = refusal(EditFault::given_twice);
      r.other = edits[which[i == which[0] ? 1 : 0]].file;
      edits[i].refusal = r;
    }
  }
  for (Edit& e : edits) {
    if (e.refusal) continue;
    const PictureValues& original =
        originals[static_cast<std::size_t>(e.picture.archive)][static_cast<std::size_t>(e.picture.number)];
    if (!original.made) {
      e.refusal = refusal(EditFault::original_refused);
      continue;
    }
    std::vector<std::uint8_t> bytes;
    std::string why;
    if (!read_whole(join(request.edits, e.file), bytes, kMaxEditFile, why)) {
      if (why == "too large") {
        e.refusal = refusal(EditFault::file_too_large);
        e.refusal.count = kMaxEditFile;
      } else {
        e.refusal = refusal(EditFault::unreadable);
        e.refusal.read.fault = ReadFault::corrupt;
        e.refusal.read.detail = "it cannot be read: " + why;
      }
      continue;
    }
    // A file of another size is refused from its header, before a pixel is read.
    ReadResult read = read_image(bytes, ReadLimits::exactly(kCanvasSize, original.width, original.height));
    if (read.error.fault == ReadFault::size_refused) {
      e.refusal = refusal(EditFault::size_differs);
      e.refusal.a = static_cast<std::uint64_t>(read.error.width);
      e.refusal.b = static_cast<std::uint64_t>(read.error.height);
      e.refusal.c = static_cast<std::uint64_t>(original.width);
      e.refusal.d = static_cast<std::uint64_t>(original.height);
      continue;
    }
    if (!read.ok()) {
      e.refusal = refusal(EditFault::unreadable);
      e.refusal.read = read.error;
      continue;
    }
    e.refusal = make_target(std::move(read.image), original, request.nearest, e.target);
    if (e.refusal) continue;
    if (e.target.rounded > 0) {
      e.warnings.push_back(std::to_string(e.target.rounded) +
                           (e.target.rounded == 1 ? " palette entry was" : " palette entries were") +
                           " rounded to the 5 bits per channel the archive stores");
    }
    e.pending = true;
  }

  // Each archive with edits, and the index as they leave it.
  std::vector<std::uint8_t> new_index = index.bytes;
  std::array<std::vector<std::uint8_t>, 3> results;
  for (std::size_t a = 0; a < kSchedules.size(); ++a) {
    ArchiveRun run;
    run.archive = static_cast<int>(a);
    run.schedule = &kSchedules[a];
    run.file = &archives[a];
    run.originals = &originals[a];
    for (Edit& e : edits) {
      if (e.pending && e.picture.archive == static_cast<int>(a)) run.edits.push_back(&e);
    }
    std::sort(run.edits.begin(), run.edits.end(),
              [](const Edit* x, const Edit* y) { return x->picture.number < y->picture.number; });
    if (run.edits.empty()) {
      results[a] = archives[a].bytes;
      continue;
    }
    run_archive(run, new_index);
    results[a] = std::move(run.result);
  }

  // Each archive with edits was converted again and compared as it was
  // laid out. The others, when they are the game's archives byte for byte
  // and so are their tables in the index (an archive's converter reads no
  // other), convert as the game's did; otherwise they are converted too.
  for (std::size_t a = 0; a < kSchedules.size(); ++a) {
    const Schedule& s = kSchedules[a];
    const auto table = [&](const std::vector<std::uint8_t>& bytes) {
      const std::size_t from = std::min(bytes.size(), 4 * static_cast<std::size_t>(s.table_start));
      const std::size_t to = std::min(bytes.size(), 4 * static_cast<std::size_t>(s.table_start + s.entries + 1));
      return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(to));
    };
    if (results[a] == archives[a].bytes && table(new_index) == table(index.bytes)) continue;
    if (std::any_of(edits.begin(), edits.end(), [&](const Edit& e) { return e.applied && e.picture.archive == int(a); })) {
      continue;
    }
    std::vector<ExpectedPicture> expected;
    for (const PictureValues& v : originals[a]) expected.push_back(expect_original(v));
    VerifySink verify(std::move(expected));
    convert_in_memory(s, new_index, results[a], verify);
    if (!verify.differs().empty()) {
      return fatal(std::string(s.file_name) + ": the repacked set does not convert as the game did; nothing was written");
    }
  }

  // One line per edit, in file name order.
  int applied = 0, refused = 0;
  for (const Edit& e : edits) {
    for (const std::string& w : e.warnings) {
      say(err, "pak2bmp: " + e.file + ": " + w + "\n");
      ++warnings;
    }
    if (e.applied) {
      say(err, "pak2bmp: " + e.file + ": " + applied_line(e) + "\n");
      ++applied;
    } else {
      say(err, "pak2bmp: " + e.file + ": refused: " + describe(e.refusal) + "\n");
      ++refused;
    }
  }

  std::string summary = "pak2bmp: repack: " + std::to_string(applied) + " applied, " + std::to_string(refused) +
                        " refused, " + std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
  if (request.dry_run) {
    say(err, summary + "; nothing written (--list)\n");
    return refused + warnings > 0 ? 2 : 0;
  }

  // The four files, each whole or not at all.
  fs::create_directories(request.out, ec);
  if (!fs::is_directory(request.out, ec)) return fatal(request.out + ": the output folder cannot be made");
  const auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = join(request.out, name);
    AtomicFile f(path);
    if (!f.is_open() || !f.write(bytes) || !f.commit()) {
      fatal(path + ": cannot be written: " + platform::reason(f.error() != 0 ? f.error() : EIO));
      return false;
    }
    return true;
  };
  for (std::size_t a = 0; a < kSchedules.size(); ++a) {
    if (!write(archives[a].name, results[a])) return 1;
  }
  if (!write(index.name, new_index)) return 1;
  say(err, summary + "; written to " + request.out + "\n");
  return refused + warnings > 0 ? 2 : 0;
}

}  // namespace

}  // namespace pak2bmp::pack
