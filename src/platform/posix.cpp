// The POSIX side of the platform layer.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "platform/platform.hpp"
#include "platform/temp_name.hpp"
#include "platform/temp_registry.hpp"

namespace pak2bmp::platform {

Separators separators() { return kPosixSeparators; }

namespace {

// ---- Small tools ----------------------------------------------------------

// A file descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) {
      const int saved = errno;
      close(fd_);
      errno = saved;
    }
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Keeps errno across clean-up calls after a failure, so that the caller
// sees the error of the call that failed.
class KeepErrno {
 public:
  ~KeepErrno() { errno = saved_; }

 private:
  int saved_ = errno;
};

unsigned long our_pid() { return static_cast<unsigned long>(getpid()); }

// A folder opened only to name files relative to it: O_PATH on Linux needs
// no right to read the folder, only to pass through it.
#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// ---- Paths longer than the system takes in one call ------------------------

// A path as the system can take it: a folder opened on the way (or the
// current folder) and the rest, relative to it and shorter than PATH_MAX.
struct Anchored {
  Fd dir;
  std::string rest;
  int at() const { return dir ? dir.get() : AT_FDCWD; }
};

// The system refuses a path of PATH_MAX bytes or more (ENAMETOOLONG), but
// not a long path walked through folders opened one after another. A path
// that long is opened a stretch at a time, each stretch ending at a
// separator and shorter than PATH_MAX; a shorter path is passed on as it is.
// False, with errno, when a folder on the way cannot be opened.
bool anchor(const std::string& path, Anchored& out) {
  std::size_t pos = 0;
  while (path.size() - pos >= PATH_MAX) {
    if (pos > 0) {
      while (pos < path.size() && path[pos] == '/') ++pos;  // "a//b" is "a/b"
      if (path.size() - pos < PATH_MAX) break;
    }
    const std::size_t cut = path.rfind('/', pos + PATH_MAX - 2);
    if (cut == std::string::npos || cut < pos) {
      errno = ENAMETOOLONG;  // one name longer than any the system takes
      return false;
    }
    const std::string stretch = path.substr(pos, cut - pos + 1);
    const int fd = openat(out.at(), stretch.c_str(), kFolderFlags);
    if (fd < 0) return false;
    out.dir = Fd(fd);
    pos = cut + 1;
  }
  out.rest = path.substr(pos);
  if (out.rest.empty()) out.rest = ".";
  return true;
}

int open_path(const std::string& path, int flags, mode_t mode = 0) {
  Anchored a;
  if (!anchor(path, a)) return -1;
  return openat(a.at(), a.rest.c_str(), flags, mode);
}

// ---- Reading regular files -------------------------------------------------

// What a mode is, as the platform names it.
FileType type_of(mode_t mode) {
  if (S_ISREG(mode)) return FileType::regular;
  if (S_ISDIR(mode)) return FileType::folder;
  if (S_ISFIFO(mode)) return FileType::fifo;
  if (S_ISSOCK(mode)) return FileType::socket;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileType::device;
  return FileType::other;
}

// Why a name that holds something else than a regular file cannot be
// opened: a folder has an error number of its own, the rest are named.
Failure not_regular(FileType type) {
  Failure why;
  switch (type) {
    case FileType::folder: why.error = EISDIR; break;
    case FileType::fifo: why.kind = "a FIFO"; break;
    case FileType::socket: why.kind = "a socket"; break;
    case FileType::device: why.kind = "a device"; break;
    default: why.kind = "not a file"; break;
  }
  return why;
}

void set_not_regular(mode_t mode, Failure& why) { why = not_regular(type_of(mode)); }

// What `name` relative to `at` holds: the name itself looked at first, so
// that a link is known as one, and then what it leads to.
FileStatus status_at(int at, const char* name) {
  FileStatus status;
  struct stat st {};
  if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    status.error = errno;
    return status;
  }
  status.link = S_ISLNK(st.st_mode);
  if (status.link && fstatat(at, name, &st, 0) != 0) {
    status.error = errno;  // ENOENT: a link to nothing; ELOOP: links that go round
    return status;
  }
  status.type = type_of(st.st_mode);
  return status;
}

