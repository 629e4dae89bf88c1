// Fuzz target: one entry of one archive, built from the input, converted and
// repacked alone. The archive it lives in is a small one: the entry at its
// place in the table, the entries just before it (and the one after it) as
// a sample set has them, and nothing else: the entries before them empty,
// at offset 0, the table's later values past the end of the file. Such
// entries give the same refusals whatever surrounds them and leave the
// sheet buffer, the canvas and the palette as they found them, so
// converting that archive is converting those few entries, with the output
// numbers the entries before them use up: the walk covers only them
// (Schedule::walk, entry by entry), which is what makes an input cost a
// fraction of a millisecond where a whole archive costs tens.
//
// Input:
//   byte 0       archive: 0 OP, 1 ETC, 2 ADV (modulo 3)
//   bytes 1-2    entry j (modulo the archive's entry count)
//   byte 3       bits 0-1: entries before j taken from the sample set (0-3);
//                bit 2: the entry after j taken from it too; bits 3-4: the
//                set (0 a, 1 b, 2 the sharing set, 3 a); bit 5: the edit is
//                a true-colour picture (else paletted); bit 6: colours the
//                palette lacks take the nearest one
//   byte 4       the pictures edited, counted among the pictures of entry j
//                the conversion made: bits 0-3 the first (modulo their
//                count), bits 4-7 a second one plus 1 (0: none)
//   byte 5       bits 0-4: the number of changes c; bits 5-7: k, the edit's
//                palette holding 256 >> k entries, or as many as the
//                pixels use (paletted edits)
//   6 + 7c bytes the changes, 7 bytes each: what (bits 0-1), for which
//                edited picture (bit 7), a run length (bits 2-6; the runs
//                of an input set at most kChangedPixels pixels); a pixel
//                position (24 bits, modulo the picture's pixels); 3 bytes
//                r, g, b. What: 0 a run of pixels set to index r (true
//                colour: to the colour of index r); 1 palette entry at the
//                position's low byte set to (r, g, b) (true colour: a run
//                of pixels set to (r, g, b), which the palette may lack);
//                2 a run of pixels set to index 0 (true colour: alpha 0);
//                3 a run of pixels copied from the pixels r rows above
//   the rest     entry j
//
// Checks:
// - the conversion, before and after: fuzz_support's CheckingSink on every
//   picture, refusal and countdown value of the walk;
// - the model (the recording machine's walk) records the pictures the
//   drawing machine made: the same numbers, entries, sizes, made or not;
// - the repack, done as the engine's first pass over an archive does it
//   (the targets over the palette book, the solver in output order, the
//   layout, the comparing sink): when it applies the edits, the new table
//   outside the walk is the old one, and where the comparison passes, the
//   conversion gives, checked here from the edit as read, its colours at 5
//   bits per channel (index 0 where it is transparent) and every other
//   picture its original. An edit refused on the way, by the comparison
//   too, ends the input: the engine would refuse it and keep the game's
//   bytes (its safety net), or make the pass again without it.
// - With PAK2BMP_FUZZ_ENGINE_CHECK=1 (the replay tests set it), the same
//   small archive also goes through the whole engine, pack::Repacker, over
//   the whole archive: its originals must be the walk's, and where the pass
//   here applied every edit, the engine must apply them too and write the
//   same archive and index. That checks the shortcut itself.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "samples.hpp"
#include "convert/drawing.hpp"
#include "convert/index.hpp"
#include "convert/schedule.hpp"
#include "imaging/flagrun.hpp"
#include "output/names.hpp"
#include "pack/capture.hpp"
#include "pack/layout.hpp"
#include "pack/model.hpp"
#include "pack/palettes.hpp"
#include "pack/recording.hpp"
#include "pack/repack.hpp"
#include "pack/solver.hpp"
#include "pack/targets.hpp"

