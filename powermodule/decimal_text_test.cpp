// The hand-built decimal text against the general formatter's, at the edges of the range
// and at each change in the number of digits.
#include "decimal_text.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace {

std::string formatter_text(int32_t value) {
    char text[DECIMAL_TEXT_SIZE];
    snprintf(text, sizeof(text), "%d", value);
    return text;
}

TEST(DecimalText, SameTextAsTheFormatter) {
    std::vector<int32_t> values = {
        0, 1, -1, 2, 16, 500, INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1};
    for (int32_t power = 1; power <= 100000000; power *= 10) {
        for (int32_t v : {power - 1, power, power + 1, 10 * power - 1}) {
            values.push_back(v);
            values.push_back(-v);
        }
    }
    for (int32_t value : values) {
        SCOPED_TRACE(value);
        char text[DECIMAL_TEXT_SIZE];
        size_t length = decimal_text(value, text);
        EXPECT_EQ(std::string(text), formatter_text(value));
        EXPECT_EQ(length, formatter_text(value).size());
    }
}

}  // namespace
