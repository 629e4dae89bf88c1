#include "pack/repack.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "base/text.hpp"
#include "convert/adv.hpp"
#include "convert/schedule.hpp"
#include "convert/workspace.hpp"
#include "output/names.hpp"
#include "pack/layout.hpp"
#include "pack/model.hpp"
#include "pack/palettes.hpp"
#include "pack/parallel.hpp"
#include "pack/rebuild.hpp"
#include "pack/solver.hpp"
#include "pack/targets.hpp"

namespace pak2bmp::pack {

namespace {

// An edit on its way through the engine.
struct Edit {
  std::size_t input = 0;  // its place among the edits handed in, and so among the reports
  PictureName picture;
  EditColours colours;    // the picture as read
  EditTarget target;      // what it asks for, chosen anew in every pass
  EditRefusal refusal;
  bool pending = false;   // read; to be applied
  bool applied = false;
  SolveResult solved;
  int rebuilt = 0;        // entries rebuilt for it in the pass that applied it
  // The target was chosen when the edit was read, as for a palette no
  // other picture reads (then what every pass chooses), and why it could
  // not be.
  bool early = false;
  EditRefusal early_why;
};

// The pass over one archive's edits: solved in output order, laid out,
// converted again and compared; an edit refused on the way is left out and
// the pass is made again, until one passes whole.
struct ArchiveRun {
  std::size_t place = 0;  // in kSchedules
  const Schedule* schedule = nullptr;
  const RepackOptions* options = nullptr;
  Bytes file;  // the game's archive
  const std::vector<PictureValues>* originals = nullptr;
  std::vector<Edit*> edits;  // in output order
  std::optional<ArchiveModel> model;  // the game's model, made ahead for the first pass
  std::vector<std::uint8_t> index;    // in: the game's index; out: with this archive's new table
  std::vector<std::uint8_t> result;
};

void refuse(Edit& e, EditRefusal r) {
  e.refusal = std::move(r);
  e.pending = false;
  e.applied = false;
}

// A refusal of every edit the verification found at fault: picture `differs`
// did not convert as expected.
EditRefusal failed_verification(int differs) {
  EditRefusal r = refusal(RefusalKind::verification);
  r.other_picture = differs;
  return r;
}

// Failures of an in-place patch that a rebuilt entry does not have.
bool rebuild_helps(RefusalKind k) {
  switch (k) {
    case RefusalKind::outside_rectangles:
    case RefusalKind::nothing_holds:
    case RefusalKind::pixel_conflict:
    case RefusalKind::palette_conflict:
    case RefusalKind::size_differs:
    case RefusalKind::disturbs: return true;
    default: return false;
  }
}

// The entries of one pass that were rebuilt whole, and for whom.
class Rebuilds {
 public:
  explicit Rebuilds(ArchiveModel& model) : m_(model) {}

  bool has(int picture) const { return done_.count(picture) > 0; }
  const std::map<int, Rebuilt>& entries() const { return entries_; }

