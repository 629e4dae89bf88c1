#include <gtest/gtest.h>

#include "convert/op.hpp"

namespace pak2bmp {
namespace {

TEST(OpSchedule, Placeholder) { EXPECT_TRUE(op_pictures(0, 255).empty()); }

}  // namespace
}  // namespace pak2bmp
