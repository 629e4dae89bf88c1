// Opening files to read: only regular files, never waiting on a FIFO; the
// lookup without regard to case decided from the open's own error and
// choosing among regular files only; the reason of every failure; paths
// longer than the system takes in one call.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <future>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/files.hpp"
#include "support/hostile.hpp"

namespace pak2bmp::platform {
namespace {

namespace fs = std::filesystem;
using test::fresh_dir;
using test::write_file;

// What an open gave: a stream, or its failure, and any note on several
// candidates.
struct Opened {
  bool ok = false;
  std::vector<std::uint8_t> bytes;  // what the stream read
  Failure why;
  std::string note;
};

// Opens `path` on another thread and waits at most ten seconds: an open
// that blocks (a FIFO without a writer) fails the test instead of hanging
// it, and is then released by a writer.
Opened open_within_a_time_limit(const std::string& path) {
  auto job = std::async(std::launch::async, [path] {
    Opened o;
    platform::File f = open_for_reading(path, &o.note, &o.why);
    o.ok = static_cast<bool>(f);
    if (f) {
      int c;
      while ((c = std::fgetc(f.get())) != EOF) o.bytes.push_back(static_cast<std::uint8_t>(c));
    }
    return o;
  });
  if (job.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "opening " << path << " blocked";
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);  // lets the blocked open go on
    if (fd >= 0) ::close(fd);
  }
  return job.get();
}

class OpenTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fresh_dir("open-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())); }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  void make_socket(const std::string& name) {
    sock_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = at(name);
    ASSERT_LT(p.size(), sizeof addr.sun_path);
    p.copy(addr.sun_path, p.size());
    ASSERT_EQ(bind(sock_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  }
  void TearDown() override {
    if (sock_ >= 0) ::close(sock_);
  }

  fs::path dir_;
  int sock_ = -1;
};

TEST_F(OpenTest, OnlyRegularFilesAreReadAndNoneIsWaitedFor) {
  write_file(dir_ / "file", {1, 2, 3});
  fs::create_symlink(dir_ / "file", dir_ / "link");
  fs::create_directories(dir_ / "folder");
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0644), 0);
  make_socket("socket");
  struct Case {
    std::string path;
    bool ok;
    int error;
    std::string_view kind;
    std::string reason;
  };
  const Case cases[] = {
      {at("file"), true, 0, "", ""},
      {at("link"), true, 0, "", ""},
      {at("missing"), false, ENOENT, "", "No such file or directory"},
      {at("folder"), false, EISDIR, "", "Is a directory"},
      {at("fifo"), false, 0, "a FIFO", "Not a regular file (a FIFO)"},
      {at("socket"), false, 0, "a socket", "Not a regular file (a socket)"},
      {"/dev/null", false, 0, "a device", "Not a regular file (a device)"},
      {at("file") + "/below", false, ENOTDIR, "", "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Opened o = open_within_a_time_limit(c.path);
    EXPECT_EQ(o.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(o.bytes, (std::vector<std::uint8_t>{1, 2, 3}));
      continue;
    }
    EXPECT_EQ(o.why.error, c.error);
    EXPECT_EQ(o.why.kind, c.kind);
    EXPECT_EQ(o.why.missing(), c.error == ENOENT);
    EXPECT_EQ(reason(o.why), c.reason);
  }
}

// The lookup without regard to case happens only when the name does not
// exist as written, and takes only a regular file.
TEST_F(OpenTest, OtherCaseOnlyForAMissingNameAndOnlyRegularFiles) {
  struct Case {
    const char* name;
    std::vector<std::string> files, folders, fifos;
    bool ok;
    std::uint8_t first;     // byte read, when opened
    int error;              // otherwise
    std::string_view kind;
    bool ambiguous;
    std::string note;       // names the candidates
  };
  const Case cases[] = {
      // A folder of the very name is the failure; the file in other case is
      // not tried.
      {"OP.PAK", {"op.pak"}, {"OP.PAK"}, {}, false, 0, EISDIR, "", false, ""},
      // A folder in other case is no candidate: the one file is opened.
      {"OP.PAK", {"op.pak"}, {"Op.Pak"}, {}, true, 'o', 0, "", false, ""},
      // Two files: neither; the note names both and not the folder.
      {"OP.PAK", {"op.pak", "Op.pak"}, {"oP.pak"}, {}, false, 0, 0, "", true, "Op.pak op.pak"},
      // Only a FIFO matches: said as what it is, not as missing.
      {"OP.PAK", {}, {}, {"op.pak"}, false, 0, 0, "a FIFO", false, ""},
      {"OP.PAK", {"other"}, {}, {}, false, 0, ENOENT, "", false, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const fs::path d = dir_ / std::to_string(n++);
    fs::create_directories(d);
    for (const auto& f : c.files) write_file(d / f, {static_cast<std::uint8_t>(f[0])});
    for (const auto& f : c.folders) fs::create_directories(d / f);
    for (const auto& f : c.fifos) ASSERT_EQ(mkfifo((d / f).c_str(), 0644), 0);
    const Opened o = open_within_a_time_limit((d / c.name).string());
    EXPECT_EQ(o.ok, c.ok);
    if (c.ok) {
      ASSERT_EQ(o.bytes.size(), 1u);
      EXPECT_EQ(o.bytes[0], c.first);
      continue;
    }
    EXPECT_EQ(o.why.error, c.error);
    EXPECT_EQ(o.why.kind, c.kind);
    EXPECT_EQ(o.why.ambiguous, c.ambiguous);
    EXPECT_FALSE(o.why.missing() && (c.ambiguous || !c.kind.empty()));
    if (c.ambiguous) {
      // The candidates in byte order, the folder not among them.
      EXPECT_EQ(o.note, "several files match " + (d / c.name).string() + " without regard to case: " + c.note);
    }
  }
}

// A file under a path of 4,500 bytes (more than PATH_MAX) opens, also in
// other case, and its folder is a folder; a name longer than the system's
// limit says that limit.
TEST_F(OpenTest, PathsLongerThanTheSystemTakesInOneCall) {
  const std::string deep = hostile::make_long_folder(dir_ / "long", 4500);
  ASSERT_GE(deep.size(), static_cast<std::size_t>(PATH_MAX));
  ASSERT_TRUE(hostile::write_long(deep, "index.pak", {'a', 'b', 'c'}));
  const Opened o = open_within_a_time_limit(deep + "/INDEX.PAK");
  ASSERT_TRUE(o.ok) << reason(o.why);
  EXPECT_EQ(o.bytes, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  EXPECT_TRUE(is_folder(deep));
  EXPECT_TRUE(is_folder(deep + "/"));
  EXPECT_FALSE(is_folder(deep + "/index.pak"));

  const Opened too_long = open_within_a_time_limit(deep + "/" + std::string(300, 'x'));
  EXPECT_FALSE(too_long.ok);
  EXPECT_EQ(too_long.why.error, ENAMETOOLONG);
  EXPECT_EQ(reason(too_long.why), "File name too long (this system takes at most 255 bytes in one name)");
}

}  // namespace
}  // namespace pak2bmp::platform
