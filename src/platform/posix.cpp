// The POSIX side of the platform layer.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "platform/platform.hpp"
#include "platform/temp_name.hpp"

namespace pak2bmp::platform {

Separators separators() { return kPosixSeparators; }

std::optional<std::string> choose_archive(std::FILE* err) {
  if (!isatty(STDIN_FILENO)) {
    write_text(err, "usage: pak2bmp [-o DIR] ARCHIVE  (ADV.PAK, ETC.PAK or OP.PAK; see --help)\n");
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

namespace {

// Opens `path` for reading when it names a regular file (or a link to one).
File open_regular(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return f;
  struct stat st {};
  if (fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) return File();
  return f;
}

}  // namespace

File open_for_reading(const std::string& path, std::string* ambiguous_note) {
  File f = open_regular(path);
  if (f || errno != ENOENT) return f;
  // Not there as written: look for the one name of the folder that differs
  // only in case.
  const std::size_t cut = path.find_last_of('/');
  const std::string dir = cut == std::string::npos ? "." : path.substr(0, cut + 1);
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (name.empty()) return File();
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return File();
  std::vector<std::string> matches;
  while (const dirent* e = readdir(d)) {
    if (equal_ignoring_case(e->d_name, name)) matches.emplace_back(e->d_name);
  }
  closedir(d);
  if (matches.size() == 1) {
    return open_regular(cut == std::string::npos ? matches[0] : dir + matches[0]);
  }
  if (matches.size() > 1 && ambiguous_note != nullptr) {
    *ambiguous_note = "several files match " + path + " without regard to case:";
    for (const auto& m : matches) *ambiguous_note += " " + m;
  }
  return File();
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool seek_to(std::FILE* f, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

namespace {

unsigned long our_pid() { return static_cast<unsigned long>(getpid()); }

std::string folder_of(const std::string& path) {
  const std::size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? "." : path.substr(0, cut + 1);
}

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

File create_temp_beside(const std::string& final_path, std::string& temp_path) {
  temp_path.clear();
#ifdef O_TMPFILE
  // An unnamed file in the target folder: nobody sees it until it is linked
  // under its real name, and it vanishes if the run is killed. The mode 0666
  // lets the umask decide, as for any file the user creates.
  if (unnamed_temporaries_work()) {
    const int fd = open(folder_of(final_path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      File f(fdopen(fd, "wb"));
      if (f) return f;
      close(fd);
    }
    // File systems without unnamed files fall back to a named temporary.
  }
#endif
  // "x": created exclusively (the name must be new), with the mode the
  // umask leaves of 0666.
  File f;
  temp_path = claim_temp_name(final_path, kPosixSeparators, our_pid(), [&f](const std::string& candidate) {
    f.reset(std::fopen(candidate.c_str(), "wbx"));
    if (f) return Claim::made;
    return errno == EEXIST ? Claim::taken : Claim::failed;
  });
  return f;
}

bool publish_temp(File file, const std::string& temp_path, const std::string& final_path) {
  if (!temp_path.empty()) {
    const bool closed = std::fclose(file.release()) == 0;
    if (closed && std::rename(temp_path.c_str(), final_path.c_str()) == 0) return true;
    unlink(temp_path.c_str());
    return false;
  }
  // An unnamed file is linked while it is still open. Where the final name
  // is free, that link is the whole publication.
  const std::string self = fd_path(file.get());
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, final_path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    if (std::fclose(file.release()) == 0) return true;
    unlink(final_path.c_str());  // nothing stood there before
    return false;
  }
  if (errno != EEXIST) return false;  // the file vanishes as it closes
  // The name is taken, by an earlier run's picture: link under a temporary
  // name, then rename over the old picture in one step.
  const std::string named =
      claim_temp_name(final_path, kPosixSeparators, our_pid(), [&self](const std::string& candidate) {
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) return Claim::made;
        return errno == EEXIST ? Claim::taken : Claim::failed;
      });
  if (named.empty()) return false;
  const bool closed = std::fclose(file.release()) == 0;
  if (closed && std::rename(named.c_str(), final_path.c_str()) == 0) return true;
  unlink(named.c_str());
  return false;
}

void remove_file(const std::string& path) { std::remove(path.c_str()); }

bool write_text(std::FILE* stream, std::string_view text, bool flush) {
  const bool written = text.empty() || std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  return written && (!flush || std::fflush(stream) == 0);
}

std::string_view memory_message() {
  return "\xE3\x83\xA1\xE3\x83\xA2\xE3\x83\xAA\xE3\x81\x8C\xE8\xB6\xB3\xE3\x82\x8A\xE3\x81\xBE"
         "\xE3\x81\x9B\xE3\x82\x93\xE3\x80\x82\n";
}

}  // namespace pak2bmp::platform
