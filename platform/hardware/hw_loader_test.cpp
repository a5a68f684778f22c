/*
 * Tests hw_module_load against a table of installed files. Each case gets a fresh numbered
 * directory under a scratch directory, filled with copies of fake module builds or, when the fake
 * is null, a plain text file, and HW_MODULE_DIR points there. The board is fixed to "testboard"
 * for every case, and the loader's log goes to a file in the scratch directory through
 * PLATFORM_LOG. Every case checks the return code; for a successful load, the record's name shows
 * which file was chosen. The environment and the scratch tree are cleared at the end.
 */
#include "hw_loader.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "testsupport.h"

namespace {

// Each case gets a directory of its own, so no library is already loaded by that name.
TEST(HwLoader, FindsTheBoardVariantOrTheDefaultAndChecksTheRecord) {
    using Files = std::vector<std::pair<const char*, const char*>>;  // installed name, fake
    // Per case: its label, the files to install, the expected return code, and the expected record
    // name or null.
    const struct {
        const char* what;
        Files files;
        int rc;
        const char* loaded;
    } cases[] = {
        {"board first",
         {{"power.testboard.so", "board"}, {"power.default.so", "default"}},
         0,
         "board"},
        {"default without a board variant", {{"power.default.so", "default"}}, 0, "default"},
        {"another board's variant", {{"power.otherboard.so", "board"}}, -ENOENT, nullptr},
        {"nothing installed", {}, -ENOENT, nullptr},
        {"wrong tag", {{"power.default.so", "badtag"}}, -EINVAL, nullptr},
        {"wrong id", {{"power.default.so", "badid"}}, -EINVAL, nullptr},
        {"no record", {{"power.default.so", "norecord"}}, -EINVAL, nullptr},
        {"not a library", {{"power.default.so", nullptr}}, -EINVAL, nullptr},
    };
    std::string scratch = testsupport::make_temp_dir("hwloader");
    setenv("PLATFORM_LOG", (scratch + "/log").c_str(), 1);
    setenv(HW_MODULE_BOARD_ENV, "testboard", 1);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // ++n names the directories 1, 2 and so on, so no two cases share a path.
        std::string dir = scratch + "/" + std::to_string(++n);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        for (const auto& [name, fake] : c.files) {
            // This text is what a case installs when no fake stands behind the name, as in "not a
            // library".
            std::string content = "not a library\n";
            if (fake != nullptr) {
                std::string from = std::string(FAKE_MODULE_DIR) + "/fake_" + fake + ".so";
                ASSERT_TRUE(testsupport::read_file(from, &content)) << from;
            }
            ASSERT_TRUE(testsupport::write_file(dir + "/" + name, content, 0755));
        }
        setenv(HW_MODULE_DIR_ENV, dir.c_str(), 1);
        const hw_module_t* module = nullptr;
        EXPECT_EQ(hw_module_load("power", &module), c.rc);
        // module is checked as well, so a failed load never leads to a read through a null
        // pointer.
        if (c.loaded != nullptr && module != nullptr) {
            EXPECT_STREQ(module->name, c.loaded);
        }
    }
    unsetenv(HW_MODULE_DIR_ENV);
    unsetenv(HW_MODULE_BOARD_ENV);
    unsetenv("PLATFORM_LOG");
    testsupport::remove_tree(scratch);
}

}  // namespace