namespace {

using namespace pak2bmp;
namespace pk = pak2bmp::pack;
using Buf = std::vector<std::uint8_t>;

// The archives in the input's numbering, as in the other targets.
const Schedule* const kArchives[] = {&kOpSchedule, &kEtcSchedule, &kAdvSchedule};

std::size_t place_of(const Schedule& s) { return static_cast<std::size_t>(&s - kSchedules.data()); }

// ---------------------------------------------------------------- the sets

constexpr samples::Set kSets[] = {samples::Set::a, samples::Set::b, samples::Set::sharing};

// The entries of an archive of a sample set, made the first time they are
// asked for.
const std::vector<Buf>& sample_entries(int set, const Schedule& s) {
  static std::map<std::pair<int, std::size_t>, std::vector<Buf>> made;
  const auto key = std::make_pair(set, place_of(s));
  auto it = made.find(key);
  if (it == made.end()) {
    const samples::Set which = kSets[set];
    samples::ArchiveModel m = &s == &kOpSchedule    ? samples::make_op(which)
                              : &s == &kEtcSchedule ? samples::make_etc(which)
                                                    : samples::make_adv(which);
    fuzz::check(m.entries.size() == static_cast<std::size_t>(s.entries), "a sample archive of another entry count");
    it = made.emplace(key, std::move(m.entries)).first;
  }
  return it->second;
}

// What the empty entries of an archive give: the entry of each of their
// pictures, and the output number of entry j's first picture when every
// entry before it is empty.
struct EmptyArchive {
  std::vector<int> entry_of;      // by output number
  std::vector<int> first_number;  // by entry
};

const EmptyArchive& empty_archive(const Schedule& s) {
  static std::array<std::optional<EmptyArchive>, kSchedules.size()> made;
  std::optional<EmptyArchive>& e = made[place_of(s)];
  if (!e) {
    const Buf index(kIndexSize, 0);
    const pk::ArchiveModel m = pk::model_archive(s, Bytes(), index);
    e.emplace();
    for (const pk::PictureModel& p : m.pictures) e->entry_of.push_back(p.entry);
    for (int j = 0, n = 0; j < s.entries; ++j) {
      while (n < static_cast<int>(m.pictures.size()) && m.pictures[static_cast<std::size_t>(n)].entry < j) ++n;
      e->first_number.push_back(n);
    }
  }
  return *e;
}

// ------------------------------------------------------- the small archive

struct Small {
  const Schedule* schedule = nullptr;
  int first = 0, last = 0;  // the entries walked; the others are empty
  int built = 0;            // the entry made from the input
  int first_number = 0;     // the output number of the first picture walked
  Bytes archive;  // the entry itself, or the entries walked end to end
  Bytes index;    // INDEX.PAK
};

// The bytes of the small archive and its index, kept from one input to the
// next (one small archive at a time).
Buf& archive_bytes() {
  static Buf bytes;
  return bytes;
}
Buf& index_bytes() {
  static Buf bytes(kIndexSize, 0);
  return bytes;
}

// Table value k of the archive, little-endian.
void set_value(Buf& index, const Schedule& s, int k, std::size_t value) {
  const std::size_t at = 4 * static_cast<std::size_t>(s.table_start + k);
  for (std::size_t i = 0; i < 4; ++i) index[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

Small build(const Schedule& s, int j, int before, bool after, int set, Bytes entry) {
  Small small;
  small.schedule = &s;
  small.built = j;
  small.first = std::max(0, j - before);
  small.last = after ? std::min(s.entries - 1, j + 1) : j;
  small.first_number = empty_archive(s).first_number[static_cast<std::size_t>(small.first)];
  const std::vector<Buf>& sample = sample_entries(set, s);
  Buf& bytes = archive_bytes();
  Buf& index = index_bytes();
  bytes.clear();
  std::fill(index.begin(), index.end(), std::uint8_t{0});
  // The entries before the walk start and end at 0; the one after it starts
  // at the end of the archive, and every later value points past the end
  // (see model()).
  for (int e = small.first; e <= small.last; ++e) {
    set_value(index, s, e, bytes.size());
    if (small.first == small.last) break;  // the entry alone is the archive
    const Bytes b = e == j ? entry : Bytes(sample[static_cast<std::size_t>(e)]);
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  small.archive = small.first == small.last ? entry : Bytes(bytes);
  set_value(index, s, small.last + 1, small.archive.size());
  const auto past = index.begin() + 4 * (s.table_start + small.last + 2);
  const auto end = index.begin() + 4 * (s.table_start + s.entries + 1);
  if (past < end) std::fill(past, end, std::uint8_t{0xFF});
  small.index = index;
  return small;
}

// Whether the whole engine checks each input too (the replay tests set
// PAK2BMP_FUZZ_ENGINE_CHECK=1; see check_with_engine).
bool engine_check() {
  static const bool on = [] {
    const char* v = std::getenv("PAK2BMP_FUZZ_ENGINE_CHECK");
    return v != nullptr && std::strcmp(v, "1") == 0;
  }();
  return on;
}

// ----------------------------------------------------------- the walking

// Canvas and sheet buffer bytes from `canvas` and `sheet` on are 0.
struct Marks {
  std::size_t canvas = 0, sheet = 0;
};

// The drawing machine on a workspace kept from one input to the next. What
// the walk writes of the canvas and the sheet buffer is followed, so that a
// clear of canvas bytes that are 0 already is not done again and the
// workspace is made as new by clearing only what was written.
class Drawing final : public Machine {
 public:
  Drawing(Workspace& ws, Sink& sink, const Schedule& s, Marks& marks)
      : Machine(s), inner_(ws, sink, s), ws_(ws), marks_(marks) {}

  void countdown(int j) override { inner_.countdown(j); }
  Bytes load(int j) override { return inner_.load(j); }
  void field(std::uint64_t at, std::uint64_t n) override { inner_.field(at, n); }
  void warn(int j, const Fault& fault) override { inner_.warn(j, fault); }
  bool wanted(int number) override { return inner_.wanted(number); }
  void drawing(bool on) override { inner_.drawing(on); }
  UnpackResult decode(const BlockRef& block, Buffer into) override {
    const UnpackResult r = inner_.decode(block, into);
    if (r.status == UnpackStatus::ok || r.status == UnpackStatus::stream_ends) {
      std::size_t& mark = into == Buffer::sheet ? marks_.sheet : marks_.canvas;
      mark = std::max<std::size_t>(mark, std::min<std::size_t>(r.length, kCanvasSize));
    }
    return r;
  }
  void copy_to_sheet(const BlockRef& block, std::uint64_t n) override {
    inner_.copy_to_sheet(block, n);
    marks_.sheet = std::max<std::size_t>(marks_.sheet, std::min<std::uint64_t>(n, kSheetBufSize));
  }
  void copy_to_canvas(const BlockRef& block, std::uint64_t from, std::uint64_t n) override {
    inner_.copy_to_canvas(block, from, n);
    marks_.canvas = std::max<std::size_t>(marks_.canvas, std::min<std::uint64_t>(n, kCanvasSize));
  }
  void shift_canvas(std::uint64_t from, std::uint64_t n) override {
    inner_.shift_canvas(from, n);
    marks_.canvas = std::max<std::size_t>(marks_.canvas, std::min<std::uint64_t>(n, kCanvasSize));
  }
  void palette_from_block(const BlockRef& block, std::uint64_t at) override { inner_.palette_from_block(block, at); }
  void palette_from_decoded(Buffer buffer, std::uint32_t length) override { inner_.palette_from_decoded(buffer, length); }
  void clear(std::uint64_t n) override {
    inner_.clear(std::min<std::uint64_t>(n, marks_.canvas));
    if (n >= marks_.canvas) marks_.canvas = 0;
  }
  void size(std::int32_t width, std::int32_t height) override { inner_.size(width, height); }
  bool place(const SheetRect& rect) override {
    if (rect.width > 0 && rect.height > 0) {
      // Row j writes at most canvas bytes [d(j), d(j) + width), d rising or
      // falling by the row length from row to row.
      for (const std::int64_t j : {std::int64_t{0}, std::int64_t{rect.height} - 1}) {
        const std::int64_t end = (rect.dst_y + j) * std::int64_t{ws_.img_width} + rect.dst_x + rect.width;
        marks_.canvas = std::max<std::size_t>(marks_.canvas,
                                              static_cast<std::size_t>(std::clamp<std::int64_t>(end, 0, kCanvasSize)));
      }
    }
    return inner_.place(rect);
  }
  void finish(const PictureInfo& info, const Fault& why) override { inner_.finish(info, why); }

 private:
  DrawingMachine inner_;
  Workspace& ws_;
  Marks& marks_;
};

Workspace& workspace(Marks& marks) {
  static const std::unique_ptr<Workspace> ws = std::make_unique<Workspace>();
  std::fill_n(ws->canvas.begin(), marks.canvas, std::uint8_t{0});
  std::fill_n(ws->sheet_buf.begin(), marks.sheet, std::uint8_t{0});
  ws->palette.fill(0);
  ws->img_width = ws->img_height = 0;
  ws->entry_len = 0;
  marks = {};
  return *ws;
}

// Walks the entries of the small archive that are not empty.
void walk(Machine& m, const Small& small) {
  Carry carry;
  carry.next_number = small.first_number;
  for (int e = small.first; e <= small.last; ++e) m.schedule().walk(m, e, carry);
}

// An archive whose bytes are held elsewhere.
class ViewArchive final : public Archive {
 public:
  explicit ViewArchive(Bytes bytes) : bytes_(bytes) {}
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> dst) override {
    if (offset >= bytes_.size()) return 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(dst.size(), bytes_.size() - offset));
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n, dst.begin());
    return n;
  }

 private:
  Bytes bytes_;
};

// A sink that hands everything to several.
class Tee final : public Sink {
 public:
  explicit Tee(std::vector<Sink*> sinks) : sinks_(std::move(sinks)) {}
  void countdown(int remaining, int digits) override {
    for (Sink* s : sinks_) s->countdown(remaining, digits);
  }
  void save(const Picture& picture, const PictureInfo& info) override {
    for (Sink* s : sinks_) s->save(picture, info);
  }
  void refuse(const Refusal& refusal) override {
    for (Sink* s : sinks_) s->refuse(refusal);
  }
  void warn(int entry, const Fault& fault) override {
    for (Sink* s : sinks_) s->warn(entry, fault);
  }