// Opens `name` relative to `at` when it is a regular file (or a link to one).
// The open does not wait: a FIFO opens at once without a writer, and is then
// turned down by its type before anything is read. Only then does the
// stream block again as usual.
File open_regular_at(int at, const char* name, Failure& why) {
  why = {};
  Fd fd(openat(at, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    why.error = errno;
    struct stat st {};
    // A socket cannot be opened at all (ENXIO); say what it is instead.
    if (why.error == ENXIO && fstatat(at, name, &st, 0) == 0 && S_ISSOCK(st.st_mode)) set_not_regular(st.st_mode, why);
    return File();
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    why.error = errno;
    return File();
  }
  if (!S_ISREG(st.st_mode)) {
    set_not_regular(st.st_mode, why);
    return File();
  }
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    why.error = errno;
    return File();
  }
  File f(fdopen(fd.get(), "rb"));
  if (!f) {
    why.error = errno;
    return f;
  }
  fd.release();
  return f;
}

File open_regular(const std::string& path, Failure& why) {
  Anchored a;
  if (!anchor(path, a)) {
    why = {};
    why.error = errno;
    return File();
  }
  return open_regular_at(a.at(), a.rest.c_str(), why);
}

// ---- Signals ----------------------------------------------------------------

void remove_in_handler(int folder, const char* name) { unlinkat(folder < 0 ? AT_FDCWD : folder, name, 0); }

