#include "platform/transaction.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/text.hpp"
#include "platform/folder_ops.hpp"
#include "platform/temp_name.hpp"

namespace pak2bmp::platform {

namespace {

// ---- The journal ------------------------------------------------------------
//
// Text, written whole and renamed into place, so that it is there complete
// or not at all:
//
//   pak2bmp journal 1
//   pid 4321
//   put 9:INDEX.PAK 22:.INDEX.PAK.10e1-0.tmp 12:2049:1835093
//   drop 7:adv.pak 12:2049:1835011
//   end
//
// Every name and identity is given as its length, ':' and its bytes, so
// that a name may hold any byte a file name can. "put" is a new file: its
// final name, the temporary it waits under, and the temporary's identity
// (which the file keeps when it is renamed: a final name that has it holds
// the new file). "drop" is a file of the same name in another case, removed
// when it still is the file that was there.

constexpr std::string_view kJournalHead = "pak2bmp journal 1\n";

struct Put {
  std::string final_name, temp, id;
};
struct Drop {
  std::string name, id;
};
struct Journal {
  unsigned long pid = 0;
  std::vector<Put> puts;
  std::vector<Drop> drops;
};

void add_field(std::string& text, std::string_view field) {
  text += ' ';
  text += std::to_string(field.size());
  text += ':';
  text += field;
}

std::string journal_text(const Journal& j) {
  std::string text(kJournalHead);
  text += "pid " + std::to_string(j.pid) + "\n";
  for (const Put& p : j.puts) {
    text += "put";
    add_field(text, p.final_name);
    add_field(text, p.temp);
    add_field(text, p.id);
    text += '\n';
  }
  for (const Drop& d : j.drops) {
    text += "drop";
    add_field(text, d.name);
    add_field(text, d.id);
    text += '\n';
  }
  text += "end\n";
  return text;
}

// Reads the journal's text from the front; every step says whether what
// came was what the format has there.
class JournalReader {
 public:
  explicit JournalReader(std::string_view text) : text_(text) {}