 private:
  std::vector<Sink*> sinks_;
};

// Converts the small archive `archive` with `index`, each picture, refusal
// and countdown value checked by CheckingSink (`thorough`: each picture
// written as a BMP too, each refusal worded) and handed to `sink`.
void convert(const Small& small, Bytes archive, Bytes index, Sink& sink, bool thorough) {
  static Marks marks;
  Workspace& ws = workspace(marks);
  fuzz::check(index.size() == kIndexSize, "an index of another length");
  std::copy(index.begin(), index.end(), ws.index_table.begin());
  ws.index_len = index.size();
  ws.pak = std::make_unique<ViewArchive>(archive);
  const Schedule& s = *small.schedule;
  fuzz::CheckingSink check(s.tag, s.entries, s.countdown_width);
  check.keep_trace(false);
  check.thorough(thorough);
  check.window(small.first, small.last, small.first_number);
  Tee tee({&check, &sink});
  Drawing m(ws, tee, s, marks);
  walk(m, small);
  check.finish();
  ws.pak.reset();
}

// What one archive's inputs share: its pictures by output number, and its
// model. Both are kept from one input to the next, and what an input adds is
// taken back at the start of the next, so that an input costs what its own
// pictures cost and not what its output numbers do (an ADV picture's number
// is its entry): the pictures of the empty entries before the walk stay as
// they are, not made, reading nothing.
struct Kept {
  std::vector<pk::PictureValues> pictures;  // not made outside [first, end)
  int first = 0, end = 0;                   // the numbers of the last walk
  Schedule schedule;                        // the archive as its model sees it
  pk::ArchiveModel model;
  int placeholders = 0;  // model.pictures[0, placeholders) stand for empty entries' pictures
};

Kept& kept(const Schedule& s) {
  static std::array<Kept, kSchedules.size()> all;
  return all[place_of(s)];
}

// Keeps each picture of the walk, by output number.
class Keep final : public Sink {
 public:
  explicit Keep(Kept& k) : k_(k) {}
  void countdown(int, int) override {}
  void save(const Picture& picture, const PictureInfo& info) override {
    pk::PictureValues& v = at(info.number);
    v.made = true;
    v.entry = info.entry;
    v.width = picture.width;
    v.height = picture.height;
    v.pixels.assign(picture.pixels.begin(), picture.pixels.end());
    v.words = pk::colour_words(picture.palette);
  }
  void refuse(const Refusal& refusal) override { at(refusal.number).entry = refusal.entry; }
  void warn(int, const Fault&) override {}

