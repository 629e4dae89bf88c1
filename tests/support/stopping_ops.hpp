#pragma once
// The system's folder operations, stopped after a chosen number of steps as
// a kill would stop the process there: before the step numbered `stop_at`
// (0: before the first), `stop` is called; a kill does not return, and a
// stop that does return (a signal that is held) lets the step go on. Or the
// step numbered `fail_at` fails, with EIO, as on a failing disk, without
// being done. A step is each operation that changes the folder or flushes
// it: writing a new file whole, a rename, a removal, a flush of the folder.
// Looks and the lock are not steps.

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/folder_ops.hpp"

namespace pak2bmp::test {

class StoppingOps final : public platform::FolderOps {
 public:
  StoppingOps(std::unique_ptr<platform::FolderOps> inner, long stop_at, void (*stop)(), long fail_at = -1)
      : inner_(std::move(inner)), stop_at_(stop_at), stop_(stop), fail_at_(fail_at) {}

  // The steps taken so far.
  long steps() const { return steps_; }

  int error() const override { return inner_->error(); }
  platform::Entry look(const std::string& name) override { return inner_->look(name); }
  bool list(std::vector<std::string>& names, int& error) override { return inner_->list(names, error); }
  platform::NewFile write_new(const std::string& final_name, std::span<const std::uint8_t> bytes) override {
    if (failing()) return {{}, {}, EIO};
    return inner_->write_new(final_name, bytes);
  }
  bool read_small(const std::string& name, std::string& text, int& error) override {
    return inner_->read_small(name, text, error);
  }
  bool replace(const std::string& from, const std::string& to, int& error) override {
    if (failing()) {
      error = EIO;
      return false;
    }
    return inner_->replace(from, to, error);
  }
  bool remove(const std::string& name) override { return !failing() && inner_->remove(name); }
  bool sync() override {
    if (failing()) {
      errno = EIO;
      return false;
    }
    return inner_->sync();
  }
  platform::LockTry try_lock() override { return inner_->try_lock(); }
  void unlock() override { inner_->unlock(); }
  void keep_temporaries() override { inner_->keep_temporaries(); }
  void hold_signals() override { inner_->hold_signals(); }
  void release_signals() override { inner_->release_signals(); }
  bool alive(unsigned long pid) override { return inner_->alive(pid); }
  unsigned long own_pid() override { return inner_->own_pid(); }

 private:
  // Takes a step; true when it is the one that fails.
  bool failing() {
    if (steps_ == stop_at_ && stop_ != nullptr) stop_();
    return steps_++ == fail_at_;
  }

  std::unique_ptr<platform::FolderOps> inner_;
  long stop_at_;
  void (*stop_)();
  long fail_at_;
  long steps_ = 0;
};

}  // namespace pak2bmp::test