  // Rebuilds picture n's entry as a composite showing `pixels` (width x
  // height) with `words`. The bytes of its old sheet that other pictures
  // read are kept, with its length; its length changes only where no
  // later picture reads behind its own sheet at what the change moves.
  EditRefusal rebuild(int n, std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& pixels,
                      const ColourWords& words) {
    const PictureModel& pm = m_.picture(n);
    const EntryModel& e = m_.entry(pm.entry);
    if (!e.read || !e.whole) return refusal(RefusalKind::entry_damaged);
    // The entry's sheets, and what others read of them.
    std::vector<StorageId> sheets;
    std::uint32_t old_length = 0;
    SheetKeep keep;
    for (std::size_t r = 0; r < m_.refs.size(); ++r) {
      const Ref& ref = m_.refs[r];
      if (ref.entry != pm.entry || m_.storage(ref.storage).kind != StorageKind::packed) continue;
      if (std::find(sheets.begin(), sheets.end(), ref.storage) == sheets.end()) sheets.push_back(ref.storage);
      const std::vector<std::uint8_t>& bytes = m_.storage(ref.storage).bytes();
      old_length = std::max(old_length, static_cast<std::uint32_t>(bytes.size()));
      for (const ArchiveModel::Reader& reader : m_.readers_of(ref_id(r))) {
        if (reader.picture == n) continue;
        for (std::uint32_t pos = reader.lo; pos < reader.hi && pos < bytes.size(); ++pos) {
          keep.bytes.emplace_back(pos, bytes[pos]);
        }
      }
    }
    std::sort(keep.bytes.begin(), keep.bytes.end());
    keep.bytes.erase(std::unique(keep.bytes.begin(), keep.bytes.end()), keep.bytes.end());
    if (!keep.bytes.empty()) {
      // Bytes of one sheet only can be kept where they were.
      if (sheets.size() != 1) return disturbs_reader(n);
      keep.length = old_length;
    }
    const Bytes old(m_.storage(e.storage).original);
    const Bytes old_sheet = sheets.empty() ? Bytes{} : Bytes(m_.storage(sheets.front()).bytes());
    Rebuilt made;
    EditRefusal why = rebuild_composite(old, old_sheet, width, height, pixels, words, keep, made);
    if (!why && !keep.length && moves_what_others_read(pm.entry, std::max<std::uint64_t>(old_length, made.decoded.size()))) {
      if (sheets.size() != 1) return disturbs_reader(n);
      keep.length = old_length;
      why = rebuild_composite(old, old_sheet, width, height, pixels, words, keep, made);
    }
    if (why) {
      if (why.kind == RefusalKind::disturbs) return disturbs_reader(n);
      why.entry = pm.entry;
      return why;
    }
    if (!keep.bytes.empty()) made.old_sheet = sheets.front();
    entries_[pm.entry] = std::move(made);
    done_.insert(n);
    forget_reads(m_, n);
    return {};
  }

 private:
  // Whether a picture of an entry after `entry` reads, behind its own
  // sheet, sheet buffer bytes below `reach` that no sheet of an entry
  // between them covers: what entry `entry`'s sheets leave there changes
  // with their lengths.
  bool moves_what_others_read(int entry, std::uint64_t reach) const {
    for (const PictureModel& q : m_.pictures) {
      if (q.entry <= entry || !q.made || done_.count(q.number) > 0) continue;
      for (const Op& op : q.ops) {
        if (op.is_copy || op.stairs.empty()) continue;
        const auto [first, last] = sheet_span(op.rect);
        std::uint64_t covered = 0;
        for (const Layer& l : op.stairs) {
          if (l.block.is_byte() && m_.ref(l.block.ref).entry > entry) covered = std::max<std::uint64_t>(covered, l.length);
        }
        const std::uint64_t lo = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(first, 0)), covered);
        if (last >= 0 && lo <= static_cast<std::uint64_t>(last) && lo < reach) return true;
      }
    }
    return false;
  }

  // The refusal of a rebuild that would change a picture that reads the
  // entry's sheet bytes.
  EditRefusal disturbs_reader(int n) const {
    EditRefusal r = refusal(RefusalKind::disturbs);
    r.sharing = Sharing::behind_sheet;
    for (const RefId ref : refs_of_entry(m_.picture(n).entry)) {
      for (const ArchiveModel::Reader& reader : m_.readers_of(ref)) {
        if (reader.picture != n) {
          r.other_picture = reader.picture;
          if (m_.picture(reader.picture).palette.is_byte() && m_.ref(m_.picture(reader.picture).palette.ref).entry ==
                                                                   m_.picture(n).entry) {
            r.sharing = Sharing::palette;
          }
          return r;
        }
      }
    }
    r.other_picture = n;
    return r;
  }

  std::vector<RefId> refs_of_entry(int entry) const {
    std::vector<RefId> out;
    for (std::size_t r = 0; r < m_.refs.size(); ++r) {
      if (m_.refs[r].entry == entry) out.push_back(ref_id(r));
    }
    return out;
  }

  ArchiveModel& m_;
  std::map<int, Rebuilt> entries_;
  std::set<int> done_;  // the pictures rebuilt
};

// Whether picture n takes its palette from another entry's bytes (ADV 793).
bool borrows_palette(const ArchiveModel& m, int n) {
  const PictureModel& p = m.picture(n);
  return p.palette.is_byte() && m.ref(p.palette.ref).entry != p.entry;
}