 private:
  pk::PictureValues& at(int number) {
    const auto n = static_cast<std::size_t>(number);
    if (k_.pictures.size() <= n) k_.pictures.resize(n + 1);
    k_.end = std::max(k_.end, number + 1);
    return k_.pictures[n];
  }
  Kept& k_;
};

// Converts the small archive: its pictures by output number (those before
// the walk not made), up to `end`.
Kept& pictures(const Small& small) {
  Kept& k = kept(*small.schedule);
  for (int n = k.first; n < k.end; ++n) k.pictures[static_cast<std::size_t>(n)] = pk::PictureValues{};
  k.first = k.end = small.first_number;
  if (k.pictures.size() < static_cast<std::size_t>(k.end)) k.pictures.resize(static_cast<std::size_t>(k.end));
  Keep keep(k);
  // Each picture written as a BMP and each refusal worded in the replay
  // only: the whole-archive targets check those on every picture, and here
  // they would cost more than the rest of the conversion.
  convert(small, small.archive, small.index, keep, engine_check());
  return k;
}

// The model of the small archive: the recording machine's walk of the same
// entries, finished as model_archive finishes a model; the pictures before
// the walk (of the empty entries) stand in it as refused, reading nothing,
// so that picture n of the model is output number n. The model's archive
// ends with the walk: the layout moves the table values that point at or
// behind an entry it changes, except those past the end of the file, so
// the values after the walk's end, all past the end, stay whether the
// layout goes through them or not, and it costs nothing per entry of the
// whole table. (The replay's engine check lays out the whole table and
// compares.)
pk::ArchiveModel& model(const Small& small) {
  Kept& k = kept(*small.schedule);
  k.schedule = *small.schedule;
  k.schedule.entries = small.last + 1;
  pk::ArchiveModel& m = k.model;
  m.schedule = &k.schedule;
  m.storages.clear();
  m.refs.clear();
  m.readers.clear();
  const EmptyArchive& empty = empty_archive(*small.schedule);
  m.pictures.resize(static_cast<std::size_t>(std::min(k.placeholders, small.first_number)));
  for (int n = static_cast<int>(m.pictures.size()); n < small.first_number; ++n) {
    pk::PictureModel p;
    p.number = n;
    p.entry = empty.entry_of[static_cast<std::size_t>(n)];
    m.pictures.push_back(std::move(p));
  }
  k.placeholders = small.first_number;
  pk::RecordingMachine recorder(m, small.archive, small.index);
  walk(recorder, small);
  for (pk::Ref& r : m.refs) r.home_storage = r.storage;
  m.readers.assign(m.refs.size(), {});
  for (const pk::PictureModel& p : m.pictures) {
    for (const pk::Read& r : p.reads) m.readers[static_cast<std::size_t>(r.ref)].push_back({p.number, r.lo, r.hi});
  }
  return m;
}

// What an input may cost. Every stage (the two conversions, the model, the
// edit's target, the solver, the layout, the comparison) goes over each
// pixel of the pictures walked and each byte of their sheets, and in the
// fuzzing build (ASan, UBSan, coverage with comparisons traced) that costs
// about half a microsecond a pixel: an ETC picture of 3,072 pixels takes
// 2.5 ms an input. So the target converts and repacks a walk whose pictures
// hold at most kPixelBudget pixels and whose sheets decode to at most
// kSheetBudget bytes: small ADV composites and ETC sheet lists, entries the
// fuzzer makes small. A larger one (the sample sets' pictures, every OP
// block, an ADV two-half picture) is only measured, by a walk that reads the
// entries' fields and the sheets' headers; the whole-archive targets
// convert and repack those.
constexpr std::uint64_t kPixelBudget = 1024;
constexpr std::uint64_t kSheetBudget = 8 * 1024;

// A walk that only measures what the others would do: the pixels of the
// pictures made, of the rectangles placed and of the blocks copied (a
// picture refused after its sheet was placed costs the placing), and the
// bytes the sheets decode to, read from the sheets' headers without
// decoding them (a sheet whose stream ends early counts as whole): an upper
// bound, at the cost of reading the entries' fields.
class Measure final : public Machine {
 public:
  Measure(const Schedule& s, Bytes archive, Bytes index) : Machine(s), archive_(archive), index_(index) {}

