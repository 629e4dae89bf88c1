#pragma once
// What differs between the Windows and the POSIX program. Everything else is
// the same code on both.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/separators.hpp"
#include "platform/file.hpp"

namespace pak2bmp::platform {

#ifdef _WIN32
// The wide command line (wmain's arguments) as UTF-8 strings, the form every
// path and text takes inside the program.
std::vector<std::string> utf8_arguments(int argc, wchar_t** argv);
#endif

// Path separators of this platform.
Separators separators();

// Asks the user for the archive when none was named: the file-open dialog on
// Windows, a prompt on a terminal elsewhere. Nothing means the choice was
// cancelled or could not be offered; the run then ends with status 1.
// `err` takes any prompt or usage text.
std::optional<std::string> choose_archive(std::FILE* err);

// Opens a regular file for binary reading. On POSIX, when the name does not
// exist as written, the one file of that folder whose name matches it without
// regard to case is opened instead. `ambiguous_note` receives a line naming
// the candidates when several match (then nothing is opened).
File open_for_reading(const std::string& path, std::string* ambiguous_note = nullptr);

// True when `path` names a folder (or a link to one).
bool is_folder(const std::string& path);

// Positions a stream at an absolute 64-bit offset.
bool seek_to(std::FILE* f, std::uint64_t offset);

// Creates a new, empty temporary file beside `final_path` (same folder) for
// binary writing. `temp_path` receives its name, or stays empty when the file
// has no name at all until it is published (Linux's unnamed temporaries,
// which vanish by themselves if the run is killed).
File create_temp_beside(const std::string& final_path, std::string& temp_path);

// Closes a complete temporary file and puts it in place under `final_path`,
// replacing an existing file of that name in one step. On failure nothing is
// left behind: no temporary, and the old file (if any) as it was.
bool publish_temp(File file, const std::string& temp_path, const std::string& final_path);

// Removes a file; failures are ignored.
void remove_file(const std::string& path);

// Writes text to standard output or standard error, and flushes the stream
// when asked: every console text of the program goes through here, so that
// this is the one place that knows what a console takes. The text is UTF-8.
// On POSIX it is written as it is. On Windows a console is written in UTF-16
// (WriteConsoleW); a stream that is not a console gets the bytes of the ANSI
// code page, with '?' for a character outside it, except the memory message,
// which is written in Shift-JIS. False when the write (or the flush) failed.
bool write_text(std::FILE* stream, std::string_view text, bool flush = false);

// The message printed when the workspace cannot be allocated, in UTF-8 as
// all text inside the program (write_text gives it its Shift-JIS bytes
// where Windows output is redirected).
std::string_view memory_message();

}  // namespace pak2bmp::platform
