// The operations of a transaction of files on POSIX: every name relative to
// the folder's descriptor, new files flushed with fsync, the folder's names
// with fsync of the folder, and the lock an fcntl lock of a hidden lock file.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/folder.hpp"
#include "platform/folder_ops.hpp"
#include "platform/temp_name.hpp"
#include "platform/temp_registry.hpp"

namespace pak2bmp::platform {

namespace {

// The biggest file read_small reads: a journal of a few files is far less.
constexpr std::size_t kSmallFileLimit = std::size_t{1} << 20;

void close_keeping_errno(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
}

std::string_view kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a file";
}

class PosixFolderOps final : public FolderOps {
 public:
  PosixFolderOps(const std::string& path, const TempFileMaker& make_temp)
      : folder_(Folder::open(path)), make_temp_(make_temp) {
    if (folder_.is_open() && fstat(folder_.handle(), &dir_) != 0) error_ = errno;
    if (!folder_.is_open()) error_ = folder_.error();
  }
  ~PosixFolderOps() override {
    keep_temporaries();
    unlock();
    if (read_fd_ >= 0) close(read_fd_);
    if (held_) release_signals();
  }

  int error() const override { return error_; }

  Entry look(const std::string& name) override {
    Entry e;
    struct stat st {};
    if (fstatat(at(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        e.kind = Entry::Kind::unknown;
        e.error = errno;
      }
      return e;
    }
    e.id = identity(st);
    if (S_ISREG(st.st_mode)) {
      e.kind = Entry::Kind::file;
      e.cannot_replace = why_not_replaceable(name, st);
    } else if (S_ISLNK(st.st_mode)) {
      e.kind = Entry::Kind::link;
    } else if (S_ISDIR(st.st_mode)) {
      e.kind = Entry::Kind::folder;
    } else {
      e.kind = Entry::Kind::other;
      e.what = kind_of(st.st_mode);
    }
    return e;
  }

  bool list(std::vector<std::string>& names, int& error) override {
    names.clear();
    const int fd = openat(at(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd < 0 ? nullptr : fdopendir(fd);
    if (d == nullptr) {
      error = errno;
      if (fd >= 0) close(fd);
      return false;
    }
    errno = 0;
    while (const dirent* e = readdir(d)) {
      const std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    error = errno;
    closedir(d);
    return error == 0;
  }

  NewFile write_new(const std::string& final_name, std::span<const std::uint8_t> bytes) override {
    if (make_temp_) return write_through_maker(final_name, bytes);
    NewFile made;
    int fd = -1;
    int slot = kNoTempSlot;
    // Each name is enlisted for the signal handler before it is tried, so
    // that no signal comes between the file's creation and its enlisting.
    const std::string temp =
        claim_temp_name(final_name, kPosixSeparators, own_pid(), [&](const std::string& candidate) {
          slot = enlist_temporary(folder_.handle(), candidate);
          if (slot == kTempsClosed) {  // a signal is ending the process
            errno = EINTR;
            return Claim::failed;
          }
          fd = openat(folder_.handle(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
          temporary_made(slot);
          if (fd >= 0) return Claim::made;
          const Claim claim = errno == EEXIST ? Claim::taken : Claim::failed;
          const int saved = errno;
          strike_temporary(std::exchange(slot, kNoTempSlot));
          errno = saved;
          return claim;
        });
    if (temp.empty()) {
      made.error = errno != 0 ? errno : EIO;
      return made;
    }
    slots_.emplace_back(temp, slot);
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        if (n == 0) errno = EIO;
        ok = false;
      }
    }
    struct stat st {};
    ok = ok && fsync(fd) == 0 && fstat(fd, &st) == 0;
    if (!ok) {
      made.error = errno != 0 ? errno : EIO;
      close(fd);
      remove(temp);
      return made;
    }
    if (close(fd) != 0) {
      made.error = errno != 0 ? errno : EIO;
      remove(temp);
      return made;
    }
    made.temp = temp;
    made.id = identity(st);
    return made;
  }

  bool read_small(const std::string& name, std::string& text, int& error) override {
    const int fd = openat(at(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      error = errno;
      return false;
    }
    text.clear();
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = errno;
        close(fd);
        return false;
      }
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      if (text.size() > kSmallFileLimit) {
        error = EFBIG;
        close(fd);
        return false;
      }
    }
    close(fd);
    return true;
  }

  bool replace(const std::string& from, const std::string& to, int& error) override {
    if (renameat(at(), from.c_str(), at(), to.c_str()) != 0) {
      error = errno;
      return false;
    }
    strike(from);
    return true;
  }

  bool remove(const std::string& name) override {
    const bool removed = unlinkat(at(), name.c_str(), 0) == 0 || errno == ENOENT;
    strike(name);
    return removed;
  }

  bool sync() override {
    if (read_fd_ < 0) read_fd_ = openat(at(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (read_fd_ < 0) return false;
    // A file system that cannot flush a folder (EINVAL) keeps its names as
    // it keeps them: there is nothing more to ask of it.
    return fsync(read_fd_) == 0 || errno == EINVAL;
  }

  LockTry try_lock() override {
    LockTry t;
    if (lock_fd_ < 0) {
      lock_fd_ = openat(at(), std::string(kLockName).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (lock_fd_ < 0) {
        t.error = errno;
        return t;
      }
    }
    // A lock of the process: the system lets it go when the process ends,
    // however it ends, so a lock is never left behind by a killed run. (It
    // also lets it go when the process closes any descriptor of the lock
    // file: nothing else in the program opens it.) F_GETLK names its
    // holder, which a lock bound to an open file (F_OFD_SETLK) would not.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(lock_fd_, F_SETLK, &whole) == 0) {
      t.locked = true;
      return t;
    }
    if (errno != EAGAIN && errno != EACCES) {
      t.error = errno;
      return t;
    }
    struct flock other {};
    other.l_type = F_WRLCK;
    other.l_whence = SEEK_SET;
    if (fcntl(lock_fd_, F_GETLK, &other) == 0 && other.l_type != F_UNLCK && other.l_pid > 0) {
      t.holder = static_cast<unsigned long>(other.l_pid);
    }
    return t;
  }

  void unlock() override {
    // Closing the lock file lets its lock go.
    if (lock_fd_ >= 0) close_keeping_errno(lock_fd_);
    lock_fd_ = -1;
  }

  void keep_temporaries() override {
    for (const auto& s : slots_) strike_temporary(s.second);
    slots_.clear();
  }

  void hold_signals() override {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    held_ = pthread_sigmask(SIG_BLOCK, &set, &old_mask_) == 0;
  }

  void release_signals() override {
    if (held_) pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    held_ = false;
  }

  bool alive(unsigned long pid) override {
    // A number that cannot be a process is taken for a live one: what it
    // named is left alone.
    if (pid == 0 || pid > static_cast<unsigned long>(INT_MAX)) return true;
    // Signal 0 only asks whether the process exists; EPERM means it does,
    // under another user.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
  }

  unsigned long own_pid() override { return static_cast<unsigned long>(getpid()); }

 private:
  int at() const { return folder_.handle(); }

  static std::string identity(const struct stat& st) {
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
  }

  // write_new through the run's maker of temporaries: its stream is written
  // and flushed as any. An unnamed temporary (Linux's) is given a hidden
  // name by a link, so that the journal can name it.
  NewFile write_through_maker(const std::string& final_name, std::span<const std::uint8_t> bytes) {
    NewFile made;
    std::string temp;
    errno = 0;
    File f = make_temp_(folder_, final_name, temp);
    if (!f) {
      made.error = errno != 0 ? errno : EIO;
      return made;
    }
    if (!temp.empty()) {
      const int slot = enlist_temporary(folder_.handle(), temp);
      temporary_made(slot);
      slots_.emplace_back(temp, slot);
    }
    errno = 0;
    bool ok = (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size()) &&
              std::fflush(f.get()) == 0 && std::ferror(f.get()) == 0;
    struct stat st {};
    ok = ok && fsync(fileno(f.get())) == 0 && fstat(fileno(f.get()), &st) == 0;
    if (ok && temp.empty()) {
      const std::string self = "/proc/self/fd/" + std::to_string(fileno(f.get()));
      int slot = kNoTempSlot;
      temp = claim_temp_name(final_name, kPosixSeparators, own_pid(), [&](const std::string& candidate) {
        slot = enlist_temporary(folder_.handle(), candidate);
        const bool linked = linkat(AT_FDCWD, self.c_str(), folder_.handle(), candidate.c_str(), AT_SYMLINK_FOLLOW) == 0;
        temporary_made(slot);
        if (linked) return Claim::made;
        const Claim claim = errno == EEXIST ? Claim::taken : Claim::failed;
        const int saved = errno;
        strike_temporary(std::exchange(slot, kNoTempSlot));
        errno = saved;
        return claim;
      });
      ok = !temp.empty();
      if (ok) slots_.emplace_back(temp, slot);
    }
    int error = errno != 0 ? errno : EIO;
    if (std::fclose(f.release()) != 0 && ok) {
      ok = false;
      error = errno != 0 ? errno : EIO;
    }
    if (!ok) {
      made.error = error;
      if (!temp.empty()) remove(temp);
      return made;
    }
    made.temp = temp;
    made.id = identity(st);
    return made;
  }

  void strike(const std::string& name) {
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
      if (it->first == name) {
        strike_temporary(it->second);
        slots_.erase(it);
        return;
      }
    }
  }

  // Why a rename over this regular file would fail, when that can be told
  // beforehand: a file that is the root of a mount (a file mounted there),
  // an immutable or append-only file, another user's file in a folder with
  // the sticky bit.
  int why_not_replaceable(const std::string& name, const struct stat& st) const {
#ifdef STATX_ATTR_MOUNT_ROOT
    struct statx sx {};
    if (statx(at(), name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) == 0) {
      if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
        return EBUSY;
      }
      if ((sx.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0) return EPERM;
    }
#else
    (void)name;
#endif
    if (st.st_dev != dir_.st_dev) return EBUSY;
    const uid_t me = geteuid();
    if ((dir_.st_mode & S_ISVTX) != 0 && me != 0 && st.st_uid != me && dir_.st_uid != me) return EPERM;
    return 0;
  }

  Folder folder_;
  TempFileMaker make_temp_;
  struct stat dir_ {};
  int error_ = 0;
  int read_fd_ = -1;
  int lock_fd_ = -1;
  std::vector<std::pair<std::string, int>> slots_;  // the temporaries enlisted, by name
  sigset_t old_mask_{};
  bool held_ = false;
};

}  // namespace

std::unique_ptr<FolderOps> open_folder_ops(const std::string& folder, const TempFileMaker& make_temp) {
  return std::make_unique<PosixFolderOps>(folder, make_temp);
}

}  // namespace pak2bmp::platform
