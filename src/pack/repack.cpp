#include "pack/repack.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "base/text.hpp"
#include "convert/schedule.hpp"
#include "convert/workspace.hpp"
#include "output/names.hpp"
#include "pack/layout.hpp"
#include "pack/model.hpp"
#include "pack/solver.hpp"
#include "pack/targets.hpp"

namespace pak2bmp::pack {

namespace {

// An edit on its way through the engine.
struct Edit {
  std::size_t input = 0;  // its place among the edits handed in, and so among the reports
  PictureName picture;
  EditTarget target;
  EditRefusal refusal;
  bool pending = false;  // read and mapped; to be applied
  bool applied = false;
  SolveResult solved;
};

// The pass over one archive's edits: solved in output order, laid out,
// converted again and compared; an edit refused on the way is left out and
// the pass is made again, until one passes whole.
struct ArchiveRun {
  std::size_t place = 0;  // in kSchedules
  const Schedule* schedule = nullptr;
  const RepackSeams* seams = nullptr;
  Bytes file;  // the game's archive
  const std::vector<PictureValues>* originals = nullptr;
  std::vector<Edit*> edits;  // in output order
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

// Runs the passes over one archive until one passes whole; `index` is the
// index as the archives before this one left it, and receives this
// archive's table. On return every edit of the run is applied or refused,
// and `run.result` holds the new archive: the game's when nothing applied.
//
// A pass: the model of the archive as the game has it, each pending or
// applied edit solved in output order over the bytes the ones before it left
// (a refused one whose picture an earlier edit already moved starts the pass
// again without it), the changed entries laid out (an entry that cannot be
// refuses the edits that changed it, or all when none is known), and the new
// archive converted and compared with the edits and the originals. Every
// pass refuses at least one edit or ends the loop, so it ends.
void run_archive(ArchiveRun& run, std::vector<std::uint8_t>& index) {
  const std::vector<PictureValues>& originals = *run.originals;
  for (;;) {
    std::vector<Edit*> active;
    for (Edit* e : run.edits) {
      if (e->pending || e->applied) active.push_back(e);
    }
    if (active.empty()) {
      run.result.assign(run.file.begin(), run.file.end());
      return;
    }
    ArchiveModel model = model_archive(*run.schedule, run.file, index);
    if (run.seams->model) run.seams->model(run.place, model);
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

    Layout layout = lay_out(model, run.file, index);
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
    if (run.seams->layout) run.seams->layout(run.place, layout.archive);
    VerifySink verify(std::move(expected));
    convert_in_memory(*run.schedule, layout.index, layout.archive, verify);
    const std::vector<int> differs = verify.differs();
    if (differs.empty()) {
      run.result = std::move(layout.archive);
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

}  // namespace

Repacker::Repacker(GameBytes game) : game_(std::move(game)) {
  game_.archives.resize(kSchedules.size());
  originals_.resize(kSchedules.size());
  for (std::size_t a = 0; a < kSchedules.size(); ++a) {
    CaptureSink capture;
    convert_in_memory(kSchedules[a], game_.index, game_.archives[a], capture);
    originals_[a] = std::move(capture.pictures);
  }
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

  // Each edit's picture, read when it is needed, and what it asks for.
  for (Edit& e : edits) {
    if (e.refusal) continue;
    const PictureValues& original = originals_[e.picture.archive][static_cast<std::size_t>(e.picture.number)];
    if (!original.made) {
      e.refusal = refusal(RefusalKind::original_refused);
      continue;
    }
    EditContent content = inputs[e.input].load(kMaxEditFile);
    if (content.failure) {
      e.refusal = std::move(content.failure);
      if (e.refusal.kind == RefusalKind::file_too_large && e.refusal.limit == 0) e.refusal.limit = kMaxEditFile;
      continue;
    }
    DecodedImage image;
    if (content.image) {
      image = std::move(*content.image);
    } else {
      // A file of another size is refused from its header, before a pixel is read.
      ReadResult read = read_image(content.file, ReadLimits::exactly(kCanvasSize, original.width, original.height));
      content.file = {};
      if (read.error.fault == ReadFault::size_refused) {
        e.refusal = refusal(RefusalKind::size_differs);
        e.refusal.edit_width = read.error.width;
        e.refusal.edit_height = read.error.height;
        e.refusal.width = original.width;
        e.refusal.height = original.height;
        continue;
      }
      if (!read.ok()) {
        e.refusal = refusal(RefusalKind::unreadable);
        e.refusal.read = std::move(read.error);
        continue;
      }
      image = std::move(read.image);
    }
    e.refusal = make_target(std::move(image), original, options.nearest, e.target);
    if (e.refusal) continue;
    result.reports[e.input].counts.rounded = e.target.rounded;
    e.pending = true;
  }

  // Each archive with edits, and the index as they leave it.
  std::vector<std::uint8_t> new_index(game_.index.begin(), game_.index.end());
  std::vector<std::vector<std::uint8_t>> archives(kSchedules.size());
  std::vector<bool> applied_to(kSchedules.size(), false);
  for (std::size_t a = 0; a < kSchedules.size(); ++a) {
    ArchiveRun run;
    run.place = a;
    run.schedule = &kSchedules[a];
    run.seams = &options.seams;
    run.file = game_.archives[a];
    run.originals = &originals_[a];
    for (Edit& e : edits) {
      if (e.pending && e.picture.archive == a) run.edits.push_back(&e);
    }
    std::sort(run.edits.begin(), run.edits.end(),
              [](const Edit* x, const Edit* y) { return x->picture.number < y->picture.number; });
    run_archive(run, new_index);
    archives[a] = std::move(run.result);
    applied_to[a] = std::any_of(run.edits.begin(), run.edits.end(), [](const Edit* e) { return e->applied; });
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
      if (report.refusal.kind == RefusalKind::disturbs || report.refusal.kind == RefusalKind::verification) {
        report.refusal.other = name_of(e, report.refusal.other_picture);
      }
      continue;
    }
    report.outcome = EditOutcome::applied;
    report.counts.pixels = e.target.pixels_changed;
    report.counts.words = e.target.words_changed;
    report.counts.copies = e.solved.copies;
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