// Whether picture n of the model may be rebuilt as a composite of its own:
// an ADV composite, or an ADV two-half picture that takes its palette from
// another entry (793), which a composite of its own does not.
bool rebuildable(const ArchiveModel& m, int n) {
  if (n < 0 || static_cast<std::size_t>(n) >= m.pictures.size()) return false;
  const PictureModel& p = m.picture(n);
  if (m.schedule != &kAdvSchedule || !p.made) return false;
  return p.layout == kAdvCompositeLayout || (p.layout == kAdvTwoHalfLayout && borrows_palette(m, n));
}

// Runs the passes over one archive until one passes whole; `run.index` is
// the game's index, and receives this archive's table. On return every
// edit of the run is applied or refused, and `run.result` holds the new
// archive: the game's when nothing applied.
//
// A pass: the model of the archive as the game has it; each pending or
// applied edit's target chosen in output order (targets.hpp, over the
// palettes as the edits before it left them); each solved in output order
// over the bytes the ones before it left, and where the patch in place
// fails, its entry rebuilt (an ADV composite), or the entry of the picture
// it would change (a refused one whose picture an earlier edit already
// moved starts the pass again without it); the changed entries laid out (an
// entry that cannot be refuses the edits that changed it, or all when none
// is known), and the new archive converted and compared with the edits and
// the originals. Every pass refuses at least one edit or ends the loop, so
// it ends.
void run_archive(ArchiveRun& run) {
  const std::vector<PictureValues>& originals = *run.originals;
  const RepackOptions& options = *run.options;
  for (bool first = true;; first = false) {
    std::vector<Edit*> active;
    for (Edit* e : run.edits) {
      if (e->pending || e->applied) active.push_back(e);
    }
    if (active.empty()) {
      run.result.assign(run.file.begin(), run.file.end());
      return;
    }
    ArchiveModel model = first && run.model ? std::move(*run.model) : model_archive(*run.schedule, run.file, run.index);
    run.model.reset();
    if (options.seams.model) options.seams.model(run.place, model);

    // What each edit asks for, in output order.
    std::map<int, Edit*> by_number;
    for (Edit* e : active) by_number[e->picture.number] = e;
    const auto edit_of = [&](int q) -> const EditColours* {
      const auto it = by_number.find(q);
      return it == by_number.end() || !(it->second->pending || it->second->applied) ? nullptr : &it->second->colours;
    };
    PaletteBook book(model, originals);
    std::vector<const EditTarget*> targets(model.pictures.size(), nullptr);
    // The edits of pictures whose palette no other picture reads depend on
    // no other edit: they are chosen side by side; the others in output
    // order, each over what the ones before it took.
    std::vector<EditRefusal> why(active.size());
    std::vector<std::size_t> alone, shared;
    for (std::size_t k = 0; k < active.size(); ++k) {
      active[k]->pending = true;
      active[k]->applied = false;
      active[k]->rebuilt = 0;
      (book.others(active[k]->picture.number).empty() ? alone : shared).push_back(k);
    }
    const auto choose = [&](std::size_t k) {
      Edit& e = *active[k];
      const int n = e.picture.number;
      why[k] = make_target(e.colours, originals[static_cast<std::size_t>(n)], book.share_for(n, edit_of),
                           options.nearest, e.target);
    };
    parallel_for(options.jobs, alone.size(), [&](std::size_t i) {
      Edit& e = *active[alone[i]];
      if (e.early) {
        why[alone[i]] = e.early_why;
      } else {
        choose(alone[i]);
      }
    });
    for (const std::size_t k : shared) {
      active[k]->early = false;
      choose(k);
      if (!why[k]) book.took(active[k]->picture.number, active[k]->target);
    }
    for (std::size_t k = 0; k < active.size(); ++k) {
      if (why[k]) {
        refuse(*active[k], why[k]);
      } else {
        targets[static_cast<std::size_t>(active[k]->picture.number)] = &active[k]->target;
      }
    }
    // An edit whose palette is its own needs its colours no more: every
    // pass takes the target chosen.
    for (const std::size_t k : alone) {
      if (active[k]->early) active[k]->colours = EditColours{};
    }

    Solver solver(model, originals, targets);
    Rebuilds rebuilds(model);
    // The values a rebuilt picture must show: its edit's, or its own.
    const auto rebuild_picture = [&](int q) {
      const auto it = by_number.find(q);
      if (it != by_number.end() && (it->second->pending || it->second->applied)) {
        const EditTarget& t = it->second->target;
        return rebuilds.rebuild(q, t.width, t.height, t.pixels, t.words);
      }
      const PictureValues& o = originals[static_cast<std::size_t>(q)];
      return rebuilds.rebuild(q, o.width, o.height, o.pixels, o.words);
    };
    bool again = false;
    for (Edit* e : active) {
      if (!e->pending) continue;
      const int n = e->picture.number;
      const int entry = model.picture(n).entry;
      if (rebuilds.has(n)) {
        // Rebuilt already, for an edit before it that would have changed it.
        e->solved = {};
        e->solved.entries = {entry};
        e->pending = false;
        e->applied = true;
        continue;
      }
      e->solved = solver.solve(n);
      // Where the patch in place fails: the picture's own entry rebuilt, or
      // the entry of the picture it would change (the one that takes its
      // palette from the other, where a palette is what they share), and
      // the edit solved again, as often as that helps.
      for (int tries = 0; e->solved.refusal && tries < 4; ++tries) {
        const EditRefusal failed = e->solved.refusal;
        int r = n;
        if (failed.kind == RefusalKind::disturbs) {
          const int q = failed.other_picture;
          const bool mine = failed.sharing == Sharing::palette && borrows_palette(model, n);
          r = mine ? n : q;
        } else if (!rebuild_helps(failed.kind)) {
          break;
        }
        if (rebuilds.has(r) || !rebuildable(model, r)) break;
        EditRefusal why = rebuild_picture(r);
        if (!why) {
          ++e->rebuilt;
          if (r == n) {
            e->solved = {};
            e->solved.entries = {entry};
            break;
          }
          e->solved = solver.solve(n);
          continue;
        }
        if (r == n && why.kind == RefusalKind::disturbs && why.other_picture != n) {
          e->solved.refusal = why;  // its rebuild would change another: that one first
        } else if (why.kind == RefusalKind::out_of_reach && r != n) {
          why.other_picture = r;
          e->solved.refusal = why;
          break;
        } else {
          if (why.kind != RefusalKind::disturbs && why.kind != RefusalKind::entry_damaged) e->solved.refusal = why;
          break;
        }
      }
      if (e->rebuilt > 0 && !e->solved.refusal) {
        // The rebuilt entries are the edit's too.
        for (const auto& [j, r] : rebuilds.entries()) {
          if (std::find(e->solved.entries.begin(), e->solved.entries.end(), j) == e->solved.entries.end()) {
            e->solved.entries.push_back(j);
          }
        }
      }
      if (e->solved.refusal) {
        refuse(*e, e->solved.refusal);
        // Pictures that an earlier edit moved towards this one's edit would
        // keep that move, and entries rebuilt for it stay: the pass starts
        // again without it.
        if (solver.touched(n) || e->rebuilt > 0) again = true;
      } else {
        e->pending = false;
        e->applied = true;
      }
      if (again) break;
    }
    if (again) continue;

    Layout layout = lay_out(model, run.file, run.index, rebuilds.entries(), options.jobs);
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
      x.width = e->target.width;
      x.height = e->target.height;
      x.pixels = e->target.pixels;
      x.words = &e->target.words;
    }
    if (options.seams.layout) options.seams.layout(run.place, layout.archive);
    VerifySink verify(std::move(expected));
    convert_on_threads(*run.schedule, layout.index, layout.archive, options.jobs, verify);
    const std::vector<int> differs = verify.differs();
    if (differs.empty()) {
      run.result = std::move(layout.archive);
      run.index = std::move(layout.index);
      return;
    }
    // The edits that touched what a differing picture reads are rolled
    // back; when none is known, all of them.
    bool any = false;
    for (const int d : differs) {
      std::set<int> entries;
      if (static_cast<std::size_t>(d) < model.pictures.size()) {
        const PictureModel& p = model.picture(d);
        entries.insert(p.entry);
        for (const Read& r : p.reads) entries.insert(model.ref(r.ref).entry);
      }
      for (Edit* e : active) {
        if (!e->applied) continue;
        const bool touched = e->picture.number == d ||
                             std::any_of(e->solved.entries.begin(), e->solved.entries.end(),
                                         [&](int j) { return entries.count(j) > 0; });
        if (touched) {
          refuse(*e, failed_verification(d));
          any = true;
        }
      }
    }
    if (!any) {
      for (Edit* e : active) {
        if (e->applied) refuse(*e, failed_verification(differs.front()));
      }
    }
  }
}

