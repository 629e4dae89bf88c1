#pragma once
// What differs between the Windows and the POSIX program. Everything else is
// the same code on both.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/separators.hpp"
#include "platform/file.hpp"
#include "platform/folder.hpp"

namespace pak2bmp::platform {

#ifdef _WIN32
// The wide command line (wmain's arguments) as UTF-8 strings, the form every
// path and text takes inside the program.
std::vector<std::string> utf8_arguments(int argc, wchar_t** argv);
#endif

// Path separators of this platform.
Separators separators();

// Where a run without -o puts its pictures. The Windows program writes them
// beside itself, in the folder of its own path, as it was made to: a user
// drops an archive on the program. A POSIX program writes into the current
// folder, as every tool there does: its own folder is one like /usr/bin.
#ifdef _WIN32
inline constexpr bool kPicturesBesideProgram = true;
#else
inline constexpr bool kPicturesBesideProgram = false;
#endif

// A pipe on standard output whose reader has gone (`pak2bmp --list game |
// head -2`). On POSIX the system ends the program with SIGPIPE at the write
// that meets it, status 128 + 13 in the shell; where SIGPIPE is ignored the
// write fails with EPIPE instead, and that is said as any failure. Windows
// has no such signal: its write_text gives EPIPE for such a pipe, and the
// run then ends as the POSIX program does by the signal, saying nothing,
// with the same status.
#ifdef _WIN32
inline constexpr bool kClosedPipeEndsQuietly = true;
#else
inline constexpr bool kClosedPipeEndsQuietly = false;
#endif
inline constexpr int kClosedPipeStatus = 128 + 13;  // 13: SIGPIPE's number on Linux

// Readies the process before anything else: on POSIX, a standard stream
// that was closed is given a stand-in, so that no file the run opens takes
// its place (standard output's stand-in cannot be written, so every write
// to it fails and is said); SIGINT, SIGTERM and SIGHUP remove the named
// temporaries in flight and end the run with status 128 + the signal.
void prepare_process();

// Asks the user for the archive when none was named: the file-open dialog on
// Windows, a prompt on a terminal elsewhere. Nothing means the choice was
// cancelled or could not be offered; the run then ends with status 1.
// `err` takes any prompt or usage text.
std::optional<std::string> choose_archive(std::FILE* err);

// Why a file could not be opened or made: the system's error number of the
// call that failed, or what a name that exists holds when that is not a
// regular file.
struct Failure {
  int error = 0;          // errno of the failing call; 0 when `kind` says it
  std::string_view kind;  // "a FIFO", "a socket", "a device": not a regular file
  bool ambiguous = false;  // several files match without regard to case