  void countdown(int) override {}
  Bytes load(int j) override {
    const EntryBounds b = entry_bounds(index_, schedule(), j);
    entry_ = b.start < archive_.size()
                 ? archive_.subspan(b.start, static_cast<std::size_t>(std::min<std::uint64_t>(b.wanted(), archive_.size() - b.start)))
                 : Bytes();
    return entry_;
  }
  void field(std::uint64_t, std::uint64_t) override {}
  void warn(int, const Fault&) override {}
  bool wanted(int) override { return true; }
  void drawing(bool) override {}
  UnpackResult decode(const BlockRef& block, Buffer into) override {
    const auto n = block.offset < entry_.size() ? flagrun_length(entry_.subspan(block.offset)) : std::nullopt;
    if (!n) return {UnpackStatus::no_header, 0, 0};
    if (*n > (into == Buffer::sheet ? kSheetBufSize : kCanvasSize)) return {UnpackStatus::too_large, *n, 0};
    sheets += *n;
    return {UnpackStatus::ok, *n, 0};
  }
  void copy_to_sheet(const BlockRef&, std::uint64_t n) override { sheets += n; }
  void copy_to_canvas(const BlockRef&, std::uint64_t, std::uint64_t n) override { pixels += n; }
  void shift_canvas(std::uint64_t, std::uint64_t) override {}
  void palette_from_block(const BlockRef&, std::uint64_t) override {}
  void palette_from_decoded(Buffer, std::uint32_t) override {}
  void clear(std::uint64_t) override {}
  void size(std::int32_t width, std::int32_t height) override {
    width_ = width;
    height_ = height;
  }
  bool place(const SheetRect& rect) override {
    if (rect.width > 0 && rect.height > 0) pixels += std::uint64_t(rect.width) * std::uint64_t(rect.height);
    return sheet_rect_inside(kSheetBufSize, kCanvasSize, width_, rect);
  }
  void finish(const PictureInfo&, const Fault& why) override {
    if (why.ok() && width_ > 0 && height_ > 0) pixels += std::uint64_t(width_) * std::uint64_t(height_);
  }

  std::uint64_t pixels = 0, sheets = 0;

