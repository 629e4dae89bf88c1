#pragma once
// Turning an edit into storage bytes. For each pixel the edit changes, the
// solver assigns a source: for a new value v other than 0 the sheet pixel
// that shows there now (so that what is transparent stays so), unless a
// sheet pixel above it, showing nothing now, can take v without changing a
// byte another picture reads; where nothing shows, the topmost one that can;
// for 0 every sheet pixel placed there; a copied pixel has its one source.
// Each assignment pins its source; a source needed with two values is a
// conflict. Pixels that did not change but read a pinned source are then
// evaluated again and, where they would change, given pins of their own by
// the same rule. Changed colour words pin the bytes they come from. A
// picture that reads one block through two references of its own gets, on
// a conflict, an own copy for all but one of them, once.
//
// Then every other picture that reads a changed byte is evaluated. One that
// would show something other than its target (its own edit, or else what
// it showed) is disturbed, and the solver, in this order:
// - gives the edited picture its own copy of the block, where it reaches
//   the block through a reference that may be pointed elsewhere and the
//   disturbed picture through another;
// - keeps the disturbed picture's values by pins on bytes only it reads;
// - refuses the edit, naming the disturbed picture.
// An applied edit changes the storages; the edits of one archive are solved
// in output order, each over the bytes the ones before it left.
//
// One attempt at an edit runs these phases in turn (solver.cpp has each
// one's contract at its head):
//   pin_edit        the bytes the edit changes: its pixels, its colour words,
//                   and the pixels of its own that those pins reach;
//   changed_bytes   which pinned bytes hold another value than now;
//   readers_of      the other pictures that read one of them;
//   disturbed_by    which of those would then show something they must not;
//   give_copies_for own copies of shared blocks for the edited picture;
//   adjust_others   pins on the disturbed pictures' own bytes, or a refusal.
// Copies change the model, so after them the attempt is made once more.

#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "pack/capture.hpp"
#include "pack/model.hpp"
#include "pack/refusal.hpp"
#include "pack/targets.hpp"

namespace pak2bmp::pack {

struct SolveResult {
  EditRefusal refusal;
  int copies = 0;           // blocks the picture was given its own copy of
  std::uint64_t bytes = 0;  // storage bytes changed
  std::vector<int> entries;  // the entries whose bytes it changed
};

class Solver {
 public:
  // `targets[n]` is the edit of picture n, or null for a picture that keeps
  // its original values `originals[n]`.
  Solver(ArchiveModel& model, const std::vector<PictureValues>& originals, std::vector<const EditTarget*> targets);

  SolveResult solve(int number);

  // Whether an applied edit has changed picture n (towards its own edit,
  // or as that edit itself): if n is then refused, the pass must be done
  // again without it.
  bool touched(int number) const { return touched_[static_cast<std::size_t>(number)]; }

 private:
  // How one source, or one pixel's stack, takes a value.
  enum class Assign { ok, outside, nothing, conflict };
  // A byte of a storage.
  struct Place {
    StorageId storage{};
    std::uint32_t at = 0;
    friend bool operator<(const Place& a, const Place& b) {
      return a.storage != b.storage ? a.storage < b.storage : a.at < b.at;
    }
  };
  // Another picture that an edit would change.
  struct Disturbed {
    int picture = 0;
    bool palette = false;             // a colour word of it would change
    std::vector<std::size_t> pixels;  // the pixels that would change
    std::set<RefId> refs;             // the references through which it reads changed bytes
  };
  struct Attempt;
  // How a phase ends: nothing, and the attempt goes on; or the value the
  // attempt ends with (none: solved, or, when copies were made, to be
  // solved once more over them).
  using Stop = std::optional<EditRefusal>;

  // A value of no known byte, and no pin.
  static constexpr int kUnknown = -1;
  static constexpr int kNoPin = -1;

  int value(Src s, bool pinned) const;
  int pin_of(Src s) const;
  bool pin(Src s, std::uint8_t v);
  void clear_pins();
  int eval(const PixelStack& st, bool pinned) const;
  int eval_word(Src palette, std::size_t k, bool pinned) const;
  template <typename Allow>
  Assign assign(const PixelStack& st, std::uint8_t t, int owner, const Allow& allow);
  bool exclusive(Src s, int number) const;
  // The pixels of a picture that read byte `at` of a storage.
  void pixels_at(const PictureModel& picture, StorageId storage, std::uint32_t at, std::vector<std::size_t>& out) const;
  // A picture's values as the storages hold them now (for one an edit moved).
  void current_of(int number, std::vector<int>& pixels, ColourWords& words) const;
  const std::uint8_t* target_pixels(int number) const;
  const ColourWords& target_words(int number) const;
  void rebuild_storage_refs();
  // Points `refs` (all at `storage`) at own copies; returns how many.
  int give_copies(StorageId storage, const std::vector<RefId>& refs);

  // One attempt at the edit of `a.number`, phase after phase.
  EditRefusal attempt(Attempt& a);
  Stop pin_edit(Attempt& a);
  void pin_changed_pixels(Attempt& a);
  Stop pin_colour_words(Attempt& a);
  Stop settle_own_pixels(Attempt& a);
  Stop check_colour_words(const Attempt& a) const;
  Stop end_on_conflict(Attempt& a);
  bool split_own_refs(Attempt& a);
  void note(Attempt& a, Assign r, std::size_t pixel) const;
  std::vector<Place> changed_bytes() const;
  std::set<int> readers_of(const std::vector<Place>& changed, int number) const;
  std::vector<Disturbed> disturbed_by(const std::vector<Place>& changed, const std::set<int>& readers, Attempt& a);
  bool give_copies_for(const std::vector<Disturbed>& disturbed, Attempt& a);
  EditRefusal adjust_others(const std::vector<Disturbed>& disturbed);
  void commit();

  ArchiveModel& m_;
  const std::vector<PictureValues>& originals_;
  std::vector<const EditTarget*> targets_;
  std::vector<bool> touched_;  // pictures whose values an applied edit changed
  std::vector<std::vector<RefId>> storage_refs_;  // by storage: the references that point at it
  // The pinned bytes: (storage, position) to value, and in pinning order.
  static std::uint64_t key(StorageId storage, std::uint32_t at) {
    return std::uint64_t(static_cast<std::uint32_t>(storage)) << 32 | at;
  }
  int pinned_value(StorageId storage, std::uint32_t at) const;
  std::unordered_map<std::uint64_t, std::uint8_t> pins_;
  std::vector<Place> pinned_;
  std::vector<Ref> refs_before_;  // the references before this edit's first copy
  std::size_t storages_before_ = 0;
  int last_disturbed_ = -1;
};

}  // namespace pak2bmp::pack
