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
  EXPECT_EQ(a.rfind("out/.OP000.BMP.1a2b-", 0), 0u) << a;
  EXPECT_EQ(a.substr(a.size() - 4), ".tmp");
  EXPECT_NE(a, b);
  EXPECT_EQ(next_temp_name("C:\\out\\OP000.BMP", kWindowsSeparators, 7).rfind("C:\\out\\.OP000.BMP.7-", 0), 0u);
  EXPECT_EQ(next_temp_name("OP000.BMP", kPosixSeparators, 7).rfind(".OP000.BMP.7-", 0), 0u);
}

TEST(TempName, ClaimTriesFreshNamesOnlyWhileTheyAreTaken) {
  std::vector<std::string> offered;
  int taken = 3;
  const std::string got = claim_temp_name("d/P.BMP", kPosixSeparators, 1, [&](const std::string& name) {
    offered.push_back(name);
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

  int calls = 0;
  EXPECT_EQ(claim_temp_name("d/P.BMP", kPosixSeparators, 1, [&](const std::string&) {
              ++calls;
              return Claim::taken;
            }),
            "");
  EXPECT_GT(calls, 1);
  EXPECT_LE(calls, 1000) << "gives up when no name is free";
}

}  // namespace
}  // namespace pak2bmp::platform
