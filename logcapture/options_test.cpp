#include "options.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

// Names must fit whole, the temporary one included, or not be used at all: a cut name
// would be another file than the one promised, and could equal its temporary name.
TEST(TracegrabNames, BuiltWholeOrNotAtAll) {
    struct tm date = {};
    date.tm_year = 2024 - 1900;
    date.tm_mon = 4;
    date.tm_mday = 4;
    date.tm_hour = 13;
    date.tm_min = 7;
    date.tm_sec = 9;
    const std::string longest(4095 - 8, 'a');
    const std::string longest_dated(4095 - 8 - 20, 'a');
    const struct {
        std::string file;
        const struct tm* date;
        int err;
        std::string final_name;
    } cases[] = {
        {"out", nullptr, 0, "out.txt"},
        {"F.txt", nullptr, 0, "F.txt.txt"},
        {"", nullptr, 0, ".txt"},
        {"logs/F", &date, 0, "logs/F-2024-05-04-13-07-09.txt"},
        {longest, nullptr, 0, longest + ".txt"},
        {longest + "a", nullptr, ENAMETOOLONG, ""},
        {longest_dated, &date, 0, longest_dated + "-2024-05-04-13-07-09.txt"},
        {longest_dated + "a", &date, ENAMETOOLONG, ""},
        {std::string(5000, 'a'), nullptr, ENAMETOOLONG, ""},
    };
    for (const auto& c : cases) {
        static output_names names;
        ASSERT_EQ(build_output_names(c.file.c_str(), c.date, &names), c.err) << c.file.size();
        if (c.err == 0) {
            EXPECT_EQ(names.final_name, c.final_name);
            EXPECT_EQ(names.temp_name, c.final_name + ".tmp");
        }
    }
}

}  // namespace
