// The job list's texts: byte counts, progress, sizes, priorities and keys.
#include <gtest/gtest.h>

#include "monitor/job_texts.h"
#include "platform/ui/application.h"

namespace {

namespace ui = platform::ui;

// The user's number format, pinned for one test.
class NumberFormat {
public:
    // Each separator is set through the ui layer, and the destructor sets both back to "", so the
    // pinned format ends with the object's scope.
    NumberFormat(const std::string& decimal, const std::string& group) {
        ui::set_decimal_separator(decimal);
        ui::set_group_separator(group);
    }
    ~NumberFormat() {
        ui::set_decimal_separator("");
        ui::set_group_separator("");
    }
};

TEST(JobTexts, FormatBytesPicksUnitAndDecimalsByTheTruncatedKilobytes) {
    NumberFormat english(".", ",");
    // The cases expect the unit and decimals to follow the truncated kilobytes: 10239 is 9 KB
    // truncated, so two decimals and "10.00 KB", while 10240 is 10 KB and gets one. 1023999 is 999
    // KB and stays in KB as "1000 KB"; 1024000 is 1000 KB and moves to MB.
    const std::pair<int32_t, const char*> cases[] = {
        {0, "0 bytes"},           {1023, "1,023 bytes"},     {-5000, "-5,000 bytes"}, {1024, "1.00 KB"},
        {10239, "10.00 KB"},      {10240, "10.0 KB"},        {102400, "100 KB"},      {1023999, "1000 KB"},
        {1024000, "0.98 MB"},     {10240000, "9.8 MB"},      {102400000, "98 MB"},    {1023999999, "977 MB"},
        {1024000000, "0.95 GB"},  {2147483647, "2.00 GB"},
    };
    // The byte count is streamed into the message, so a failure names its input.
    for (const auto& [bytes, text] : cases) EXPECT_EQ(job_texts::FormatBytes(bytes), text) << bytes;
}

TEST(JobTexts, FormatBytesWritesTheUsersDecimalSignAndGrouping) {
    struct Case {
        const char *decimal, *group;
        int32_t bytes;
        const char* text;
    } cases[] = {
        {",", ".", 1023, "1.023 bytes"},  {",", ".", 1024, "1,00 KB"},     {",", ".", -5000, "-5.000 bytes"},
        {",", ".", 10240, "10,0 KB"},     {",", ".", 2147483647, "2,00 GB"}, {",", ".", 102400, "100 KB"},
        {".", "'", 999, "999 bytes"},     {".", "'", -1000, "-1'000 bytes"},
        {",", "\u202f", 1000, "1\u202f000 bytes"},  // a group sign of several bytes
    };
    for (const Case& c : cases) {
        // Built inside the loop, each case's format is set and then reset before the next case.
        NumberFormat pinned(c.decimal, c.group);
        EXPECT_EQ(job_texts::FormatBytes(c.bytes), c.text) << c.bytes << " with " << c.decimal << c.group;
    }
}

TEST(JobTexts, PrioritiesKeysAndTags) {
    EXPECT_EQ(job_texts::PriorityText(0), "NO_PRIORITY");
    EXPECT_EQ(job_texts::PriorityText(1), "MIN_PRIORITY");
    EXPECT_EQ(job_texts::PriorityText(99), "MAX_PRIORITY");
    EXPECT_EQ(job_texts::PriorityText(50), "50");
    // 26 is 1A in hex; the key is the tag with "x" appended.
    EXPECT_EQ(job_texts::JobKey(26), "1Ax");
    EXPECT_EQ(job_texts::JobTag(26), "1A");
    EXPECT_EQ(job_texts::JobTag(255), "FF");
}

}  // namespace
