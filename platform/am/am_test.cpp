#include <gtest/gtest.h>

#include "testsupport.h"

namespace {

TEST(AmStandIn, ReportsTheBroadcastOnOneLine) {
    testsupport::ProgramResult r = testsupport::run_program(
        {AM_PROGRAM, "broadcast", "--user", "0", "-a", "some.ACTION", "--es", "some.KEY",
         "/data/f.txt", "--receiver-permission", "some.PERMISSION"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "am: broadcast action=some.ACTION extra some.KEY=/data/f.txt "
              "receiver-permission=some.PERMISSION\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
