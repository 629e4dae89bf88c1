// What the platform says about folders and the names in them, and the whole
// files it reads and writes: the listing with what each name holds (links
// known as links, a link to nothing, a link that loops), one file reached by
// two paths, the any-case lookup, a whole read up to its limit or its
// failure, and a list of files written until the first that fails. Paths
// longer than the system takes in one call work for all of them.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/platform.hpp"
#include "support/files.hpp"
#include "support/hostile.hpp"

namespace pak2bmp::platform {
namespace {

namespace fs = std::filesystem;
using test::fresh_dir;
using test::write_file;

std::map<std::string, FileStatus> listed(const std::string& path) {
  std::vector<FolderEntry> entries;
  int error = -1;
  EXPECT_TRUE(list_folder(path, entries, error)) << path;
  EXPECT_EQ(error, 0);
  std::map<std::string, FileStatus> by_name;
  for (const FolderEntry& e : entries) by_name[e.name] = e.status;
  return by_name;
}

TEST(Folders, EveryNameWithWhatItHolds) {
  const fs::path dir = fresh_dir("folders-list");
  write_file(dir / "file", {1});
  fs::create_directories(dir / "folder");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string socket_path = (dir / "socket").string();
  ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
  socket_path.copy(addr.sun_path, socket_path.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  fs::create_symlink("file", dir / "to-file");
  fs::create_symlink("folder", dir / "to-folder");
  fs::create_symlink("gone", dir / "to-nothing");
  fs::create_symlink("loop", dir / "loop");
  fs::create_symlink("/dev/null", dir / "to-device");

  struct Want {
    FileType type;
    int error;
    bool link;
  };
  const std::map<std::string, Want> want = {
      {"file", {FileType::regular, 0, false}},       {"folder", {FileType::folder, 0, false}},
      {"fifo", {FileType::fifo, 0, false}},          {"socket", {FileType::socket, 0, false}},
      {"to-file", {FileType::regular, 0, true}},     {"to-folder", {FileType::folder, 0, true}},
      {"to-nothing", {FileType::unknown, ENOENT, true}}, {"loop", {FileType::unknown, ELOOP, true}},
      {"to-device", {FileType::device, 0, true}},
  };
  const auto got = listed(dir.string());
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [name, w] : want) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(got.count(name));
    const FileStatus& g = got.at(name);
    EXPECT_EQ(g.type, w.type);
    EXPECT_EQ(g.error, w.error);
    EXPECT_EQ(g.link, w.link);
    // One name looked at alone says the same.
    const FileStatus alone = file_status((dir / name).string());
    EXPECT_EQ(alone.type, w.type);
    EXPECT_EQ(alone.error, w.error);
    EXPECT_EQ(alone.link, w.link);
  }
  close(sock);