// Bytes [4 * first, 4 * end) of the index (as far as it has them): the table
// of an archive.
Bytes table_of(Bytes index, const Schedule& s) {
  const std::size_t from = std::min(index.size(), 4 * static_cast<std::size_t>(s.table_start));
  const std::size_t to = std::min(index.size(), 4 * static_cast<std::size_t>(s.table_start + s.entries + 1));
  return index.subspan(from, to - from);
}

bool same_bytes(Bytes a, Bytes b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// The sizes an edit of a picture may have: a composite's any it can be
// rebuilt at, within the canvas; every other picture's its own.
ReadLimits limits_for(const PictureValues& original, std::size_t archive) {
  if (&kSchedules[archive] == &kAdvSchedule && original.layout == kAdvCompositeLayout) {
    return ReadLimits(kCanvasSize, [](std::int32_t w, std::int32_t h) { return composite_size(w, h); });
  }
  return ReadLimits::exactly(kCanvasSize, original.width, original.height);
}

}  // namespace

Repacker::Repacker(GameBytes game, int jobs) : game_(std::move(game)) {
  game_.archives.resize(kSchedules.size());
  originals_.resize(kSchedules.size());
  // The archives side by side, each decoded ahead on threads of its own
  // where threads are to spare.
  // Beside them, each archive's model, which the first repack takes: the
  // model's walk of ADV.PAK is the longest step before the edits can be
  // solved, and does not need them.
  const int per_archive = std::max(1, jobs / static_cast<int>(kSchedules.size()));
  models_.resize(kSchedules.size());
  parallel_for(jobs, 2 * kSchedules.size(), [&](std::size_t task) {
    const std::size_t a = task % kSchedules.size();
    if (task < kSchedules.size()) {
      models_[a] = std::make_unique<ArchiveModel>(model_archive(kSchedules[a], game_.archives[a], game_.index));
      return;
    }
    CaptureSink capture;
    convert_on_threads(kSchedules[a], game_.index, game_.archives[a], per_archive, capture);
    originals_[a] = std::move(capture.pictures);
  });
}