  bool literal(std::string_view s) {
    if (text_.substr(pos_, s.size()) != s) return false;
    pos_ += s.size();
    return true;
  }
  bool number(unsigned long& value) {
    std::size_t digits = 0;
    value = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9' && digits < 12) {
      value = value * 10 + static_cast<unsigned long>(text_[pos_++] - '0');
      ++digits;
    }
    return digits > 0;
  }
  bool field(std::string& out) {
    unsigned long length = 0;
    if (!literal(" ") || !number(length) || !literal(":") || length > text_.size() - pos_) return false;
    out.assign(text_.substr(pos_, length));
    pos_ += length;
    return true;
  }
  bool at_end() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::optional<Journal> parse_journal(std::string_view text) {
  JournalReader r(text);
  Journal j;
  if (!r.literal(kJournalHead) || !r.literal("pid ") || !r.number(j.pid) || !r.literal("\n")) return std::nullopt;
  for (;;) {
    if (r.literal("put")) {
      Put p;
      if (!r.field(p.final_name) || !r.field(p.temp) || !r.field(p.id) || !r.literal("\n")) return std::nullopt;
      j.puts.push_back(std::move(p));
    } else if (r.literal("drop")) {
      Drop d;
      if (!r.field(d.name) || !r.field(d.id) || !r.literal("\n")) return std::nullopt;
      j.drops.push_back(std::move(d));
    } else if (r.literal("end\n") && r.at_end()) {
      return j;
    } else {
      return std::nullopt;
    }
  }
}

const std::string kJournal(kJournalName);

// ---- One publisher at a time ---------------------------------------------------

// The lock file's locks keep processes apart; threads of one process are
// kept apart here (a process's own locks do not stop its other threads).
// A flag under a mutex and a condition rather than a timed mutex, whose
// timed lock ThreadSanitizer does not see (and so reports every unlock).
class ProcessGate {
 public:
  // False when another thread of the process stays in for longer than `wait`.
  bool enter_within(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!free_.wait_for(hold, wait, [&] { return !busy_; })) return false;
    busy_ = true;
    return true;
  }
  void leave() {
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      busy_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  bool busy_ = false;
};

ProcessGate publications_of_this_process;

// The folder locked for the life of this object, or the reason it is not.
class FolderLock {
 public:
  FolderLock(FolderOps& ops, const PublishOptions& options) : ops_(ops) {
    const auto deadline = std::chrono::steady_clock::now() + options.wait;
    if (!publications_of_this_process.enter_within(options.wait)) {
      holder_ = ops.own_pid();
      return;
    }
    in_process_ = true;
    bool told = false;
    for (;;) {
      const LockTry t = ops.try_lock();
      if (t.locked || t.error != 0) {
        locked_ = t.locked;
        error_ = t.error;
        return;
      }
      holder_ = t.holder;
      if (std::chrono::steady_clock::now() >= deadline) return;
      if (!told && options.waiting) options.waiting(t.holder);
      told = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~FolderLock() {
    if (locked_) ops_.unlock();
    if (in_process_) publications_of_this_process.leave();
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool locked() const { return locked_; }
  int error() const { return error_; }
  unsigned long holder() const { return holder_; }

 private:
  FolderOps& ops_;
  bool in_process_ = false;
  bool locked_ = false;
  int error_ = 0;
  unsigned long holder_ = 0;
};

// ---- Completing a journal --------------------------------------------------------

bool holds(const Entry& e, const std::string& id) { return e.kind == Entry::Kind::file && !id.empty() && e.id == id; }

// Completes the journal of the folder, if there is one; the folder is
// locked. `found` receives the journal as read (when it could be read).
Recovery complete_journal(FolderOps& ops, std::optional<Journal>& found) {
  Recovery r;
  const Entry je = ops.look(kJournal);
  if (je.kind == Entry::Kind::missing) return r;
  r.outcome = Recovery::Outcome::not_completed;
  r.name = kJournal;
  std::string text;
  if (je.kind != Entry::Kind::file) {
    r.error = je.kind == Entry::Kind::unknown ? je.error : je.kind == Entry::Kind::folder ? EISDIR : EINVAL;
    return r;
  }
  if (!ops.read_small(kJournal, text, r.error)) return r;
  found = parse_journal(text);
  if (!found) {
    r.error = EILSEQ;  // not a journal this program wrote whole
    return r;
  }
  const Journal& j = *found;
  r.pid = j.pid;
  for (const Put& p : j.puts) r.files.push_back(p.final_name);
  r.name.clear();

  // First every file is looked at: a journal whose new file is gone
  // altogether cannot be completed, and nothing is touched then.
  enum class Step { rename, remove_temp, done };
  std::vector<Step> steps;
  for (const Put& p : j.puts) {
    const Entry temp = ops.look(p.temp);
    const Entry fin = ops.look(p.final_name);
    if (holds(temp, p.id)) {
      // Both names of one file: a rename that was cut short.
      steps.push_back(holds(fin, p.id) ? Step::remove_temp : Step::rename);
    } else if (holds(fin, p.id)) {
      steps.push_back(Step::done);
    } else {
      r.name = p.final_name;
      r.error = ENOENT;
      return r;
    }
  }
  for (std::size_t i = 0; i < j.puts.size(); ++i) {
    const Put& p = j.puts[i];
    if (steps[i] == Step::rename && !ops.replace(p.temp, p.final_name, r.error)) {
      r.name = p.final_name;
      return r;
    }
    if (steps[i] == Step::remove_temp) ops.remove(p.temp);
  }
  for (const Drop& d : j.drops) {
    if (ops.look(d.name).id == d.id) ops.remove(d.name);
  }
  // The journal goes only once the switch is on the disk.
  if (!ops.sync()) {
    r.error = errno != 0 ? errno : EIO;
    return r;
  }
  ops.remove(kJournal);
  ops.sync();
  r.outcome = Recovery::Outcome::completed;
  r.error = 0;
  return r;
}

// ---- Publishing -----------------------------------------------------------------

bool plain_name(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name == kJournalName || name == kLockName) return false;
  for (const char c : name) {
    if (c == '/' || c == '\0') return false;
#ifdef _WIN32
    if (c == '\\' || c == ':') return false;
#endif
  }
  return true;
}

// Whether the new set stands in for every file of an earlier one: each of
// its names is one of the set's in some case.
bool covers(std::span<const SetFile> files, const Journal& j) {
  const auto in_set = [&](const std::string& name) {
    return std::any_of(files.begin(), files.end(), [&](const SetFile& f) { return equal_ignoring_case(f.name, name); });
  };
  return std::all_of(j.puts.begin(), j.puts.end(), [&](const Put& p) { return in_set(p.final_name); }) &&
         std::all_of(j.drops.begin(), j.drops.end(), [&](const Drop& d) { return in_set(d.name); });
}

// Removes the hidden temporaries that killed publications of these names
// left (and their journals' temporaries): only those whose process is gone.
void sweep(FolderOps& ops, std::span<const SetFile> files, const std::vector<std::string>& names) {
  const unsigned long me = ops.own_pid();
  for (const std::string& n : names) {
    const auto parts = parse_temp_name(n);
    if (!parts) continue;
    const bool ours = parts->final_name == kJournalName ||
                      std::any_of(files.begin(), files.end(),
                                  [&](const SetFile& f) { return equal_ignoring_case(f.name, parts->final_name); });
    if (!ours || parts->pid == 0 || parts->pid == me || ops.alive(parts->pid)) continue;
    if (ops.look(n).kind == Entry::Kind::file) ops.remove(n);
  }
}

// The temporaries of a publication, removed when it leaves before its
// commit.
struct Temporaries {
  explicit Temporaries(FolderOps& o) : ops(o) {}
  ~Temporaries() {
    for (const std::string& t : names) ops.remove(t);
  }
  Temporaries(const Temporaries&) = delete;
  Temporaries& operator=(const Temporaries&) = delete;
  FolderOps& ops;
  std::vector<std::string> names;
};

PublishResult fail(PublishResult& r, PublishFault fault, std::string name = {}, int error = 0) {
  r.fault = fault;
  r.name = std::move(name);
  r.error = error;
  return r;
}

}  // namespace

PublishResult publish_set_with(FolderOps& ops, std::span<const SetFile> files, const PublishOptions& options) {
  PublishResult r;
  if (ops.error() != 0) return fail(r, PublishFault::folder, {}, ops.error());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!plain_name(files[i].name)) return fail(r, PublishFault::bad_name, files[i].name);
    for (std::size_t k = 0; k < i; ++k) {
      if (equal_ignoring_case(files[k].name, files[i].name)) return fail(r, PublishFault::bad_name, files[i].name);
    }
  }
  const FolderLock lock(ops, options);
  if (lock.error() != 0) return fail(r, PublishFault::folder, std::string(kLockName), lock.error());
  if (!lock.locked()) {
    r.pid = lock.holder();
    return fail(r, PublishFault::busy);
  }