// A tenth of a millisecond, while a writer thread makes a temporary.
void pause_in_handler() {
  const timespec tenth_ms{0, 100'000};
  nanosleep(&tenth_ms, nullptr);
}

// Set by the first signal handled; a lock-free atomic flag, which a handler
// may use.
std::atomic_flag g_stopping = ATOMIC_FLAG_INIT;

// One line on standard error, then status 128 + the signal. Only
// async-signal-safe calls: atomics, unlinkat, nanosleep, write, pause and
// _exit. Waiting for a temporary being made ends after two seconds (a file
// system that hangs): such a file is left to the next run's sweep.
//
// The handler blocks every signal while it runs, but only in its own
// thread: two signals that arrive together may be handled on two threads
// at once (the writers' threads take signals too). The first one ends the
// process; any later one waits for that, saying nothing.
extern "C" void on_fatal_signal(int sig) {
  if (g_stopping.test_and_set()) {
    for (;;) pause();
  }
  remove_live_temporaries(remove_in_handler, pause_in_handler, 20'000);
  const char* line = "pak2bmp: stopped by a signal\n";
  if (sig == SIGINT) line = "pak2bmp: interrupted (SIGINT)\n";
  if (sig == SIGTERM) line = "pak2bmp: terminated (SIGTERM)\n";
  if (sig == SIGHUP) line = "pak2bmp: hung up (SIGHUP)\n";
  const ssize_t ignored = write(STDERR_FILENO, line, std::strlen(line));
  (void)ignored;
  _exit(128 + sig);
}

}  // namespace

void prepare_process() {
  // A closed standard stream gets /dev/null in its place: standard output
  // read-only, so that writing it fails (EBADF) and is said, rather than
  // going into the first file the run opens.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int stand_in = open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
    if (stand_in >= 0 && stand_in != fd) {
      dup2(stand_in, fd);
      close(stand_in);
    }
  }
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    // A signal ignored by whoever started the program (nohup) stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigfillset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

std::optional<std::string> choose_archive(std::FILE* err) {
  if (!isatty(STDIN_FILENO)) {
    write_text(err,
               "usage: pak2bmp [options] ARCHIVE|FOLDER...  (ADV.PAK, ETC.PAK or OP.PAK, or a folder that holds\n"
               "       INDEX.PAK for all three; see pak2bmp --help)\n");
    return std::nullopt;
  }
  write_text(err, "Archive to convert (ADV.PAK, ETC.PAK or OP.PAK): ", true);
  std::string line;
  int c;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') line += static_cast<char>(c);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

std::string reason(int error) {
  std::string text = std::strerror(error);
  // Paths longer than PATH_MAX are walked, so what is still too long is a
  // single name.
  if (error == ENAMETOOLONG) text += " (this system takes at most " + std::to_string(NAME_MAX) + " bytes in one name)";
  return text;
}

std::string reason(const Failure& failure) {
  if (!failure.kind.empty()) return "Not a regular file (" + std::string(failure.kind) + ")";
  if (failure.ambiguous) return "several files match without regard to case";
  return reason(failure.error);
}

File open_for_reading(const std::string& path, std::string* ambiguous_note, Failure* why) {
  Failure local;
  Failure& failure = why != nullptr ? *why : local;
  File f = open_regular(path, failure);
  // Only a name that does not exist as written is looked for in other case;
  // this is decided from the error of the open itself.
  if (f || failure.error != ENOENT) return f;
  const std::size_t cut = path.find_last_of('/');
  const std::string dir = cut == std::string::npos ? "." : path.substr(0, cut + 1);
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (name.empty()) return f;
  // The failure stays that of the open when the folder cannot be listed.
  FileType other = FileType::unknown;
  const std::vector<std::string> matches = find_ignoring_case(dir, name, &other);
  if (matches.size() == 1) {
    f = open_regular(cut == std::string::npos ? matches[0] : dir + matches[0], failure);
  } else if (matches.size() > 1) {
    failure = {};
    failure.ambiguous = true;
    if (ambiguous_note != nullptr) {
      *ambiguous_note = "several files match " + path + " without regard to case:";
      for (const auto& m : matches) *ambiguous_note += " " + m;
    }
  } else if (other != FileType::unknown) {
    failure = not_regular(other);
  }
  return f;
}

bool is_folder(const std::string& path) {
  if (path.empty()) return false;
  Anchored a;
  if (!anchor(path, a)) return false;
  struct stat st {};
  return fstatat(a.at(), a.rest.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

FileStatus file_status(const std::string& path) {
  Anchored a;
  if (path.empty() || !anchor(path, a)) {
    FileStatus status;
    status.error = path.empty() ? ENOENT : errno;
    return status;
  }
  return status_at(a.at(), a.rest.c_str());
}

bool list_folder(const std::string& path, std::vector<FolderEntry>& entries, int& error) {
  entries.clear();
  error = 0;
  const int dfd = open_path(path.empty() ? "." : path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    error = errno;
    return false;
  }
  DIR* d = fdopendir(dfd);
  if (d == nullptr) {
    error = errno;
    close(dfd);
    return false;
  }
  for (;;) {
    // readdir gives null both at the end and on a failure; errno tells them
    // apart.
    errno = 0;
    const dirent* e = readdir(d);
    if (e == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), status_at(dirfd(d), e->d_name)});
  }
  closedir(d);
  if (error != 0) entries.clear();
  return error == 0;
}

bool same_file(const std::string& a, const std::string& b) {
  const auto identity = [](const std::string& path, struct stat& st) {
    Anchored at;
    return !path.empty() && anchor(path, at) && fstatat(at.at(), at.rest.c_str(), &st, 0) == 0;
  };
  struct stat sa {}, sb {};
  return identity(a, sa) && identity(b, sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::optional<std::uint64_t> size_of(std::FILE* file) {
  const int fd = fileno(file);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

namespace {

// A stream without a file descriptor (a cookie stream of the tests) is read
// by seeking it, one read at a time.
std::size_t read_stream_at(std::FILE* f, std::uint64_t offset, std::span<std::uint8_t> dst, int& error) {
  static std::mutex one_at_a_time;
  const std::lock_guard<std::mutex> hold(one_at_a_time);
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return 0;
  errno = 0;
  if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) {
    if (errno != 0 && errno != EINVAL && errno != EOVERFLOW) error = errno;
    return 0;
  }
  std::size_t got = 0;
  while (got < dst.size()) {
    errno = 0;
    const std::size_t n = std::fread(dst.data() + got, 1, dst.size() - got, f);
    if (n == 0) {
      if (std::ferror(f)) {
        error = errno != 0 ? errno : EIO;
        std::clearerr(f);
      }
      break;
    }
    got += n;
  }
  return got;
}

}  // namespace

std::size_t read_at(std::FILE* f, std::uint64_t offset, std::span<std::uint8_t> dst, int& error) {
  error = 0;
  const int fd = fileno(f);
  if (fd < 0) return read_stream_at(f, offset, dst, error);
  std::size_t got = 0;
  while (got < dst.size()) {
    const std::uint64_t at = offset + got;
    if (at < offset || at > static_cast<std::uint64_t>(INT64_MAX)) break;  // past what a file can hold
    const ssize_t n = pread(fd, dst.data() + got, dst.size() - got, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EINVAL && errno != EOVERFLOW) error = errno;
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// ---- The output folder and publication ---------------------------------------

namespace {

// One try of a named temporary: `make` creates or links the name
// exclusively and says whether it did. With `enlist`, the name is on the
// signal handler's list from before the try (so that no signal comes between
// the file's creation and its enlisting) until the try fails; `slot` keeps
// its place.
template <class Make>
Claim claim_enlisted(int folder, const std::string& candidate, bool enlist, int& slot, Make make) {
  if (enlist) slot = enlist_temporary(folder, candidate);
  if (slot == kTempsClosed) {  // a signal is ending the process: nothing more is made
    errno = EINTR;
    return Claim::failed;
  }
  const bool made = make();
  temporary_made(slot);
  if (made) return Claim::made;
  const Claim claim = errno == EEXIST ? Claim::taken : Claim::failed;
  KeepErrno keep;
  strike_temporary(std::exchange(slot, kNoTempSlot));
  return claim;
}

}  // namespace

Folder Folder::open(std::string path) {
  Folder f;
  f.path_ = std::move(path);
  const int fd = open_path(f.path_.empty() ? "." : f.path_, kFolderFlags);
  if (fd < 0) {
    f.error_ = errno;
    return f;
  }
  f.handle_ = fd;
  f.open_ = true;
  return f;
}

void Folder::close() noexcept {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
  open_ = false;
}

namespace {

// Unnamed temporaries are published through /proc/self/fd, so they are used
// only where that exists.
bool unnamed_temporaries_work() {
#ifdef O_TMPFILE
  static const bool works = access("/proc/self/fd", X_OK) == 0;
  return works;
#else
  return false;
#endif
}

std::string fd_path(std::FILE* f) { return "/proc/self/fd/" + std::to_string(fileno(f)); }

}  // namespace

File create_temp_beside(const Folder& folder, const std::string& final_name, std::string& temp_name, int* slot) {
  temp_name.clear();
  if (slot != nullptr) *slot = -1;
  if (!folder.is_open()) {
    errno = folder.error();
    return File();
  }
#ifdef O_TMPFILE
  // An unnamed file in the target folder: nobody sees it until it is linked
  // under its real name, and it vanishes if the run is killed. The mode 0666
  // lets the umask decide, as for any file the user creates.
  if (unnamed_temporaries_work()) {
    Fd fd(openat(folder.handle(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (fd) {
      File f(fdopen(fd.get(), "wb"));
      if (f) fd.release();
      return f;
    }
    // File systems without unnamed files fall back to a named temporary;
    // any other failure is the folder's and would meet the named one too.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return File();
  }
#endif
  // Created exclusively (the name must be new), with the mode the umask
  // leaves of 0666.
  // Each name is enlisted before it is tried, so that no signal can come
  // between the file's creation and its enlisting; a name that is not made
  // leaves the list at once.
  Fd fd;
  int enlisted = kNoTempSlot;
  temp_name = claim_temp_name(final_name, kPosixSeparators, our_pid(), [&](const std::string& candidate) {
    return claim_enlisted(folder.handle(), candidate, slot != nullptr, enlisted, [&] {
      fd = Fd(openat(folder.handle(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      return static_cast<bool>(fd);
    });
  });
  if (temp_name.empty()) return File();
  File f(fdopen(fd.get(), "wb"));
  if (!f) {
    KeepErrno keep;
    unlinkat(folder.handle(), temp_name.c_str(), 0);
    strike_temporary(enlisted);
    temp_name.clear();
    return f;
  }
  fd.release();
  if (slot != nullptr) *slot = enlisted;
  return f;
}

// The calls of a publication, relative to the folder's descriptor: the
// final name is linked or renamed in one step, so that it holds the old file
// or the whole new one, never a part.
bool name_temp_where_taken(std::FILE* f, const Folder& folder, const std::string& final_name, std::string& temp_name,
                           int& slot) {
  if (!temp_name.empty()) return true;
  const int at = folder.handle();
  struct stat st {};
  if (fstatat(at, final_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;  // free: linked at publication
  const std::string self = fd_path(f);
  const std::string named =
      claim_temp_name(final_name, kPosixSeparators, our_pid(), [&](const std::string& candidate) {
        return claim_enlisted(at, candidate, true, slot, [&] {
          return linkat(AT_FDCWD, self.c_str(), at, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0;
        });
      });
  if (named.empty()) return false;
  temp_name = named;
  return true;
}

bool publish_temp(File file, const Folder& folder, const std::string& temp_name, const std::string& final_name) {
  const int at = folder.handle();
  if (!temp_name.empty()) {
    // A named temporary: close, then rename over the final name.
    if (std::fclose(file.release()) == 0 && renameat(at, temp_name.c_str(), at, final_name.c_str()) == 0) return true;
    KeepErrno keep;
    unlinkat(at, temp_name.c_str(), 0);
    return false;
  }
  // An unnamed file is linked while it is still open. Where the final name
  // is free, that link is the whole publication.
  const std::string self = fd_path(file.get());
  if (linkat(AT_FDCWD, self.c_str(), at, final_name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    if (std::fclose(file.release()) == 0) return true;
    KeepErrno keep;
    unlinkat(at, final_name.c_str(), 0);  // nothing stood there before
    return false;
  }
  if (errno != EEXIST) return false;  // the file vanishes as it closes
  // The name is taken, by an earlier run's picture (or a folder): link
  // under a temporary name, then rename over the old picture in one step.
  // The named link is enlisted from before it is made until it is gone, so
  // that a signal at any moment removes it.
  int slot = kNoTempSlot;
  const std::string named =
      claim_temp_name(final_name, kPosixSeparators, our_pid(), [&](const std::string& candidate) {
        return claim_enlisted(at, candidate, true, slot, [&] {
          return linkat(AT_FDCWD, self.c_str(), at, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0;
        });
      });
  if (named.empty()) return false;
  const bool closed = std::fclose(file.release()) == 0;
  if (closed && renameat(at, named.c_str(), at, final_name.c_str()) == 0) {
    strike_temporary(slot);
    return true;
  }
  KeepErrno keep;
  unlinkat(at, named.c_str(), 0);
  strike_temporary(slot);
  return false;
}

Publication publish_temp_keeping(File file, const Folder& folder, const std::string& temp_name,
                                 const std::string& final_name) {
  const int at = folder.handle();
  if (temp_name.empty()) {
    // An unnamed file: linking it under the final name fails when the name
    // is taken; it vanishes as it closes.
    const std::string self = fd_path(file.get());
    if (linkat(AT_FDCWD, self.c_str(), at, final_name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      return errno == EEXIST ? Publication::name_taken : Publication::failed;
    }
    if (std::fclose(file.release()) == 0) return Publication::published;
    KeepErrno keep;
    unlinkat(at, final_name.c_str(), 0);  // nothing stood there before
    return Publication::failed;
  }
  if (std::fclose(file.release()) != 0) {
    KeepErrno keep;
    unlinkat(at, temp_name.c_str(), 0);
    return Publication::failed;
  }
#ifdef RENAME_NOREPLACE
  if (renameat2(at, temp_name.c_str(), at, final_name.c_str(), RENAME_NOREPLACE) == 0) return Publication::published;
  if (errno == EEXIST) {
    KeepErrno keep;
    unlinkat(at, temp_name.c_str(), 0);
    return Publication::name_taken;
  }
#endif
  // No such rename here (or not on this file system): a second link to the
  // temporary, which fails just as well when the name is taken, and then
  // the temporary's own name removed.
  const int linked = linkat(at, temp_name.c_str(), at, final_name.c_str(), 0);
  const int error = errno;
  unlinkat(at, temp_name.c_str(), 0);
  errno = error;
  if (linked == 0) return Publication::published;
  return error == EEXIST ? Publication::name_taken : Publication::failed;
}

bool make_folders(const std::string& path, std::string& why) {
  // One folder at a time, each made where it is missing and then opened
  // relative to the one before, so that a path of any length works.
  Fd at;  // none: the current folder
  std::size_t pos = 0;
  if (!path.empty() && path[0] == '/') {
    at = Fd(open("/", kFolderFlags));
    if (!at) {
      why = reason(errno);
      return false;
    }
    pos = 1;
  }
  while (pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(pos, end - pos);
    pos = end + 1;
    if (name.empty() || name == ".") continue;
    const int dir = at ? at.get() : AT_FDCWD;
    if (mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
      why = reason(errno);
      return false;
    }
    Fd next(openat(dir, name.c_str(), kFolderFlags));
    if (!next) {
      why = reason(errno);  // ENOTDIR where a file stands in the way
      return false;
    }
    at = std::move(next);
  }
  return true;
}

void remove_file(const Folder& folder, const std::string& name) {
  KeepErrno keep;
  if (folder.is_open()) unlinkat(folder.handle(), name.c_str(), 0);
}

void sweep_stale_temporaries(const Folder& folder, bool (*is_ours)(std::string_view final_name)) {
  if (!folder.is_open()) return;
  KeepErrno keep;
  struct stat self {};
  if (fstat(folder.handle(), &self) != 0) return;
  {
    // Once per folder and process: later archives of a run write into the
    // folder already swept.
    static std::mutex mutex;
    static std::vector<std::pair<dev_t, ino_t>> swept;
    const std::lock_guard<std::mutex> lock(mutex);
    for (const auto& s : swept) {
      if (s.first == self.st_dev && s.second == self.st_ino) return;
    }
    swept.emplace_back(self.st_dev, self.st_ino);
  }
  const int dfd = openat(folder.handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;  // a folder that cannot be listed is not swept
  DIR* d = fdopendir(dfd);
  if (d == nullptr) {
    close(dfd);
    return;
  }
  const unsigned long me = our_pid();
  while (const dirent* e = readdir(d)) {
    const auto parts = parse_temp_name(e->d_name);
    if (!parts || !is_ours(parts->final_name)) continue;
    // A process id that cannot be one, or this process's own, is left be.
    if (parts->pid == 0 || parts->pid == me || parts->pid > static_cast<unsigned long>(INT_MAX)) continue;
    // kill with signal 0 only asks whether the process exists; EPERM means
    // it does, under another user.
    if (kill(static_cast<pid_t>(parts->pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

bool write_text(std::FILE* stream, std::string_view text, bool flush) {
  errno = 0;
  const bool written = text.empty() || std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  const bool ok = written && (!flush || std::fflush(stream) == 0);
  if (!ok && errno == 0) errno = EIO;
  return ok;
}

std::string_view memory_message() {
  return "\xE3\x83\xA1\xE3\x83\xA2\xE3\x83\xAA\xE3\x81\x8C\xE8\xB6\xB3\xE3\x82\x8A\xE3\x81\xBE"
         "\xE3\x81\x9B\xE3\x82\x93\xE3\x80\x82\n";
}

}  // namespace pak2bmp::platform