  // Nothing of this name exists (nor, on POSIX, one that differs only in case).
  bool missing() const { return error == ENOENT && kind.empty() && !ambiguous; }
};

// The reason, as the line on standard error gives it after the path: the
// system's own text ("Permission denied"), "Not a regular file (a FIFO)",
// and for a name too long the limit that applies.
std::string reason(const Failure& failure);
std::string reason(int error);

// Opens a regular file for binary reading, without waiting for a FIFO's
// writer or a device. On POSIX, when the name does not exist as written, the
// one regular file of that folder whose name matches it without regard to
// case is opened instead. `ambiguous_note` receives a line naming the
// candidates when several match (then nothing is opened); `why` receives the
// reason when nothing is opened. Paths of any length the file system takes.
File open_for_reading(const std::string& path, std::string* ambiguous_note = nullptr, Failure* why = nullptr);

// Whether `path` names a folder (following links).
bool is_folder(const std::string& path);

// ---- Folders and what their names hold ---------------------------------------

// What a name holds, links followed.
enum class FileType : std::uint8_t {
  unknown,  // it could not be looked at: the error says why (ENOENT for a link to nothing)
  regular,
  folder,
  fifo,
  socket,
  device,
  other,
};

struct FileStatus {
  FileType type = FileType::unknown;
  int error = 0;      // for unknown: the system's error number of the look that failed
  bool link = false;  // the name is a symbolic link (on Windows, any reparse point)
};

// What `path` holds, links followed. Paths of any length the file system takes.
FileStatus file_status(const std::string& path);

// One name of a folder and what it holds.
struct FolderEntry {
  std::string name;
  FileStatus status;
};

// Every name of the folder `path` but "." and "..", in the order the system
// lists them, each with what it holds. False, with the system's error number
// in `error` and `entries` empty, when the folder cannot be listed whole.
bool list_folder(const std::string& path, std::vector<FolderEntry>& entries, int& error);

// Whether two paths reach one file or folder of one file system (through
// links, other spellings or another case where the file system ignores it).
// False when either cannot be looked at.
bool same_file(const std::string& a, const std::string& b);

// The any-case lookup: the names of the regular files (or links to one) of
// `folder` that equal `name` without regard to the case of a-z, in byte
// order; empty when there is none or the folder cannot be listed. When there
// is none, `other` (if given) receives what a matching name holds instead (a
// folder, a FIFO), or FileType::unknown. The one place both the opening of
// an archive and the repack find a file named in another case.
std::vector<std::string> find_ignoring_case(const std::string& folder, std::string_view name,
                                            FileType* other = nullptr);

// The size of an open file in bytes, when the system knows it (a pipe or a
// stream of the tests' own has none).
std::optional<std::uint64_t> size_of(std::FILE* file);

// How reading a whole file ended.
enum class WholeRead : std::uint8_t {
  read,       // `bytes` holds the file from where it stood to its end
  too_large,  // it holds more than the limit; what was read is dropped
  failed,     // a read failed (not the end of the file): `error` says why
};

// Reads an open file from where it stands to its end into `bytes`, taking at
// most `limit` bytes: a file that holds more is not read further. Memory that
// runs out throws std::bad_alloc.
WholeRead read_whole(std::FILE* file, std::uint64_t limit, std::vector<std::uint8_t>& bytes, int& error);

// Where `final_name` of the folder is taken, links the unnamed temporary `f`
// under a temporary name of its own (enlisted in `slot`, given in
// `temp_name`), so that publishing it is a rename; where the name is free
// (or the temporary is named already), does nothing. False when the link
// failed.
bool name_temp_where_taken(std::FILE* f, const Folder& folder, const std::string& final_name, std::string& temp_name,
                           int& slot);

// Reads up to dst.size() bytes of an open file from the absolute offset
// `offset`, without moving the stream: several threads may read one file at
// once. Gives how many bytes it read, fewer where the file ends (an offset
// past what a file can hold reads nothing); `error` receives the system's
// error number of a read that failed, 0 otherwise.
std::size_t read_at(std::FILE* f, std::uint64_t offset, std::span<std::uint8_t> dst, int& error);

// Creates a new, empty temporary file beside `final_name` in `folder` for
// binary writing. `temp_name` receives its name (relative to the folder), or
// stays empty when the file has no name at all until it is published
// (Linux's unnamed temporaries, which vanish by themselves if the run is
// killed). On failure errno is that of the call that failed. With `slot`,
// a named temporary is enlisted for the signal handler from before it is
// made (platform/temp_registry.hpp), and `slot` receives its place (-1 for
// none); the caller strikes it once the file is renamed or removed.
File create_temp_beside(const Folder& folder, const std::string& final_name, std::string& temp_name,
                        int* slot = nullptr);

// Closes a complete temporary file and puts it in place under `final_name`
// in `folder`, replacing an existing file of that name in one step. On
// failure nothing is left behind (no temporary, and the old file as it was)
// and errno is that of the call that failed: EISDIR when a folder stands at
// the final name.
bool publish_temp(File file, const Folder& folder, const std::string& temp_name, const std::string& final_name);

// What became of a temporary published without replacing (-n).
enum class Publication { published, name_taken, failed };

// Like publish_temp, but an existing file (or link) of that name is left as
// it is: the temporary is then removed and the result is name_taken. The
// name is taken in one step that fails when it exists (a link, or a rename
// that refuses to replace), so nothing can come between a check and the
// write. On failure errno is that of the call that failed.
Publication publish_temp_keeping(File file, const Folder& folder, const std::string& temp_name,
                                 const std::string& final_name);

// Makes the folder `path` and any of its parents that are missing. False,
// with the system's reason in `reason`, when it is not a folder afterwards.
bool make_folders(const std::string& path, std::string& reason);

// Removes a file of `folder`; failures are ignored and errno is kept.
void remove_file(const Folder& folder, const std::string& name);

// Removes the temporaries that runs of this program left in `folder` when
// they were killed: hidden ".NAME.PID-N.tmp" regular files whose NAME
// `is_ours` accepts and whose process no longer exists. Temporaries of
// running processes and every other file are left alone. Each folder is
// swept once per process, however often this is called for it.
void sweep_stale_temporaries(const Folder& folder, bool (*is_ours)(std::string_view final_name));

// Writes text to standard output or standard error, and flushes the stream
// when asked: every console text of the program goes through here, so that
// this is the one place that knows what a console takes. The text is UTF-8.
// On POSIX it is written as it is. On Windows a console is written in UTF-16
// (WriteConsoleW); a stream that is not a console gets the bytes of the ANSI
// code page, with '?' for a character outside it, except the memory message,
// which is written in Shift-JIS. False when the write (or the flush) failed,
// with errno set to the system's reason: EPIPE on Windows for a pipe whose
// reader has gone.
bool write_text(std::FILE* stream, std::string_view text, bool flush = false);

// The message printed when memory runs out, in UTF-8 as all text inside the
// program (write_text gives it its Shift-JIS bytes where Windows output is
// redirected).
std::string_view memory_message();

}  // namespace pak2bmp::platform