  // An earlier publication is completed first; one that cannot be is
  // replaced whole by a set that has all its names.
  std::optional<Journal> earlier;
  r.earlier = complete_journal(ops, earlier);
  // A journal that is there but not whole (damaged from outside: it is
  // only ever put in place whole) names no set to keep; the new set stands
  // whole after this publication, and replaces it.
  const bool damaged = r.earlier.outcome == Recovery::Outcome::not_completed && r.earlier.error == EILSEQ;
  if (r.earlier.outcome == Recovery::Outcome::not_completed && !damaged && !(earlier && covers(files, *earlier))) {
    return fail(r, PublishFault::unfinished);
  }

  std::vector<std::string> names;
  int list_error = 0;
  if (!ops.list(names, list_error)) return fail(r, PublishFault::folder, {}, list_error);
  sweep(ops, files, names);

  // Everything that can be found out before writing: what stands at each
  // final name, and the files of the same names in another case.
  Journal j;
  j.pid = ops.own_pid();
  for (const SetFile& f : files) {
    const Entry e = ops.look(f.name);
    switch (e.kind) {
      case Entry::Kind::missing:
      case Entry::Kind::link: break;
      case Entry::Kind::file:
        if (e.cannot_replace != 0) return fail(r, PublishFault::not_replaceable, f.name, e.cannot_replace);
        break;
      case Entry::Kind::folder: r.kind = "a folder"; return fail(r, PublishFault::not_regular, f.name);
      case Entry::Kind::other: r.kind = e.what; return fail(r, PublishFault::not_regular, f.name);
      case Entry::Kind::unknown: return fail(r, PublishFault::not_replaceable, f.name, e.error);
    }
    for (const std::string& n : names) {
      if (n == f.name || !equal_ignoring_case(n, f.name)) continue;
      const Entry other = ops.look(n);
      // On a file system that ignores case itself, the other name is the
      // very file that is replaced.
      if ((other.kind == Entry::Kind::file || other.kind == Entry::Kind::link) && other.id != e.id) {
        j.drops.push_back({n, other.id});
      }
    }
  }

