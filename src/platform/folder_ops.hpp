#pragma once
// The few operations on one folder that a transaction of files is made of
// (platform/transaction.hpp), one implementation per system. Tests and the
// publication probe wrap them to stop a publication after any step, as a
// kill or a power cut would.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/transaction.hpp"

namespace pak2bmp::platform {

// What a name of the folder holds, without following a link.
struct Entry {
  enum class Kind { missing, file, link, folder, other, unknown };
  Kind kind = Kind::missing;
  // The file's identity (device and file number): two names of one file
  // have the same, and it survives a rename. Empty when missing.
  std::string id;
  std::string_view what;   // other: "a FIFO", "a socket", "a device"
  int error = 0;           // unknown: errno of the look
  int cannot_replace = 0;  // errno that replacing it would fail with; 0 when it can be
};

// A new file written whole under a temporary name.
struct NewFile {
  std::string temp;  // its name in the folder; empty when it could not be made
  std::string id;
  int error = 0;
};

// The folder lock (one publisher at a time).
struct LockTry {
  bool locked = false;
  unsigned long holder = 0;  // not locked and no error: the process that holds it (0: unknown)
  int error = 0;             // the lock file cannot be made or locked
};

class FolderOps {
 public:
  virtual ~FolderOps() = default;

  // errno of opening the folder; 0 when it is open.
  virtual int error() const = 0;
  virtual Entry look(const std::string& name) = 0;
  // Every name in the folder but "." and ".."; false with errno on failure.
  virtual bool list(std::vector<std::string>& names, int& error) = 0;
  // Makes a new hidden temporary beside `final_name` exclusively, writes
  // `bytes` into it, flushes it to the disk and closes it. While it exists,
  // a signal that ends the run removes it, until keep_temporaries().
  virtual NewFile write_new(const std::string& final_name, std::span<const std::uint8_t> bytes) = 0;
  // A small file's whole contents; false with errno on failure.
  virtual bool read_small(const std::string& name, std::string& text, int& error) = 0;
  // Renames `from` over `to` in one step; false with errno on failure.
  virtual bool replace(const std::string& from, const std::string& to, int& error) = 0;
  virtual bool remove(const std::string& name) = 0;
  // Flushes the folder's names to the disk (where the system needs that).
  virtual bool sync() = 0;
  virtual LockTry try_lock() = 0;
  virtual void unlock() = 0;
  // The temporaries written so far outlive a signal from now on: they are
  // named in a committed journal.
  virtual void keep_temporaries() = 0;
  // Signals that end the run wait while the files are switched.
  virtual void hold_signals() = 0;
  virtual void release_signals() = 0;
  // Whether process `pid` exists (any user's).
  virtual bool alive(unsigned long pid) = 0;
  virtual unsigned long own_pid() = 0;
};

// The system's operations on `folder` (empty: the current folder); new
// files through `make_temp` when one is given (PublishOptions::make_temp).
std::unique_ptr<FolderOps> open_folder_ops(const std::string& folder, const TempFileMaker& make_temp = {});

// publish_set and finish_publication over the operations given.
PublishResult publish_set_with(FolderOps& ops, std::span<const SetFile> files, const PublishOptions& options);
Recovery finish_publication_with(FolderOps& ops, const PublishOptions& options);

}  // namespace pak2bmp::platform
