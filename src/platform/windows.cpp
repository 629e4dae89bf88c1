// The Windows side of the platform layer: the ANSI file-open dialog, the
// Windows path separators, Shift-JIS console text, and files through the C
// runtime with a replace-existing rename.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <commdlg.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/text.hpp"
#include "platform/platform.hpp"
#include "platform/temp_name.hpp"

namespace pak2bmp::platform {

namespace {

// The dialog record is passed at its Windows 4.0 size: 76 bytes, the ANSI
// record up to and including lpTemplateName. The members added later
// (pvReserved, dwReserved, FlagsEx) are left out, so the dialog looks and
// behaves the same on every Windows version.
constexpr DWORD kDialogRecordSize = 76;
static_assert(offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(LPCSTR) == kDialogRecordSize,
              "the ANSI dialog record must be the 32-bit Windows layout");

// One filter pair and the empty string that ends the list. The description
// "ミナセリの画像ファイル" is in Shift-JIS, the console and dialog code page
// of the program's users.
constexpr char kDialogFilter[] =
    "\x83\x7E\x83\x69\x83\x5A\x83\x8A\x82\xCC\x89\xE6\x91\x9C\x83\x74\x83\x40\x83\x43\x83\x8B"
    "\0"
    "ADV.PAK;ETC.PAK;OP.PAK\0";  // the literal's own NUL ends the list

constexpr DWORD kDialogFileBuffer = 256;

}  // namespace

Separators separators() { return kWindowsSeparators; }

std::optional<std::string> choose_archive(std::FILE* err) {
  std::array<char, kDialogFileBuffer> file{};  // starts empty
  OPENFILENAMEA ofn{};
  ofn.lStructSize = kDialogRecordSize;
  ofn.hwndOwner = nullptr;
  ofn.lpstrFilter = kDialogFilter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = kDialogFileBuffer;
  ofn.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  static_assert((OFN_PATHMUSTEXIST | OFN_HIDEREADONLY) == 0x804);
  if (GetOpenFileNameA(&ofn) == 0) {
    // Cancelled: nothing at all. A dialog that could not be shown is noted on
    // standard error only; standard output stays silent either way.
    const DWORD why = CommDlgExtendedError();
    if (why != 0) {
      write_text(err, format_text("pak2bmp: the file-open dialog could not be shown (error 0x%04lx)\n",
                                  static_cast<unsigned long>(why)));
    }
    return std::nullopt;
  }
  file.back() = '\0';
  std::string chosen(file.data());
  if (chosen.empty()) return std::nullopt;
  return chosen;
}

File open_for_reading(const std::string& path, std::string* /*ambiguous_note*/) {
  // Windows file names ignore case already: the name is opened as given.
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return f;
  // Only a regular file will do: not a device such as NUL or CON.
  struct _stat64 st {};
  if (_fstat64(_fileno(f.get()), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return File();
  return f;
}

bool seek_to(std::FILE* f, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
}

File create_temp_beside(const std::string& final_path, std::string& temp_path) {
  int fd = -1;
  temp_path = claim_temp_name(final_path, kWindowsSeparators, GetCurrentProcessId(),
                              [&fd](const std::string& candidate) {
                                fd = _open(candidate.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                                           _S_IREAD | _S_IWRITE);
                                if (fd >= 0) return Claim::made;
                                return errno == EEXIST ? Claim::taken : Claim::failed;
                              });
  if (temp_path.empty()) return File();
  File f(_fdopen(fd, "wb"));
  if (!f) {
    _close(fd);
    DeleteFileA(temp_path.c_str());
    temp_path.clear();
  }
  return f;
}

bool publish_temp(File file, const std::string& temp_path, const std::string& final_path) {
  // An open file cannot be renamed here: close it first. A plain rename
  // refuses to replace an existing file on Windows.
  std::FILE* f = file.release();
  const bool closed = std::fclose(f) == 0;
  if (closed && MoveFileExA(temp_path.c_str(), final_path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
  DeleteFileA(temp_path.c_str());
  return false;
}

void remove_file(const std::string& path) { DeleteFileA(path.c_str()); }

bool write_text(std::FILE* stream, std::string_view text, bool flush) {
  const bool written = text.empty() || std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  return written && (!flush || std::fflush(stream) == 0);
}

std::string_view memory_message() {
  // "メモリが足りません。\n" in Shift-JIS.
  return "\x83\x81\x83\x82\x83\x8A\x82\xAA\x91\xAB\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42\n";
}

}  // namespace pak2bmp::platform
