/*
 * Checks the names given to temporaries while a file is being written. One group of checks builds
 * names from a final path, a separator set and a process id; another drives the claiming loop with
 * callbacks that stand in for creating the file, so nothing touches the disk. The last parses
 * names back, since a name must round-trip for its final name and process id to be recovered.
 */
#include "platform/temp_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pak2bmp::platform {
namespace {

// The name is hidden, beside the final one, carries the process id, and is
// fresh at every call.
TEST(TempName, HiddenBesideTheFinalName) {
  const std::string a = next_temp_name("out/OP000.BMP", kPosixSeparators, 0x1a2b);
  const std::string b = next_temp_name("out/OP000.BMP", kPosixSeparators, 0x1a2b);
  // The folder part stays in front, the dot goes after the last separator, and the process id is
  // in lower-case hex without a prefix.
  EXPECT_EQ(a.rfind("out/.OP000.BMP.1a2b-", 0), 0u) << a;
  EXPECT_EQ(a.substr(a.size() - 4), ".tmp");
  EXPECT_NE(a, b);
  EXPECT_EQ(next_temp_name("C:\\out\\OP000.BMP", kWindowsSeparators, 7).rfind("C:\\out\\.OP000.BMP.7-", 0), 0u);
  EXPECT_EQ(next_temp_name("OP000.BMP", kPosixSeparators, 7).rfind(".OP000.BMP.7-", 0), 0u);
}

// The callback's answer steers the loop: taken asks for another name, while made and failed both
// end it.
TEST(TempName, ClaimTriesFreshNamesOnlyWhileTheyAreTaken) {
  std::vector<std::string> offered;
  int taken = 3;
  const std::string got = claim_temp_name("d/P.BMP", kPosixSeparators, 1, [&](const std::string& name) {
    offered.push_back(name);
    // With taken starting at 3, the first three offers are refused and the fourth is made, hence
    // four names offered.
    return taken-- > 0 ? Claim::taken : Claim::made;
  });
  ASSERT_EQ(offered.size(), 4u);
  EXPECT_EQ(got, offered.back());

  offered.clear();
  EXPECT_EQ(claim_temp_name("d/P.BMP", kPosixSeparators, 1,
                            [&](const std::string& name) {
                              offered.push_back(name);
                              return Claim::failed;
                            }),
            "");
  EXPECT_EQ(offered.size(), 1u) << "a failure other than a taken name is not retried";

  // A callback that never yields must still end in an empty name, so the number of tries is
  // bounded.
  int calls = 0;
  EXPECT_EQ(claim_temp_name("d/P.BMP", kPosixSeparators, 1, [&](const std::string&) {
              ++calls;
              return Claim::taken;
            }),
            "");
  EXPECT_GT(calls, 1);
  EXPECT_LE(calls, 1000) << "gives up when no name is free";
}

// What next_temp_name gives reads back as its final name and process id;
// other names read as nothing.
TEST(TempName, ReadsBackOnlyItsOwnShape) {
  const std::string name = next_temp_name("OP00A.BMP", kPosixSeparators, 0x1a2b3c);
  const auto parts = parse_temp_name(name);
  ASSERT_TRUE(parts) << name;
  EXPECT_EQ(parts->final_name, "OP00A.BMP");
  EXPECT_EQ(parts->pid, 0x1a2b3cul);
  // Dots inside the final name are kept: only the last part before .tmp is split off, ff giving
  // process id 255 and 0 the part after the dash.
  const auto dotted = parse_temp_name(".a.b.c.ff-0.tmp");
  ASSERT_TRUE(dotted);
  EXPECT_EQ(dotted->final_name, "a.b.c");
  EXPECT_EQ(dotted->pid, 0xfful);
  // Each breaks one rule, among them an empty final name, process id or counter, upper-case hex or
  // suffix, trailing characters, and a process id with too many hex digits for 64 bits.
  for (const char* other : {"OP00A.BMP", ".OP00A.BMP.tmp", ".OP00A.BMP.1a-.tmp", ".OP00A.BMP.-1.tmp",
                            ".OP00A.BMP.1A-1.tmp", ".OP00A.BMP.1a-1.TMP", "..1a-1.tmp", ".OP00A.BMP.1a-1.tmpx",
                            ".OP00A.BMP.1a-1x.tmp", ".OP.11111111111111111-1.tmp"}) {
    EXPECT_FALSE(parse_temp_name(other)) << other;
  }
}

}  // namespace
}  // namespace pak2bmp::platform