Repacker::~Repacker() = default;

std::vector<std::unique_ptr<ArchiveModel>> Repacker::take_models() const {
  const std::lock_guard<std::mutex> hold(models_lock_);
  std::vector<std::unique_ptr<ArchiveModel>> taken = std::move(models_);
  models_.clear();
  taken.resize(kSchedules.size());
  return taken;
}

RepackResult Repacker::repack(std::vector<EditInput> inputs, const RepackOptions& options) const {
  RepackResult result;
  result.reports.resize(inputs.size());

  // Which inputs are edits of a picture of the game; the others are passed
  // over.
  std::vector<Edit> edits;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EditReport& report = result.reports[i];
    report.name = inputs[i].name;
    const std::optional<PictureName> p = parse_picture_name(inputs[i].name);
    if (inputs[i].passed_over || !p ||
        static_cast<std::size_t>(p->number) >= originals_[p->archive].size()) {
      report.outcome = EditOutcome::passed_over;
      report.passed_over = inputs[i].passed_over.value_or(PassOver{});
      continue;
    }
    Edit e;
    e.input = i;
    e.picture = *p;
    edits.push_back(std::move(e));
  }

  // Two files that name one picture: which one was meant is not known, so
  // both are refused, each naming another.
  std::map<std::pair<std::size_t, int>, std::vector<std::size_t>> by_picture;
  for (std::size_t i = 0; i < edits.size(); ++i) by_picture[{edits[i].picture.archive, edits[i].picture.number}].push_back(i);
  for (const auto& [picture, which] : by_picture) {
    if (which.size() < 2) continue;
    for (const std::size_t i : which) {
      EditRefusal r = refusal(RefusalKind::given_twice);
      r.other = inputs[edits[which[i == which[0] ? 1 : 0]].input].name;
      edits[i].refusal = r;
    }
  }

  // The runs of the archives with edits to read; their models are made
  // while the edits are read.
  std::vector<ArchiveRun> runs(kSchedules.size());
  for (std::size_t a = 0; a < kSchedules.size(); ++a) {
    runs[a].place = a;
    runs[a].schedule = &kSchedules[a];
    runs[a].options = &options;
    runs[a].file = game_.archives[a];
    runs[a].originals = &originals_[a];
    runs[a].index.assign(game_.index.begin(), game_.index.end());
  }
  std::vector<std::size_t> modelled;
  for (const Edit& e : edits) {
    if (!e.refusal && std::find(modelled.begin(), modelled.end(), e.picture.archive) == modelled.end()) {
      modelled.push_back(e.picture.archive);
    }
  }

  // Each edit's picture, read when it is needed (asked for in file name
  // order, up to `jobs` files at once), and what it asks for as colours.
  std::vector<std::size_t> to_read;
  for (std::size_t k = 0; k < edits.size(); ++k) {
    if (!edits[k].refusal) to_read.push_back(k);
  }
  std::vector<std::unique_ptr<ArchiveModel>> made_models = take_models();
  parallel_for(options.jobs, modelled.size() + to_read.size(), [&](std::size_t task) {
    if (task < modelled.size()) {
      ArchiveRun& run = runs[modelled[task]];
      if (std::unique_ptr<ArchiveModel>& ready = made_models[modelled[task]]) {
        run.model = std::move(*ready);
        ready.reset();
      } else {
        run.model = model_archive(*run.schedule, run.file, run.index);
      }
      return;
    }
    // Each task reads one edit's file and decodes it: the tasks are handed
    // out in order, so the files are asked for in file name order, up to
    // `jobs` of them at once.
    Edit& e = edits[to_read[task - modelled.size()]];
    const PictureValues& original = originals_[e.picture.archive][static_cast<std::size_t>(e.picture.number)];
    if (!original.made) {
      e.refusal = refusal(RefusalKind::original_refused);
      return;
    }
    EditContent content = inputs[e.input].load(kMaxEditFile);
    if (content.failure) {
      e.refusal = std::move(content.failure);
      if (e.refusal.kind == RefusalKind::file_too_large && e.refusal.limit == 0) e.refusal.limit = kMaxEditFile;
      return;
    }
    const ReadLimits limits = limits_for(original, e.picture.archive);
    DecodedImage image;
    const bool composite = &kSchedules[e.picture.archive] == &kAdvSchedule && original.layout == kAdvCompositeLayout;
    const auto size_refused = [&](std::int32_t w, std::int32_t h) {
      e.refusal = refusal(composite ? RefusalKind::size_not_allowed : RefusalKind::size_differs);
      e.refusal.edit_width = w;
      e.refusal.edit_height = h;
      e.refusal.width = original.width;
      e.refusal.height = original.height;
    };
    if (content.image) {
      image = std::move(*content.image);
      if (!limits.accepts_size(image.width, image.height)) {
        size_refused(image.width, image.height);
        return;
      }
    } else {
      // A file of a size it may not have is refused from its header, before
      // a pixel is read.
      ReadResult read = read_image(content.file, limits);
      content.file = {};
      if (read.error.fault == ReadFault::size_refused) {
        size_refused(read.error.width, read.error.height);
        return;
      }
      if (!read.ok()) {
        e.refusal = refusal(RefusalKind::unreadable);
        e.refusal.read = std::move(read.error);
        return;
      }
      image = std::move(read.image);
    }
    if (options.keep_edits) result.reports[e.input].edit = image;
    e.colours = edit_colours(std::move(image));
    e.pending = true;
    // What it asks for where its palette is its own, chosen here, beside
    // the other edits being read.
    e.early = true;
    e.early_why = make_target(e.colours, original, own_palette(original), options.nearest, e.target);
  });
  made_models.clear();  // those of the archives without edits
  for (Edit& e : edits) {
    if (!e.refusal) result.reports[e.input].counts.rounded = e.colours.rounded;
  }

  // Each archive with edits, side by side: each changes only its own table
  // of the index.
  for (Edit& e : edits) {
    if (e.pending) runs[e.picture.archive].edits.push_back(&e);
  }
  for (ArchiveRun& run : runs) {
    std::sort(run.edits.begin(), run.edits.end(),
              [](const Edit* x, const Edit* y) { return x->picture.number < y->picture.number; });
  }
  parallel_for(options.jobs, runs.size(), [&](std::size_t a) { run_archive(runs[a]); });
  std::vector<std::uint8_t> new_index(game_.index.begin(), game_.index.end());
  std::vector<std::vector<std::uint8_t>> archives(kSchedules.size());
  std::vector<bool> applied_to(kSchedules.size(), false);
  for (std::size_t a = 0; a < kSchedules.size(); ++a) {
    const Schedule& s = kSchedules[a];
    const std::size_t from = std::min(new_index.size(), 4 * static_cast<std::size_t>(s.table_start));
    const std::size_t to = std::min(new_index.size(), 4 * static_cast<std::size_t>(s.table_start + s.entries + 1));
    std::copy(runs[a].index.begin() + static_cast<std::ptrdiff_t>(from),
              runs[a].index.begin() + static_cast<std::ptrdiff_t>(std::min(to, runs[a].index.size())),
              new_index.begin() + static_cast<std::ptrdiff_t>(from));
    archives[a] = std::move(runs[a].result);
    applied_to[a] = std::any_of(runs[a].edits.begin(), runs[a].edits.end(), [](const Edit* e) { return e->applied; });
  }

  // Each archive with applied edits was converted again and compared as it
  // was laid out. The others, when they are the game's archives byte for
  // byte and so are their tables in the index (an archive's converter reads
  // no other), convert as the game's did; otherwise they are converted too.
  for (std::size_t a = 0; a < kSchedules.size() && !result.diverged; ++a) {
    const Schedule& s = kSchedules[a];
    if (applied_to[a]) continue;
    if (same_bytes(archives[a], game_.archives[a]) && same_bytes(table_of(new_index, s), table_of(game_.index, s))) {
      continue;
    }
    std::vector<ExpectedPicture> expected;
    for (const PictureValues& v : originals_[a]) expected.push_back(expect_original(v));
    VerifySink verify(std::move(expected));
    convert_in_memory(s, new_index, archives[a], verify);
    if (!verify.differs().empty()) result.diverged = a;
  }

  // The reports. A refusal that names another picture of the archive names
  // it as the user knows it: by the name of its own edit when it has one,
  // else by the name the program gives it, with this edit's extension.
  const auto name_of = [&](const Edit& e, int number) {
    for (const Edit& o : edits) {
      if (o.picture.archive == e.picture.archive && o.picture.number == number) return inputs[o.input].name;
    }
    return output_name(kSchedules[e.picture.archive].tag, number, ascii_upper(e.picture.extension));
  };
  for (const Edit& e : edits) {
    EditReport& report = result.reports[e.input];
    if (!e.applied) {
      report.outcome = EditOutcome::refused;
      report.refusal = e.refusal;
      const RefusalKind k = report.refusal.kind;
      if ((k == RefusalKind::disturbs || k == RefusalKind::verification || k == RefusalKind::out_of_reach) &&
          report.refusal.other_picture >= 0) {
        report.refusal.other = name_of(e, report.refusal.other_picture);
      }
      continue;
    }
    report.outcome = EditOutcome::applied;
    report.counts.pixels = e.target.pixels_changed;
    report.counts.words = e.target.words_changed;
    report.counts.copies = e.solved.copies;
    report.counts.rebuilt = e.rebuilt;
    report.counts.moved = e.target.moved;
  }

  result.index.changed = !same_bytes(new_index, game_.index);
  result.index.bytes = std::move(new_index);
  result.archives.resize(kSchedules.size());
  for (std::size_t a = 0; a < kSchedules.size(); ++a) {
    result.archives[a].changed = !same_bytes(archives[a], game_.archives[a]);
    result.archives[a].bytes = std::move(archives[a]);
  }
  return result;
}

}  // namespace pak2bmp::pack