 private:
  Bytes archive_, index_;
  Bytes entry_;
  std::int32_t width_ = 0, height_ = 0;
};

bool within_budget(const Small& small) {
  Measure m(*small.schedule, small.archive, small.index);
  walk(m, small);
  return m.pixels <= kPixelBudget && m.sheets <= kSheetBudget;
}

// Gives back what the input took of what is kept (a fuzzer that sees more
// allocations than frees looks for a leak, which costs more than the run).
void release(const Small& small) {
  Kept& k = kept(*small.schedule);
  for (int n = k.first; n < k.end; ++n) k.pictures[static_cast<std::size_t>(n)] = pk::PictureValues{};
  k.end = k.first;
  pk::ArchiveModel& m = k.model;
  m.pictures.resize(std::min(m.pictures.size(), static_cast<std::size_t>(k.placeholders)));
  m.storages.clear();
  m.refs.clear();
  m.readers.clear();
  m.entries.clear();
}

// ---------------------------------------------------------------- the edit

struct Edit {
  int number = 0;
  const pk::PictureValues* original = nullptr;
  DecodedImage image;         // as handed to the engine
  pk::EditColours colours;    // as the engine reads it
  pk::EditTarget target;
};

// The edit of `original` before the changes: its own pixels and colours.
DecodedImage edit_image(const pk::PictureValues& original, bool true_colour, int palette_entries) {
  DecodedImage image;
  image.width = original.width;
  image.height = original.height;
  if (!true_colour) {
    image.kind = ImageKind::indexed;
    image.pixels = original.pixels;
    // A shortened palette keeps every entry a pixel uses, as an editor
    // writes one: cutting used entries would turn most pixels into another
    // colour, an edit the whole-archive repack target makes.
    const std::uint8_t top = image.pixels.empty() ? 0 : *std::max_element(image.pixels.begin(), image.pixels.end());
    const int entries = std::max(palette_entries, top + 1);
    image.palette.resize(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i) {
      image.palette[static_cast<std::size_t>(i)] = pk::shown_colour(original.words[static_cast<std::size_t>(i)]);
    }
    return image;
  }
  image.kind = ImageKind::rgba;
  image.pixels.reserve(4 * original.pixels.size());
  for (const std::uint8_t v : original.pixels) {
    const Rgba c = pk::shown_colour(original.words[v]);
    image.pixels.insert(image.pixels.end(), {c.r, c.g, c.b, c.a});
  }
  return image;
}

// Changes `what` of edit e; the runs of pixels together take at most `left`
// pixels (see kChangedPixels).
void apply_change(Edit& e, std::uint32_t what, std::uint32_t position, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                  std::size_t& left) {
  DecodedImage& im = e.image;
  const std::size_t n = e.original->pixels.size();
  if (n == 0) return;
  const bool tc = im.kind == ImageKind::rgba;
  const std::size_t bpp = tc ? 4 : 1;
  const std::size_t at = position % n;
  const bool palette_entry = (what & 3) == 1 && !tc;
  const std::size_t run = palette_entry ? 0 : std::min({std::size_t{1} + ((what >> 2) & 31), n - at, left});
  left -= run;
  const auto set = [&](std::size_t i, Rgba c, std::uint8_t index) {
    if (tc) {
      im.pixels[4 * i] = c.r;
      im.pixels[4 * i + 1] = c.g;
      im.pixels[4 * i + 2] = c.b;
      im.pixels[4 * i + 3] = c.a;
    } else {
      im.pixels[i] = index;
    }
  };
  switch (what & 3) {
    case 0:
      for (std::size_t i = at; i < at + run; ++i) set(i, pk::shown_colour(e.original->words[r]), r);
      break;
    case 1:
      if (tc) {
        for (std::size_t i = at; i < at + run; ++i) set(i, Rgba{r, g, b, 255}, 0);
      } else if ((position & 0xFF) < im.palette.size()) {
        im.palette[position & 0xFF] = Rgba{r, g, b, 255};
      }
      break;
    case 2:
      for (std::size_t i = at; i < at + run; ++i) set(i, Rgba{0, 0, 0, 0}, 0);
      break;
    case 3: {
      const std::size_t back = std::size_t{r} * static_cast<std::size_t>(im.width);
      for (std::size_t i = at; i < at + run; ++i) {
        if (i < back) continue;
        std::copy_n(&im.pixels[bpp * (i - back)], bpp, &im.pixels[bpp * i]);
      }
      break;
    }
  }
}

// A picture as a conversion gave it, or its refusal.
struct Seen {
  bool made = false;
  std::int32_t width = 0, height = 0;
  Bytes pixels;
  pk::ColourWords words{};
};

Seen seen(const pk::PictureValues& v) { return {v.made, v.width, v.height, v.pixels, v.words}; }

bool same_picture(const Seen& a, const Seen& b) {
  if (a.made != b.made) return false;
  return !a.made || (a.width == b.width && a.height == b.height &&
                     std::equal(a.pixels.begin(), a.pixels.end(), b.pixels.begin(), b.pixels.end()) && a.words == b.words);
}

// Checks a picture of the repacked archive against the edit as it was read:
// its size, index 0 where the edit is transparent, and (unless colours the
// palette lacks may take the nearest one) each pixel's colour at the 5 bits
// per channel the archive stores. Gives what is wrong, or null.
const char* check_edited(const Edit& e, bool nearest, const Seen& got) {
  const pk::EditColours& c = e.colours;
  if (!got.made || got.width != c.width || got.height != c.height) return "an edited picture lost its size or was refused";
  for (std::size_t i = 0; i < got.pixels.size(); ++i) {
    const std::uint16_t want = c.five(i);
    if (want == pk::kClear5) {
      if (got.pixels[i] != 0) return "a transparent pixel of an edit is not index 0";
    } else if (!nearest && (got.words[got.pixels[i]] & 0x7FFF) != want) {
      return "an edited picture does not show the edit's colour";
    }
  }
  return nullptr;
}

// Checks each picture of the repacked archive as the conversion hands it
// over: an edited one against its edit, every other against its original.
// The first fault is kept, to be a finding where the engine's comparison,
// made in the same walk, passed.
class RepackedSink final : public Sink {
 public:
  RepackedSink(const std::vector<pk::PictureValues>& originals, int end, const std::vector<Edit>& edits, bool nearest,
               int first_number)
      : originals_(originals), end_(end), edits_(edits), nearest_(nearest), next_(first_number) {}
  void countdown(int, int) override {}
  void save(const Picture& picture, const PictureInfo& info) override {
    picture_(info.number, {true, picture.width, picture.height, picture.pixels, pk::colour_words(picture.palette)});
  }
  void refuse(const Refusal& refusal) override { picture_(refusal.number, {}); }
  void warn(int, const Fault&) override {}
  const char* fault() const {
    if (fault_ == nullptr && next_ != end_) return "the repacked archive gives another number of pictures";
    return fault_;
  }

 private:
  void picture_(int number, const Seen& got) {
    if (fault_ != nullptr) return;
    if (number != next_++ || number >= end_) {
      fault_ = "the repacked archive gives another number of pictures";
      return;
    }
    const auto e = std::find_if(edits_.begin(), edits_.end(), [number](const Edit& x) { return x.number == number; });
    if (e != edits_.end()) {
      fault_ = check_edited(*e, nearest_, got);
    } else if (!same_picture(got, seen(originals_[static_cast<std::size_t>(number)]))) {
      fault_ = "a picture the edit did not ask for changed";
    }
  }