  EXPECT_EQ(file_status((dir / "missing").string()).error, ENOENT);
  EXPECT_EQ(file_status((dir / "file" / "below").string()).error, ENOTDIR);
  EXPECT_EQ(file_status("").type, FileType::unknown);
  std::vector<FolderEntry> entries{{"stale", {}}};
  int error = 0;
  EXPECT_FALSE(list_folder((dir / "missing").string(), entries, error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(list_folder((dir / "file").string(), entries, error));
  EXPECT_EQ(error, ENOTDIR);
}

TEST(Folders, OneFileByTwoPaths) {
  const fs::path dir = fresh_dir("folders-same");
  fs::create_directories(dir / "a" / "b");
  fs::create_directories(dir / "c");
  fs::create_directory_symlink(dir / "a", dir / "link");
  const std::string a = (dir / "a").string();
  EXPECT_TRUE(same_file(a, a + "/"));
  EXPECT_TRUE(same_file(a, (dir / "link").string()));
  EXPECT_TRUE(same_file(a, (dir / "a" / "b" / "..").string()));
  EXPECT_FALSE(same_file(a, (dir / "c").string()));
  EXPECT_FALSE(same_file(a, (dir / "missing").string()));
  EXPECT_FALSE(same_file("", a));
}

// The regular files of a name in any case, in byte order; what stands
// there instead when none is.
TEST(Folders, TheAnyCaseLookup) {
  const fs::path dir = fresh_dir("folders-case");
  write_file(dir / "index.pak", {1});
  write_file(dir / "INDEX.PAK", {1});
  write_file(dir / "Index.Pak.old", {1});
  fs::create_directories(dir / "Index.pak");
  fs::create_symlink("index.pak", dir / "iNDEX.pak");
  fs::create_directories(dir / "ADV.PAK");
  ASSERT_EQ(mkfifo((dir / "etc.pak").c_str(), 0600), 0);
  FileType other = FileType::fifo;
  EXPECT_EQ(find_ignoring_case(dir.string(), "Index.PAK", &other),
            (std::vector<std::string>{"INDEX.PAK", "iNDEX.pak", "index.pak"}));
  EXPECT_EQ(other, FileType::unknown);
  EXPECT_TRUE(find_ignoring_case(dir.string(), "adv.pak", &other).empty());
  EXPECT_EQ(other, FileType::folder);
  EXPECT_TRUE(find_ignoring_case(dir.string(), "ETC.PAK", &other).empty());
  EXPECT_EQ(other, FileType::fifo);
  EXPECT_TRUE(find_ignoring_case(dir.string(), "OP.PAK", &other).empty());
  EXPECT_EQ(other, FileType::unknown);
  EXPECT_TRUE(find_ignoring_case((dir / "missing").string(), "OP.PAK").empty());
}

TEST(Folders, PathsLongerThanTheSystemTakesInOneCall) {
  const std::string deep = hostile::make_long_folder(fs::path(PAK2BMP_TEST_TMP) / "folders-long", 4500);
  ASSERT_GE(deep.size(), static_cast<std::size_t>(PATH_MAX));
  ASSERT_TRUE(hostile::write_long(deep, "op.pak", {'a'}));
  const auto got = listed(deep);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.begin()->first, "op.pak");
  EXPECT_EQ(got.begin()->second.type, FileType::regular);
  EXPECT_EQ(file_status(deep + "/op.pak").type, FileType::regular);
  EXPECT_EQ(find_ignoring_case(deep, "OP.PAK"), std::vector<std::string>{"op.pak"});
  EXPECT_TRUE(same_file(deep, deep + "/"));
}

// A whole read: every byte up to the limit, nothing of a file above it, and
// a failing read as a failure with its reason.
TEST(WholeFiles, AreReadUpToTheirLimit) {
  const fs::path dir = fresh_dir("whole-read");
  std::vector<std::uint8_t> bytes(200000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  write_file(dir / "f", bytes);
  struct Case {
    std::uint64_t limit;
    WholeRead result;
  };
  for (const Case c : {Case{200000, WholeRead::read}, Case{UINT64_MAX, WholeRead::read},
                       Case{199999, WholeRead::too_large}, Case{65536, WholeRead::too_large},
                       Case{0, WholeRead::too_large}}) {
    SCOPED_TRACE(c.limit);
    File f = open_for_reading((dir / "f").string());
    ASSERT_TRUE(f);
    std::vector<std::uint8_t> got{9};
    int error = -1;
    EXPECT_EQ(read_whole(f.get(), c.limit, got, error), c.result);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(got, c.result == WholeRead::read ? bytes : std::vector<std::uint8_t>{});
  }
  write_file(dir / "empty", {});
  File empty = open_for_reading((dir / "empty").string());
  std::vector<std::uint8_t> got{9};
  int error = -1;
  EXPECT_EQ(read_whole(empty.get(), 0, got, error), WholeRead::read);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(size_of(empty.get()), std::optional<std::uint64_t>(0));

  cookie_io_functions_t io{};
  io.read = [](void*, char*, std::size_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  File failing(fopencookie(nullptr, "r", io));
  EXPECT_FALSE(size_of(failing.get()));
  EXPECT_EQ(read_whole(failing.get(), UINT64_MAX, got, error), WholeRead::failed);
  EXPECT_EQ(error, EIO);
}

// Files written in turn, each whole, until the first that fails: those
// before it stay, it leaves nothing, and the ones after it are not made.
TEST(WholeFiles, AreWrittenInTurnUntilOneFails) {
  const fs::path dir = fresh_dir("whole-write");
  const std::vector<std::uint8_t> one(100000, 1), two{2, 2}, none;
  const FileToWrite files[] = {{"ONE", one}, {"TWO", two}, {"EMPTY", none}, {"THREE", two}};
  const Folder folder = Folder::open(dir.string());
  int error = -1;
  EXPECT_EQ(write_files(folder, files, {}, error), 4u);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(test::names_in(dir), (std::vector<std::string>{"EMPTY", "ONE", "THREE", "TWO"}));
  EXPECT_EQ(test::read_file(dir / "ONE"), one);
  EXPECT_TRUE(test::read_file(dir / "EMPTY").empty());

  const fs::path again = fresh_dir("whole-write-fails");
  fs::create_directories(again / "EMPTY");  // a folder in the third file's way
  const Folder second = Folder::open(again.string());
  EXPECT_EQ(write_files(second, files, {}, error), 2u);
  EXPECT_EQ(error, EISDIR);
  EXPECT_EQ(test::names_in(again), (std::vector<std::string>{"EMPTY", "ONE", "TWO"}));
  EXPECT_TRUE(fs::is_directory(again / "EMPTY"));
}

}  // namespace
}  // namespace pak2bmp::platform
