// The operations of a transaction of files on Windows: new files flushed
// with FlushFileBuffers, each switch a MoveFileExW that replaces in one step
// and returns only once the move is on the disk (MOVEFILE_WRITE_THROUGH), and
// the lock a byte-range lock (LockFileEx) of a hidden lock file. A file's
// identity is its volume's serial number and its file index.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/separators.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folder.hpp"
#include "platform/folder_ops.hpp"
#include "platform/temp_name.hpp"
#include "platform/windows_paths.hpp"

namespace pak2bmp::platform {

namespace {

// The largest text read_small accepts, 1,048,576 bytes; one byte more fails with EFBIG.
constexpr std::size_t kSmallFileLimit = std::size_t{1} << 20;
// The byte locked in the lock file: far past its text (the holder's process
// id at its start, which a waiting process reads; Windows locks are
// mandatory, so the text must stay outside the locked range).
constexpr DWORD kLockedByte = 0x40000000;

// Puts a Windows error into the errno terms that FolderOps reports on every system. No case gives
// 0, so a failed call can never look like success through this mapping; a code that is not listed
// becomes EIO.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DIRECTORY: return ENOTDIR;
    default: return EIO;
  }
}

// Owns one system handle and closes it at the end of its scope. Both INVALID_HANDLE_VALUE and null
// count as no handle, since Windows calls differ in which they return on failure. It cannot be
// copied, as two owners would close the same handle twice.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (*this) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// Sharing deletion as well as reading and writing keeps a handle opened here from blocking a
// rename or removal of the same file, whoever asks for it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Three hexadecimal fields with distinct separators, so that different numbers cannot run
// together: volume 0x1a2b, high index 0x1 and low index 0x2c give "1a2b:1.2c". The longest result
// is 26 characters, well within the buffer.
std::string identity(const BY_HANDLE_FILE_INFORMATION& info) {
  char text[40];
  std::snprintf(text, sizeof text, "%lx:%lx.%lx", static_cast<unsigned long>(info.dwVolumeSerialNumber),
                static_cast<unsigned long>(info.nFileIndexHigh), static_cast<unsigned long>(info.nFileIndexLow));
  return text;
}

// Works by path, with no handle on the folder itself: each name is appended to dir_. The one
// handle kept between calls is that of the lock file, from the first try_lock until unlock or
// destruction.
class WindowsFolderOps final : public FolderOps {
 public:
  WindowsFolderOps(const std::string& folder, const TempFileMaker& make_temp) : dir_(folder), make_temp_(make_temp) {
    const DWORD attributes = GetFileAttributesW(windows_path(folder.empty() ? "." : folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      error_ = errno_of(GetLastError());
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      error_ = ENOTDIR;
    }
    // The separator is added once here so that path() can simply join: "out" becomes "out\", and
    // "a.bmp" then gives "out\a.bmp". An empty folder stays empty, because a lone separator would
    // mean the root of the drive and not the current folder.
    if (!dir_.empty() && !kWindowsSeparators.is(dir_.back())) dir_ += '\\';
  }
  ~WindowsFolderOps() override { unlock(); }

  int error() const override { return error_; }

  Entry look(const std::string& name) override {
    Entry e;
    // Backup semantics are what let CreateFileW open a folder, and the reparse flag opens a link
    // itself and not its target. Asking for attributes alone needs no right to read the contents.
    Handle h(CreateFileW(path(name).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!h || GetFileInformationByHandle(h.get(), &info) == 0) {
      const DWORD error = GetLastError();
      // A name that is not there is an ordinary answer: the entry goes back as missing, with no id
      // and no error. Any other failure leaves the kind unknown.
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        e.kind = Entry::Kind::unknown;
        e.error = errno_of(error);
      }
      return e;
    }
    e.id = identity(info);
    // Tested before the reparse point, so a link or junction that carries the directory attribute
    // is reported as a folder; only the remaining reparse points are links.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      e.kind = Entry::Kind::folder;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      e.kind = Entry::Kind::link;
    } else if (GetFileType(h.get()) != FILE_TYPE_DISK) {
      e.kind = Entry::Kind::other;
      e.what = "a device";
    } else {
      e.kind = Entry::Kind::file;
      e.cannot_replace = why_not_replaceable(name, info);
    }
    return e;
  }