  const std::vector<pk::PictureValues>& originals_;
  int end_;
  const std::vector<Edit>& edits_;
  bool nearest_;
  int next_;
  const char* fault_ = nullptr;
};

// How far an input got, said on standard error with PAK2BMP_FUZZ_REACH=1.
void reached(const char* stage) {
  static const bool on = [] {
    const char* v = std::getenv("PAK2BMP_FUZZ_REACH");
    return v != nullptr && std::strcmp(v, "1") == 0;
  }();
  if (on) std::fprintf(stderr, "reached: %s\n", stage);
}

// The whole engine over the small archive: its originals are the walk's,
// and where `pass` applied every edit, the engine applies them too (its
// first pass is the one made here), with the same archive and index.
void check_with_engine(const Small& small, const Kept& k, const std::vector<Edit>& edits, bool nearest,
                       const pk::Layout* pass) {
  const Schedule& s = *small.schedule;
  const Buf none;
  pk::GameBytes game{small.index, {}};
  for (const Schedule& t : kSchedules) game.archives.push_back(&t == &s ? small.archive : Bytes(none));
  const pk::Repacker engine(game);
  const std::vector<pk::PictureValues>& whole = engine.originals(place_of(s));
  const auto end = static_cast<std::size_t>(k.end);
  for (std::size_t n = 0; n < std::max(whole.size(), end); ++n) {
    const pk::PictureValues none_made;
    const pk::PictureValues& a = n < whole.size() ? whole[n] : none_made;
    const pk::PictureValues& b = n < end ? k.pictures[n] : none_made;
    fuzz::check(n < static_cast<std::size_t>(small.first_number) ? !a.made : same_picture(seen(a), seen(b)),
                "the whole archive converts otherwise than the entries walked");
  }
  if (pass == nullptr) return;
  std::vector<pk::EditInput> inputs;
  for (const Edit& e : edits) {
    pk::EditInput in;
    in.name = output_name(s.tag, e.number);
    DecodedImage image = e.image;
    in.load = [image](std::uint64_t) {
      pk::EditContent c;
      c.image = image;
      return c;
    };
    inputs.push_back(std::move(in));
  }
  const pk::RepackResult r = engine.repack(std::move(inputs), {.nearest = nearest});
  fuzz::check(!r.diverged, "the engine found an archive without edits converting otherwise");
  for (const pk::EditReport& report : r.reports) {
    fuzz::check(report.outcome == pk::EditOutcome::applied, "the engine refused an edit the pass here applied");
  }
  fuzz::check(r.archives[place_of(s)].bytes == pass->archive, "the engine wrote another archive than the pass here");
  fuzz::check(r.index.bytes == pass->index, "the engine wrote another index than the pass here");
}

// The most pixels the runs of an input's changes set, together. Every pixel
// an edit changes costs the solver a pass over the pixels that read what it
// pins, so an edit's cost grows with the product of the two; a few dozen
// changed pixels find what a thousand do, at a small part of the cost.
constexpr std::size_t kChangedPixels = 48;

// One change of an edit, as the input gives it.
struct Change {
  std::uint32_t what = 0, position = 0;
  std::uint8_t r = 0, g = 0, b = 0;
};

// The repack of the built entry's pictures `numbers` (output order), as the
// engine's first pass over an archive makes it: each edit's target chosen
// in output order (over the palettes the edits before it left, as the
// engine's palette book gives them), solved in output order, the changed
// entries laid out, the new archive converted and compared. Gives the
// layout when every edit was applied and the comparison passed; nothing
// where an edit is refused on the way (the engine would make the pass again
// without it, or rebuild an ADV entry whole, which the whole-archive
// targets reach) or the comparison failed (the engine refuses the edits
// then and keeps the game's bytes: its safety net, which the whole-archive
// repack target checks as well).
std::optional<pk::Layout> repack(const Small& small, pk::ArchiveModel& m, const Kept& k, const std::vector<int>& numbers,
                                 std::uint32_t changes, const std::vector<Change>& list, bool true_colour, bool nearest,
                                 std::vector<Edit>& edits) {
  const Schedule& s = *small.schedule;
  const std::vector<pk::PictureValues>& originals = k.pictures;
  const int palette_entries = 256 >> (changes >> 5);
  for (const int n : numbers) {
    Edit e;
    e.number = n;
    e.original = &originals[static_cast<std::size_t>(n)];
    e.image = edit_image(*e.original, true_colour, palette_entries);
    edits.push_back(std::move(e));
  }
  std::size_t left = kChangedPixels;
  for (const Change& ch : list) {
    Edit& e = edits[(ch.what >> 7) % edits.size()];
    apply_change(e, ch.what, ch.position, ch.r, ch.g, ch.b, left);
  }
  for (Edit& e : edits) e.colours = pk::edit_colours(e.image);

  pk::PaletteBook book(m, originals);
  const auto edit_of = [&](int q) -> const pk::EditColours* {
    const auto it = std::find_if(edits.begin(), edits.end(), [q](const Edit& x) { return x.number == q; });
    return it == edits.end() ? nullptr : &it->colours;
  };
  for (Edit& e : edits) {
    const bool alone = book.others(e.number).empty();
    const pk::EditRefusal r = pk::make_target(e.colours, *e.original, alone ? pk::own_palette(*e.original) : book.share_for(e.number, edit_of),
                                              nearest, e.target);
    if (r) {
      reached("edit refused before the solver");
      return std::nullopt;  // colours the palette lacks
    }
    if (!alone) book.took(e.number, e.target);
  }

  std::vector<const pk::EditTarget*> targets(m.pictures.size(), nullptr);
  for (const Edit& e : edits) targets[static_cast<std::size_t>(e.number)] = &e.target;
  pk::Solver solver(m, originals, targets);
  for (const Edit& e : edits) {
    if (solver.solve(e.number).refusal) {
      reached("edit refused by the solver");
      return std::nullopt;
    }
  }
  pk::Layout layout = pk::lay_out(m, small.archive, small.index);
  if (!layout.failures.empty()) {
    reached("edit refused by the layout");
    return std::nullopt;
  }

  // Outside the entries walked, the new archive is the old one: the index
  // is the same but for the values from the start of the walk's second entry
  // to its end, which is the end of the new archive; so every other entry
  // loads what it did (nothing), and the other archives' tables stand.
  fuzz::check(layout.index.size() == small.index.size(), "the layout changed the length of the index");
  const std::size_t lo = 4 * static_cast<std::size_t>(s.table_start + small.first + 1);
  const std::size_t hi = 4 * static_cast<std::size_t>(s.table_start + small.last + 2);
  fuzz::check(std::equal(small.index.begin(), small.index.begin() + static_cast<std::ptrdiff_t>(lo), layout.index.begin()) &&
                  std::equal(small.index.begin() + static_cast<std::ptrdiff_t>(hi), small.index.end(),
                             layout.index.begin() + static_cast<std::ptrdiff_t>(hi)),
              "the layout changed the table outside the entries walked");
  fuzz::check(le32(layout.index, hi - 4) == static_cast<std::uint32_t>(layout.archive.size()),
              "the walk's last entry does not end the new archive");

  // The engine's comparison; where it passes, every picture is also
  // checked here against the edit as read or its original.
  std::vector<pk::ExpectedPicture> expected;
  for (int n = 0; n < k.end; ++n) expected.push_back(pk::expect_original(originals[static_cast<std::size_t>(n)]));
  for (const Edit& e : edits) {
    pk::ExpectedPicture& x = expected[static_cast<std::size_t>(e.number)];
    x.width = e.target.width;
    x.height = e.target.height;
    x.pixels = e.target.pixels;
    x.words = &e.target.words;
  }
  pk::VerifySink verify(std::move(expected));
  RepackedSink repacked(originals, k.end, edits, nearest, small.first_number);
  Tee both({&verify, &repacked});
  convert(small, layout.archive, layout.index, both, false);
  for (const int d : verify.differs()) {
    if (d >= small.first_number) {
      reached("edit refused by the comparison");
      return std::nullopt;
    }
  }
  if (const char* fault = repacked.fault()) fuzz::fail(fault);
  reached(layout.changed() ? "edit applied" : "edit applied without a change");
  return layout;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Cursor cursor(Bytes(data, size));
  const Schedule& s = *kArchives[cursor.u8() % 3];
  const int j = static_cast<int>(cursor.le16() % static_cast<std::uint32_t>(s.entries));
  const std::uint32_t window = cursor.u8();
  const std::uint32_t picks = cursor.u8();
  const std::uint32_t changes = cursor.u8();
  std::vector<Change> list;
  for (std::uint32_t c = 0; c < (changes & 31); ++c) {
    Change ch;
    ch.what = cursor.u8();
    ch.position = cursor.le24();
    ch.r = static_cast<std::uint8_t>(cursor.u8());
    ch.g = static_cast<std::uint8_t>(cursor.u8());
    ch.b = static_cast<std::uint8_t>(cursor.u8());
    list.push_back(ch);
  }
  const bool true_colour = (window >> 5 & 1) != 0;
  const bool nearest = (window >> 6 & 1) != 0;
  const int set = static_cast<int>(window >> 3 & 3) % 3;
  const Small small = build(s, j, static_cast<int>(window & 3), (window >> 2 & 1) != 0, set, cursor.rest());

  // An input whose pictures or sheets are large is only measured (see
  // kPixelBudget), but for the replay, which takes every input whole.
  if (!engine_check() && !within_budget(small)) {
    reached("measured only: large pictures or sheets");
    return 0;
  }
  pk::ArchiveModel& m = model(small);
  // The game's pictures, and the model's record of them.
  const Kept& k = pictures(small);
  fuzz::check(m.pictures.size() == static_cast<std::size_t>(k.end), "the model records another number of pictures than were made");
  std::vector<int> made;  // the numbers of the built entry's pictures that were made
  for (int n = small.first_number; n < k.end; ++n) {
    const pk::PictureModel& p = m.pictures[static_cast<std::size_t>(n)];
    const pk::PictureValues& v = k.pictures[static_cast<std::size_t>(n)];
    fuzz::check(p.number == n && p.entry == v.entry, "the model numbers a picture otherwise");
    fuzz::check(p.made == v.made, "the model and the conversion disagree on whether a picture was made");
    fuzz::check(!v.made || (p.width == v.width && p.height == v.height), "the model gives a picture another size");
    if (v.made && v.entry == j) made.push_back(n);
  }
  std::vector<Edit> edits;
  std::optional<pk::Layout> pass;
  if (!made.empty()) {
    std::vector<int> numbers{made[(picks & 15) % made.size()]};
    if ((picks >> 4) != 0) numbers.push_back(made[((picks >> 4) - 1) % made.size()]);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    pass = repack(small, m, k, numbers, changes, list, true_colour, nearest, edits);
  } else {
    reached("no picture of the entry made");
  }
  if (engine_check()) check_with_engine(small, k, edits, nearest, pass ? &*pass : nullptr);
  release(small);
  return 0;
}