  // Every new file written whole, and flushed, before anything is replaced.
  // Until the commit, leaving (a failure, or an exception from the maker of
  // temporaries) removes the temporaries made.
  Temporaries temps(ops);
  for (const SetFile& f : files) {
    const NewFile made = ops.write_new(f.name, f.bytes);
    if (made.temp.empty()) return fail(r, PublishFault::write, f.name, made.error);
    temps.names.push_back(made.temp);
    j.puts.push_back({f.name, made.temp, made.id});
  }
  const std::string text = journal_text(j);
  const NewFile journal = ops.write_new(kJournal, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (journal.temp.empty()) return fail(r, PublishFault::commit, {}, journal.error);
  temps.names.push_back(journal.temp);
  if (!ops.sync()) return fail(r, PublishFault::commit, {}, errno != 0 ? errno : EIO);

  // The commit: from the journal's rename on, the set is the new one.
  ops.hold_signals();
  ops.keep_temporaries();
  int error = 0;
  if (!ops.replace(journal.temp, kJournal, error)) {
    ops.release_signals();
    return fail(r, PublishFault::commit, {}, error);
  }
  temps.names.clear();  // named in the journal now
  bool on_disk = ops.sync();
  for (const Put& p : j.puts) {
    if (!ops.replace(p.temp, p.final_name, error)) {
      ops.release_signals();
      return fail(r, PublishFault::switch_stopped, p.final_name, error);
    }
    r.replaced.push_back(p.final_name);
  }
  for (const Drop& d : j.drops) on_disk = ops.remove(d.name) && on_disk;
  // The journal goes only once the switch is on the disk; when the folder
  // cannot be flushed it stays, and the next run finds the set complete.
  if (ops.sync() && on_disk) {
    ops.remove(kJournal);
    ops.sync();
  }
  ops.release_signals();
  return r;
}

Recovery finish_publication_with(FolderOps& ops, const PublishOptions& options) {
  if (ops.error() != 0 || ops.look(kJournal).kind == Entry::Kind::missing) return {};
  Recovery r;
  const FolderLock lock(ops, options);
  if (lock.error() != 0) {
    r.outcome = Recovery::Outcome::not_completed;
    r.error = lock.error();
    return r;
  }
  if (!lock.locked()) {
    r.outcome = Recovery::Outcome::busy;
    r.pid = lock.holder();
    return r;
  }
  std::optional<Journal> ignored;
  return complete_journal(ops, ignored);
}

PublishResult publish_set(const std::string& folder, std::span<const SetFile> files, const PublishOptions& options) {
  const auto ops = open_folder_ops(folder, options.make_temp);
  return publish_set_with(*ops, files, options);
}

Recovery finish_publication(const std::string& folder, const PublishOptions& options) {
  const auto ops = open_folder_ops(folder);
  return finish_publication_with(*ops, options);
}

}  // namespace pak2bmp::platform
