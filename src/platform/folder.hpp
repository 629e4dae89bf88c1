#pragma once
// A folder that files are made in, opened once. On POSIX it holds a
// directory descriptor, and the files of the folder are created, linked,
// renamed and removed relative to it: a folder path of any length works
// (it is walked a stretch at a time where the system takes no path that
// long), and every picture of a run lands in the one folder that was opened.

#include <string>
#include <utility>

namespace pak2bmp::platform {

class Folder {
 public:
  Folder() = default;
  // `path` is empty (the current folder) or the folder's path, which may
  // end in a separator; path() keeps it as given, for messages. A folder
  // that cannot be opened gives a Folder that is not open, with the error
  // of the failing call.
  static Folder open(std::string path);

  Folder(Folder&& other) noexcept
      : path_(std::move(other.path_)),
        handle_(std::exchange(other.handle_, -1)),
        open_(std::exchange(other.open_, false)),
        error_(other.error_) {}
  Folder& operator=(Folder&& other) noexcept {
    if (this != &other) {
      close();
      path_ = std::move(other.path_);
      handle_ = std::exchange(other.handle_, -1);
      open_ = std::exchange(other.open_, false);
      error_ = other.error_;
    }
    return *this;
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() { close(); }

  bool is_open() const { return open_; }
  // errno of the failed open; 0 when open.
  int error() const { return error_; }
  const std::string& path() const { return path_; }
  // The directory descriptor on POSIX; -1 on Windows, where files are made
  // by path.
  int handle() const { return handle_; }

 private:
  void close() noexcept;

  std::string path_;
  int handle_ = -1;
  bool open_ = false;
  int error_ = 0;
};

}  // namespace pak2bmp::platform
