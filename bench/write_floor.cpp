// write_floor: what writing a run's pictures costs at the least. Loads every
// file of a folder (a run's output) into memory, then creates and writes the
// same files, the same bytes under the same names, into a new folder on N
// threads, nothing decoded or encoded: the floor a whole-game call can come
// down to. Only that second part is timed.
//
//   write_floor [-j N] FROM_DIR TO_DIR
//
// -j N     threads (1 to 32); default one per hardware thread, at most 16,
//          as the program's writers
// FROM_DIR the files to write (not its subfolders)
// TO_DIR   made when missing; its files of those names are replaced
//
// Prints "WALL CPU" in seconds: the wall time of the writing, and the CPU time
// (user + system, all threads) it took. Each thread takes the next file in
// name order and writes it as the cheapest way a program can: open with
// O_CREAT | O_TRUNC, one write, close. The program itself writes through
// unnamed temporaries linked under their names, so the gap to this floor
// includes that as well as decoding and the walk.
//
// Standalone (POSIX only): it shares no code with the program.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Picture {
  std::string name;
  std::vector<char> bytes;
};

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool write_one(int dir, const Picture& p) {
  const int fd = openat(dir, p.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < p.bytes.size()) {
    const ssize_t n = write(fd, p.bytes.data() + done, p.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return close(fd) == 0;
}

int usage() {
  std::fputs("usage: write_floor [-j N] FROM_DIR TO_DIR\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = std::min(16u, std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::string> dirs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-j" && i + 1 < argc) {
      const int n = std::atoi(argv[++i]);
      if (n < 1 || n > 32) return usage();
      threads = static_cast<unsigned>(n);
    } else if (!a.empty() && a[0] != '-') {
      dirs.push_back(a);
    } else {
      return usage();
    }
  }
  if (dirs.size() != 2) return usage();

  std::vector<Picture> pictures;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dirs[0], ec)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    Picture p{e.path().filename().string(), {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}};
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "write_floor: cannot read %s\n", e.path().c_str());
      return 1;
    }
    pictures.push_back(std::move(p));
  }
  if (ec) {
    std::fprintf(stderr, "write_floor: %s: %s\n", dirs[0].c_str(), ec.message().c_str());
    return 1;
  }
  std::sort(pictures.begin(), pictures.end(), [](const Picture& a, const Picture& b) { return a.name < b.name; });
  fs::create_directories(dirs[1], ec);
  const int to = open(dirs[1].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (to < 0) {
    std::fprintf(stderr, "write_floor: %s: %s\n", dirs[1].c_str(), std::strerror(errno));
    return 1;
  }

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (std::size_t i = next++; i < pictures.size(); i = next++) {
          if (!write_one(to, pictures[i])) failed = true;
        }
      });
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_start;
  close(to);
  if (failed) {
    std::fprintf(stderr, "write_floor: a file of %s could not be written\n", dirs[1].c_str());
    return 1;
  }
  std::printf("%.4f %.4f\n", wall, cpu);
  return 0;
}
