// The Windows side of the platform layer. Inside the program every path and
// every console text is a UTF-8 std::string; this file alone turns them into
// UTF-16 for the wide Windows calls (the command line, the file-open dialog,
// every file operation, the console) and back, so that names in any script
// work under any code page. Paths too long for the classic limit take the
// \\?\ form. Text for a console is written with WriteConsoleW; redirected text
// is written as bytes of the ANSI code page, as Windows programs do.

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

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "platform/platform.hpp"
#include "platform/temp_name.hpp"
#include "platform/windows_paths.hpp"

namespace pak2bmp::platform {

namespace {

// ---- UTF-8 and UTF-16 ----------------------------------------------------

// UTF-8 to UTF-16. Text that is not valid UTF-8 (it never arises: every
// path comes from the wide command line or the dialog) gives U+FFFD where it
// is broken, so such a name fails to open and its message names it.
std::wstring widen(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

// UTF-16 to bytes of `code_page`. For UTF-8 an unpaired surrogate (possible
// in a Windows file name, which is any run of 16-bit units) becomes U+FFFD.
// For other code pages a character the code page cannot hold becomes '?',
// never a look-alike letter: '?' cannot occur in a Windows file name, so it
// cannot be taken for a real character of a name.
std::string narrow(std::wstring_view wide, UINT code_page) {
  if (wide.empty() || wide.size() > INT_MAX) return {};
  const DWORD flags = code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int len = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(code_page, flags, wide.data(), len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(code_page, flags, wide.data(), len, bytes.data(), n, nullptr, nullptr);
  return bytes;
}

// ---- Paths ---------------------------------------------------------------

// Paths up to this many UTF-16 units are passed to Windows as given. The
// classic limit is MAX_PATH (260) units with the terminating NUL for a file,
// and twelve less for a folder (room for an 8.3 name inside it); the lower
// of the two serves both.
constexpr std::size_t kClassicPathLimit = MAX_PATH - 12;

bool starts_with(std::wstring_view s, std::wstring_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The wide form of a UTF-8 path for the file calls. A path whose full form
// fits the classic limit is passed as given, so short paths behave exactly
// as every Windows program expects. A longer one is made absolute
// (GetFullPathNameW: the current folder for a relative path, '\' for '/',
// "." and ".." resolved) and takes the \\?\ form, which lifts the limit to
// about 32,767 units but which Windows takes literally, without any of that
// normalisation.
std::wstring wide_path(const std::string& path) {
  std::wstring w = widen(path);
  if (w.empty() || starts_with(w, L"\\\\?\\") || starts_with(w, L"\\\\.\\")) return w;
  std::wstring full(std::max<std::size_t>(w.size() + 1, MAX_PATH), L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(w.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return w;  // Windows could not make it absolute: let the call itself fail
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.assign(n, L'\0');  // n counts the NUL when the buffer was too small
  }
  if (full.size() <= kClassicPathLimit) return w;
  for (wchar_t& c : full) {
    if (c == L'/') c = L'\\';
  }
  if (starts_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
  return L"\\\\?\\" + full;
}

// ---- The dialog ----------------------------------------------------------

// The dialog record is passed at its Windows 4.0 size: 76 bytes, the record
// up to and including lpTemplateName. The members added later (pvReserved,
// dwReserved, FlagsEx) are left out, so the dialog looks and behaves the
// same on every Windows version. The wide record has the same layout as the
// ANSI one (its strings are pointers too).
constexpr DWORD kDialogRecordSize = 76;
static_assert(offsetof(OPENFILENAMEW, lpTemplateName) + sizeof(LPCWSTR) == kDialogRecordSize,
              "the dialog record must be the 32-bit Windows layout");

// One filter pair and the empty string that ends the list, in UTF-16: the
// description "ミナセリの画像ファイル" reads right under every code page.
constexpr wchar_t kDialogFilter[] =
    L"\u30DF\u30CA\u30BB\u30EA\u306E\u753B\u50CF\u30D5\u30A1\u30A4\u30EB"
    L"\0"
    L"ADV.PAK;ETC.PAK;OP.PAK\0";  // the literal's own NUL ends the list

// The file buffer, in characters.
constexpr DWORD kDialogFileBuffer = 256;

// ---- Console text --------------------------------------------------------

// The memory message as the program holds it (UTF-8) and as it is written
// to a stream that is not a console: Shift-JIS, on every code page, as the
// program has always written it.
constexpr std::string_view kMemoryMessage =
    "\xE3\x83\xA1\xE3\x83\xA2\xE3\x83\xAA\xE3\x81\x8C\xE8\xB6\xB3\xE3\x82\x8A\xE3\x81\xBE"
    "\xE3\x81\x9B\xE3\x82\x93\xE3\x80\x82\n";
constexpr std::string_view kMemoryMessageShiftJis =
    "\x83\x81\x83\x82\x83\x8A\x82\xAA\x91\xAB\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42\n";

// The console behind a stream, or nothing when the stream goes to a file, a
// pipe or a device.
HANDLE console_of(std::FILE* stream) {
  const int fd = _fileno(stream);
  if (fd < 0) return nullptr;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return nullptr;
  return handle;
}

// Writes UTF-8 text to a console as UTF-16, with CR LF line ends as the C
// runtime's text mode gives them.
bool write_console(HANDLE console, std::string_view text) {
  std::string lines;
  lines.reserve(text.size() + 8);
  for (const char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  const std::wstring wide = widen(lines);
  std::size_t done = 0;
  while (done < wide.size()) {
    // Large writes are split: old consoles refuse single writes of more than
    // about 64 KB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
    DWORD written = 0;
    if (WriteConsoleW(console, wide.data() + done, chunk, &written, nullptr) == 0 || written == 0) {
      errno = EIO;
      return false;
    }
    done += written;
  }
  return true;
}

// The bytes of a text for a stream that is not a console: the memory message
// in Shift-JIS, everything else in the ANSI code page.
std::string redirected_bytes(std::string_view text) {
  if (text == kMemoryMessage) return std::string(kMemoryMessageShiftJis);
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(text);
  std::string bytes = narrow(widen(text), CP_ACP);
  return bytes.empty() ? std::string(text) : bytes;
}

// The system's words for a Windows error code, in UTF-8, without the line
// end Windows puts after them.
std::string system_reason(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string words = n > 0 && text != nullptr ? narrow(std::wstring_view(text, n), CP_UTF8) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' || words.back() == '.')) {
    words.pop_back();
  }
  return words.empty() ? format_text("Windows error %lu", static_cast<unsigned long>(error)) : words;
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(argv[i] == nullptr ? std::string() : narrow(argv[i], CP_UTF8));
  return args;
}

Separators separators() { return kWindowsSeparators; }

std::optional<std::string> choose_archive(std::FILE* err) {
  std::array<wchar_t, kDialogFileBuffer> file{};  // starts empty
  OPENFILENAMEW ofn{};
  ofn.lStructSize = kDialogRecordSize;
  ofn.hwndOwner = nullptr;
  ofn.lpstrFilter = kDialogFilter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = kDialogFileBuffer;
  ofn.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  static_assert((OFN_PATHMUSTEXIST | OFN_HIDEREADONLY) == 0x804);
  if (GetOpenFileNameW(&ofn) == 0) {
    // Cancelled: nothing at all. A dialog that could not be shown is noted on
    // standard error only; standard output stays silent either way.
    const DWORD why = CommDlgExtendedError();
    if (why != 0) {
      write_text(err, format_text("pak2bmp: the file-open dialog could not be shown (error 0x%04lx)\n",
                                  static_cast<unsigned long>(why)));
    }
    return std::nullopt;
  }
  file.back() = L'\0';
  std::string chosen = narrow(file.data(), CP_UTF8);
  if (chosen.empty()) return std::nullopt;
  return chosen;
}

void prepare_process() {}

std::string reason(int error) { return std::strerror(error); }

std::string reason(const Failure& failure) {
  if (!failure.kind.empty()) return "Not a regular file (" + std::string(failure.kind) + ")";
  return reason(failure.error);
}

File open_for_reading(const std::string& path, std::string* /*ambiguous_note*/, Failure* why) {
  Failure local;
  Failure& failure = why != nullptr ? *why : local;
  failure = {};
  // Windows file names ignore case already: the name is opened as given.
  File f(_wfopen(wide_path(path).c_str(), L"rb"));
  if (!f) {
    failure.error = errno;
    return f;
  }
  // Only a regular file will do: not a device such as NUL or CON.
  struct _stat64 st {};
  if (_fstat64(_fileno(f.get()), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
    if ((st.st_mode & _S_IFMT) == _S_IFDIR) {
      failure.error = EISDIR;
    } else {
      failure.kind = "a device";
    }
    return File();
  }
  return f;
}

bool is_folder(const std::string& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(wide_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {

// The error number of a Windows error code, for the reasons the rest of the
// program gives (platform::reason).
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    default: return EIO;
  }
}

// A handle for looking at a file or folder, whatever it is, links followed:
// no right to read it is asked for.
HANDLE open_to_look(const std::wstring& path) {
  return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

FileType type_of(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileType::folder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return FileType::device;
  return FileType::regular;
}

// What `path` holds, from the attributes a listing or the system gave for
// the name itself: a reparse point (a symbolic link, a junction) is opened
// to learn what it leads to.
FileStatus status_from(const std::wstring& path, DWORD attributes) {
  FileStatus status;
  status.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (!status.link) {
    status.type = type_of(attributes);
    return status;
  }
  const HANDLE h = open_to_look(path);
  if (h == INVALID_HANDLE_VALUE) {
    status.error = errno_of(GetLastError());
    return status;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(h, &info) != 0;
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!known) {
    status.error = errno_of(error);
    return status;
  }
  status.type = type_of(info.dwFileAttributes);
  return status;
}

}  // namespace

FileStatus file_status(const std::string& path) {
  FileStatus status;
  if (path.empty()) {
    status.error = ENOENT;
    return status;
  }
  const std::wstring wide = wide_path(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    status.error = errno_of(GetLastError());
    return status;
  }
  return status_from(wide, attributes);
}

bool list_folder(const std::string& path, std::vector<FolderEntry>& entries, int& error) {
  entries.clear();
  error = 0;
  // The folder with a separator of its own, for the names inside it.
  std::string dir = path.empty() ? "." : path;
  if (!kWindowsSeparators.is(dir.back())) dir += '\\';
  WIN32_FIND_DATAW data{};
  const HANDLE find = FindFirstFileExW(wide_path(dir + "*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                       nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD why = GetLastError();
    if (why == ERROR_FILE_NOT_FOUND) return true;  // nothing at all, not even "." (a drive's root)
    error = errno_of(why);
    return false;
  }
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::string utf8 = narrow(name, CP_UTF8);
    entries.push_back({utf8, status_from(wide_path(dir + utf8), data.dwFileAttributes)});
  } while (FindNextFileW(find, &data) != 0);
  const DWORD why = GetLastError();
  FindClose(find);
  if (why != ERROR_NO_MORE_FILES) {
    error = errno_of(why);
    entries.clear();
    return false;
  }
  return true;
}

bool same_file(const std::string& a, const std::string& b) {
  // A file is one of its volume's by its index there.
  const auto identity = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    if (path.empty()) return false;
    const HANDLE h = open_to_look(wide_path(path));
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return known;
  };
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  return identity(a, ia) && identity(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

std::optional<std::uint64_t> size_of(std::FILE* file) {
  const int fd = _fileno(file);
  struct _stat64 st {};
  if (fd < 0 || _fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG || st.st_size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::size_t read_at(std::FILE* f, std::uint64_t offset, std::span<std::uint8_t> dst, int& error) {
  error = 0;
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  std::size_t got = 0;
  while (got < dst.size()) {
    const std::uint64_t at = offset + got;
    if (at < offset || at > static_cast<std::uint64_t>(INT64_MAX)) break;  // past what a file can hold
    // A read with its own offset, as positional reads are on POSIX.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(dst.size() - got, std::size_t{1} << 30));
    DWORD n = 0;
    if (!ReadFile(h, dst.data() + got, want, &n, &where)) {
      const DWORD why = GetLastError();
      if (why != ERROR_HANDLE_EOF) error = errno_of(why);
      break;
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

namespace {

// The wide path of the file `name` of a folder, whose path may or may not
// end in a separator (an empty one is the current folder).
std::wstring in_folder(const Folder& folder, const std::string& name) {
  const std::string& dir = folder.path();
  if (dir.empty() || kWindowsSeparators.is(dir.back())) return wide_path(dir + name);
  return wide_path(dir + '\\' + name);
}

}  // namespace

// Files are made by path here: the folder is checked once and its path kept.
Folder Folder::open(std::string path) {
  Folder f;
  f.path_ = std::move(path);
  const DWORD attributes = GetFileAttributesW(wide_path(f.path_.empty() ? "." : f.path_).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    f.error_ = ENOENT;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    f.error_ = ENOTDIR;
  } else {
    f.open_ = true;
  }
  return f;
}

void Folder::close() noexcept { open_ = false; }

File create_temp_beside(const Folder& folder, const std::string& final_name, std::string& temp_name, int* slot) {
  temp_name.clear();
  if (slot != nullptr) *slot = -1;  // no signal handler removes temporaries here
  if (!folder.is_open()) {
    errno = folder.error();
    return File();
  }
  int fd = -1;
  temp_name = claim_temp_name(final_name, kWindowsSeparators, GetCurrentProcessId(),
                              [&](const std::string& candidate) {
                                fd = _wopen(in_folder(folder, candidate).c_str(),
                                            _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
                                if (fd >= 0) return Claim::made;
                                return errno == EEXIST ? Claim::taken : Claim::failed;
                              });
  if (temp_name.empty()) return File();
  File f(_fdopen(fd, "wb"));
  if (!f) {
    const int saved = errno;
    _close(fd);
    DeleteFileW(in_folder(folder, temp_name).c_str());
    temp_name.clear();
    errno = saved;
  }
  return f;
}

bool name_temp_where_taken(std::FILE*, const Folder&, const std::string&, std::string&, int&) {
  return true;  // temporaries on Windows are named from the start
}

bool publish_temp(File file, const Folder& folder, const std::string& temp_name, const std::string& final_name) {
  // An open file cannot be renamed here: close it first. A plain rename
  // refuses to replace an existing file on Windows.
  const std::wstring temp = in_folder(folder, temp_name);
  const std::wstring target = in_folder(folder, final_name);
  std::FILE* f = file.release();
  if (std::fclose(f) != 0) {
    const int saved = errno;
    DeleteFileW(temp.c_str());
    errno = saved;
    return false;
  }
  if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
  // A folder at the final name refuses the file as a create failure.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  const bool folder_there = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  DeleteFileW(temp.c_str());
  errno = folder_there ? EISDIR : EACCES;
  return false;
}

Publication publish_temp_keeping(File file, const Folder& folder, const std::string& temp_name,
                                 const std::string& final_name) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
  const std::wstring temp = in_folder(folder, temp_name);
  const std::wstring target = in_folder(folder, final_name);
  if (std::fclose(file.release()) != 0) {
    const int saved = errno;
    DeleteFileW(temp.c_str());
    errno = saved;
    return Publication::failed;
  }
  if (MoveFileExW(temp.c_str(), target.c_str(), 0) != 0) return Publication::published;
  const DWORD error = GetLastError();
  DeleteFileW(temp.c_str());
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return Publication::name_taken;
  errno = EACCES;
  return Publication::failed;
}

bool make_folders(const std::string& path, std::string& why) {
  if (is_folder(path)) return true;
  if (CreateDirectoryW(wide_path(path).c_str(), nullptr) != 0) return true;
  DWORD error = GetLastError();
  if (error == ERROR_PATH_NOT_FOUND) {
    // A parent is missing: make it first (the path up to its last
    // separator, separators at the end aside), then this folder.
    std::size_t end = path.size();
    while (end > 0 && kWindowsSeparators.is(path[end - 1])) --end;
    while (end > 0 && !kWindowsSeparators.is(path[end - 1])) --end;
    std::size_t cut = end;  // "C:" stays whole: only '\' and '/' are cut off
    while (cut > 1 && (path[cut - 1] == '\\' || path[cut - 1] == '/')) --cut;
    if (cut == 0 || cut >= path.size()) {
      why = system_reason(error);
      return false;
    }
    if (!make_folders(path.substr(0, cut), why)) return false;
    if (CreateDirectoryW(wide_path(path).c_str(), nullptr) != 0) return true;
    error = GetLastError();
  }
  if (error == ERROR_ALREADY_EXISTS && is_folder(path)) return true;
  why = error == ERROR_ALREADY_EXISTS ? path + " exists and is not a folder" : system_reason(error);
  return false;
}

void remove_file(const Folder& folder, const std::string& name) {
  const int saved = errno;
  DeleteFileW(in_folder(folder, name).c_str());
  errno = saved;
}

// Windows keeps no hidden temporaries of killed runs apart from this: a
// process killed there leaves its ".NAME.PID-N.tmp", which is not removed.
void sweep_stale_temporaries(const Folder&, bool (*)(std::string_view)) {}

bool write_text(std::FILE* stream, std::string_view text, bool flush) {
  errno = 0;
  if (HANDLE console = console_of(stream)) {
    // Anything the C stream still holds goes first, so the order stays.
    if (std::fflush(stream) != 0) {
      if (errno == 0) errno = EIO;
      return false;
    }
    return text.empty() || write_console(console, text);
  }
  _doserrno = 0;
  const std::string bytes = redirected_bytes(text);
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
  const bool ok = written && (!flush || std::fflush(stream) == 0);
  if (!ok) {
    // A pipe whose reader has gone: Windows says ERROR_NO_DATA ("the pipe is
    // being closed"), Wine ERROR_PIPE_NOT_CONNECTED, either may say
    // ERROR_BROKEN_PIPE, and the C library gives them as EINVAL or EPIPE.
    // It is EPIPE here, as on POSIX, so that the run can tell it from a
    // failure that has a reason to be said (platform.hpp).
    const unsigned long system_error = _doserrno;
    if (system_error == ERROR_NO_DATA || system_error == ERROR_PIPE_NOT_CONNECTED ||
        system_error == ERROR_BROKEN_PIPE) {
      errno = EPIPE;
    } else if (errno == 0) {
      errno = EIO;
    }
  }
  return ok;
}

std::string_view memory_message() { return kMemoryMessage; }

std::wstring windows_path(const std::string& path) { return wide_path(path); }
std::string windows_utf8(std::wstring_view wide) { return narrow(wide, CP_UTF8); }

}  // namespace pak2bmp::platform