  bool list(std::vector<std::string>& names, int& error) override {
    names.clear();
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW(path("*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
      error = errno_of(GetLastError());
      return false;
    }
    do {
      const std::wstring_view n = found.cFileName;
      if (n != L"." && n != L"..") names.push_back(windows_utf8(n));
    } while (FindNextFileW(find, &found) != 0);
    // Read before FindClose, which may change the last error. The loop ends both at the end of the
    // listing and on a failure, and only this code tells them apart.
    const DWORD last = GetLastError();
    FindClose(find);
    if (last != ERROR_NO_MORE_FILES) {
      error = errno_of(last);
      return false;
    }
    return true;
  }

  NewFile write_new(const std::string& final_name, std::span<const std::uint8_t> bytes) override {
    if (make_temp_) return write_through_maker(final_name, bytes);
    NewFile made;
    HANDLE raw = INVALID_HANDLE_VALUE;
    DWORD failure = 0;
    const std::string temp = claim_temp_name(final_name, kWindowsSeparators, own_pid(), [&](const std::string& candidate) {
      // CREATE_NEW makes the test for an existing file and the creation one step, so two processes
      // cannot claim the same name. Share mode 0 keeps others from opening the file until it is
      // closed.
      raw = CreateFileW(path(candidate).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (raw != INVALID_HANDLE_VALUE) return Claim::made;
      failure = GetLastError();
      return failure == ERROR_FILE_EXISTS || failure == ERROR_ALREADY_EXISTS ? Claim::taken : Claim::failed;
    });
    if (temp.empty()) {
      made.error = errno_of(failure);
      return made;
    }
    bool ok = true;
    {
      // The inner scope closes the file before the clean-up below: it was opened without sharing
      // deletion, so DeleteFileW would fail while this handle is open.
      const Handle h(raw);
      std::size_t done = 0;
      while (ok && done < bytes.size()) {
        // WriteFile takes a 32-bit count, so the bytes go out in pieces of at most 16 MiB: 40 MiB
        // is written as 16, 16 and 8. A write that succeeds but takes no bytes ends the loop as a
        // failure, as it would otherwise repeat forever.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, std::size_t{1} << 24));
        DWORD written = 0;
        ok = WriteFile(h.get(), bytes.data() + done, chunk, &written, nullptr) != 0 && written > 0;
        done += written;
      }
      BY_HANDLE_FILE_INFORMATION info{};
      ok = ok && FlushFileBuffers(h.get()) != 0 && GetFileInformationByHandle(h.get(), &info) != 0;
      if (ok) made.id = identity(info);
      // Taken while the handle is still open, since closing it could replace the error.
      if (!ok) failure = GetLastError();
    }
    if (!ok) {
      made.error = errno_of(failure);
      made.id.clear();
      DeleteFileW(path(temp).c_str());
      return made;
    }
    made.temp = temp;
    return made;
  }

  bool read_small(const std::string& name, std::string& text, int& error) override {
    const Handle h(CreateFileW(path(name).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) {
      error = errno_of(GetLastError());
      return false;
    }
    text.clear();
    char buffer[4096];
    for (;;) {
      DWORD n = 0;
      if (ReadFile(h.get(), buffer, sizeof buffer, &n, nullptr) == 0) {
        error = errno_of(GetLastError());
        return false;
      }
      if (n == 0) return true;
      text.append(buffer, n);
      // Checked after each piece is appended, so text may briefly exceed the limit by up to one
      // buffer. On failure it holds whatever was read so far, and the caller must go by the return
      // value.
      if (text.size() > kSmallFileLimit) {
        error = EFBIG;
        return false;
      }
    }
  }

  bool replace(const std::string& from, const std::string& to, int& error) override {
    if (MoveFileExW(path(from).c_str(), path(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
      return true;
    }
    error = errno_of(GetLastError());
    return false;
  }

  bool remove(const std::string& name) override {
    // A file that is already gone counts as removed, so a clean-up can be repeated.
    return DeleteFileW(path(name).c_str()) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
  }

  // Each move was written through to the disk already; NTFS keeps its names
  // in its own journal.
  bool sync() override { return true; }

  LockTry try_lock() override {
    LockTry t;
    // The handle outlives a failed try, so a caller that polls reuses the open lock file.
    if (lock_ == INVALID_HANDLE_VALUE) {
      lock_ = CreateFileW(path(std::string(kLockName)).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
      if (lock_ == INVALID_HANDLE_VALUE) {
        t.error = errno_of(GetLastError());
        return t;
      }
    }
    // Windows lets a handle's locks go when the process ends, however it
    // ends.
    OVERLAPPED at{};
    at.Offset = kLockedByte;
    if (LockFileEx(lock_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0) {
      locked_ = true;
      t.locked = true;
      // The holder's id, for a process that waits.
      char text[24];
      const int n = std::snprintf(text, sizeof text, "%lu\n", own_pid());
      DWORD written = 0;
      if (SetFilePointer(lock_, 0, nullptr, FILE_BEGIN) == 0) {
        WriteFile(lock_, text, static_cast<DWORD>(n), &written, nullptr);
        // Cuts off what a longer, earlier id left behind: "77\n" written over "12345\n" would
        // otherwise leave "77\n45\n".
        SetEndOfFile(lock_);
      }
      return t;
    }
    const DWORD error = GetLastError();
    // Only these two codes mean that another holder has the byte; anything else is a real error,
    // and waiting would not help.
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
      t.error = errno_of(error);
      return t;
    }
    char text[24] = {};
    DWORD n = 0;
    if (SetFilePointer(lock_, 0, nullptr, FILE_BEGIN) == 0 && ReadFile(lock_, text, sizeof text - 1, &n, nullptr) != 0) {
      // Parsing stops at the newline, and the zeroed buffer, read one byte short, keeps the text
      // terminated. An empty file gives 0, an unknown holder.
      t.holder = std::strtoul(text, nullptr, 10);
    }
    return t;
  }

  void unlock() override {
    if (lock_ == INVALID_HANDLE_VALUE) return;
    // The handle may be open without the lock, after a try that found it taken, so the two states
    // are tracked apart.
    if (locked_) {
      OVERLAPPED at{};
      at.Offset = kLockedByte;
      UnlockFileEx(lock_, 0, 1, 0, &at);
    }
    CloseHandle(lock_);
    lock_ = INVALID_HANDLE_VALUE;
    locked_ = false;
  }

  // No signal handler removes temporaries on Windows.
  void keep_temporaries() override {}
  void hold_signals() override {}
  void release_signals() override {}

  bool alive(unsigned long pid) override {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // Other failures, such as a denied access, still show that a process has this id, so it counts
    // as alive.
    if (h == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
    // A process object can outlast its process while someone holds a handle to it. It becomes
    // signalled at exit, so a zero wait that times out means it is still running.
    const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
  }

  unsigned long own_pid() override { return GetCurrentProcessId(); }

 private:
  std::wstring path(const std::string& name) const { return windows_path(dir_ + name); }

  // write_new through the run's maker of temporaries (which names them all
  // here): its stream written, flushed and flushed to the disk.
  NewFile write_through_maker(const std::string& final_name, std::span<const std::uint8_t> bytes) {
    NewFile made;
    std::string temp;
    errno = 0;
    const Folder folder = Folder::open(dir_);
    File f = make_temp_(folder, final_name, temp);
    if (!f) {
      made.error = errno != 0 ? errno : EIO;
      return made;
    }
    errno = 0;
    // A temporary without a name is refused, because the later rename needs one.
    bool ok = !temp.empty() &&
              (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size()) &&
              std::fflush(f.get()) == 0 && std::ferror(f.get()) == 0;
    int error = errno != 0 ? errno : EIO;
    // Borrowed from the stream, which still owns it: fclose closes it, and CloseHandle must not be
    // called on it.
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f.get())));
    BY_HANDLE_FILE_INFORMATION info{};
    // Comes after fflush, which hands the C buffer to the system; flushing to the disk first would
    // miss those bytes. The identity also has to be read before the stream closes.
    if (ok && (FlushFileBuffers(h) == 0 || GetFileInformationByHandle(h, &info) == 0)) {
      ok = false;
      error = errno_of(GetLastError());
    }
    // Closed by hand because the deleter of File ignores the result of fclose; release() keeps it
    // from closing the stream again. An earlier error takes precedence over one met here.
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
    made.id = identity(info);
    return made;
  }

  // A read-only file, or one that another program holds open without
  // letting it be deleted (the game, running), cannot be replaced.
  int why_not_replaceable(const std::string& name, const BY_HANDLE_FILE_INFORMATION& info) const {
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return EACCES;
    // Tries the access that a replacement needs, without deleting anything. A program that does
    // not share deletion makes this a sharing violation, reported as EBUSY. The answer holds only
    // for this moment, so replace() can still fail later.
    const Handle h(CreateFileW(path(name).c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr));
    return h ? 0 : errno_of(GetLastError());
  }

  std::string dir_;
  TempFileMaker make_temp_;
  int error_ = 0;
  HANDLE lock_ = INVALID_HANDLE_VALUE;
  bool locked_ = false;
};

}  // namespace

// Always gives an object, even for a folder that cannot be used; error() tells whether it can be.
std::unique_ptr<FolderOps> open_folder_ops(const std::string& folder, const TempFileMaker& make_temp) {
  return std::make_unique<WindowsFolderOps>(folder, make_temp);
}

}  // namespace pak2bmp::platform
