/*
 * Checks the parser that turns FTP directory listings into entries, feeding it text alone, with no
 * server or network. A table of single lines fixes what each format yields, a small listing checks
 * how lines are split and ordered, and random lines check that results stay well formed. All the
 * tests pass the same fixed current time, because Unix lines may omit the year and the parser has
 * to derive it from that time.
 */
#include "FTPListParser.h"

#include <gtest/gtest.h>

#include <random>

namespace tly::monitors {
namespace {

// The year rows of the table depend on this value. Dec 31 23:59 lies after it and becomes 2023,
// while Mar 11 09:00 is only 21 hours ahead and stays in 2024. Moving it means recomputing the
// expected dates.
const QDateTime kNow(QDate(2024, 3, 10), QTime(12, 0));

// Builds a local time with zero seconds, as the listing formats used here carry no seconds.
QDateTime At(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi));
}

// Each row pairs one line with its whole result. On the DOS rows, 12:30AM must become 00:30 and
// 12:30PM stay 12:30, and the two-digit years 24 and 99 must become 2024 and 1999. On Unix rows a
// single blank ends the time, so a second blank already belongs to the name.
TEST(FTPListParser, Lines) {
    const struct {
        const char* line;
        // Two outcomes must stay distinct: nullopt means the line is no entry, while an entry
        // whose last member is {} was recognised but its date does not exist. Thus Feb 29 2023
        // keeps its name, but Mar 32 rejects the line.
        std::optional<TFTPListEntry> expected;
    } cases[] = {
        // Unix, recent: year of now.
        {"-rw-r--r--   1 ftp      ftp          1234 Mar 10 10:05 b.csv",
         TFTPListEntry{"b.csv", false, At(2024, 3, 10, 10, 5)}},
        // Unix, a date after now is last year's.
        {"-rw-r--r--   1 ftp      ftp          1234 Dec 31 23:59 old.csv",
         TFTPListEntry{"old.csv", false, At(2023, 12, 31, 23, 59)}},
        // One day of server clock ahead is still this year.
        {"-rw-r--r--   1 ftp      ftp          1234 Mar 11 09:00 soon.csv",
         TFTPListEntry{"soon.csv", false, At(2024, 3, 11, 9, 0)}},
        // Unix with a year: midnight.
        {"-rw-r--r--   1 0        0               6 Jan 15  2021 a.csv",
         TFTPListEntry{"a.csv", false, At(2021, 1, 15, 0, 0)}},
        // Names with blanks, a leading blank kept, and "," "=".
        {"-rw-r--r--   1 u g 5 Mar  1 08:00 my file.csv",
         TFTPListEntry{"my file.csv", false, At(2024, 3, 1, 8, 0)}},
        {"-rw-r--r--   1 u g 5 Mar  1 08:00  lead.csv",
         TFTPListEntry{" lead.csv", false, At(2024, 3, 1, 8, 0)}},
        {"-rw-r--r--   1 u g 5 Mar  1 08:00 a,b=c.csv",
         TFTPListEntry{"a,b=c.csv", false, At(2024, 3, 1, 8, 0)}},
        // Directory, symbolic link, no group column, owner named like a month.
        {"drwxr-xr-x   2 ftp ftp 4096 Feb 29 13:14 sub",
         TFTPListEntry{"sub", true, At(2024, 2, 29, 13, 14)}},
        {"lrwxrwxrwx   1 ftp ftp 9 Mar  2 07:00 link.csv -> target.csv",
         TFTPListEntry{"link.csv", false, At(2024, 3, 2, 7, 0)}},
        {"-rw-r--r--   1 ftp 77 Mar  3 07:00 nogroup.csv",
         TFTPListEntry{"nogroup.csv", false, At(2024, 3, 3, 7, 0)}},
        {"-rw-r--r--   1 may jun 77 Mar  3 07:00 months.csv",
         TFTPListEntry{"months.csv", false, At(2024, 3, 3, 7, 0)}},
        {"-rw-r--r--+  1 u g 5 MAR  4 06:00 acl.csv",
         TFTPListEntry{"acl.csv", false, At(2024, 3, 4, 6, 0)}},
        // A Feb 29 with a year that has none: entry without a time.
        {"-rw-r--r--   1 u g 5 Feb 29  2023 bad.csv", TFTPListEntry{"bad.csv", false, {}}},
        // DOS / IIS formats.
        {"03-10-24  10:05AM                 1234 b.csv",
         TFTPListEntry{"b.csv", false, At(2024, 3, 10, 10, 5)}},
        {"03-10-24  12:30AM       <DIR>          night",
         TFTPListEntry{"night", true, At(2024, 3, 10, 0, 30)}},
        {"03-10-2024  12:30PM  17 noon file.csv",
         TFTPListEntry{"noon file.csv", false, At(2024, 3, 10, 12, 30)}},
        {"12-31-99  11:59PM  17 y2k.csv",
         TFTPListEntry{"y2k.csv", false, At(1999, 12, 31, 23, 59)}},
        {"03-10-24  22:05  17 h24.csv", TFTPListEntry{"h24.csv", false, At(2024, 3, 10, 22, 5)}},
        // Not entries.
        {"total 12", std::nullopt},
        {"", std::nullopt},
        {"\r", std::nullopt},
        {"-rw-r--r--   1 u g 5 Mar  1 08:00", std::nullopt},
        {"-rw-r--r--   1 u g 5 Mar  1 08:00 ", std::nullopt},
        {"-rw-r--r--   1 u g 5 Mar 32 08:00 day.csv", std::nullopt},
        {"-rw-r--r--   1 u g 5 Mar  1 24:00 hour.csv", std::nullopt},
        {"-rw-r--r--   1 u g x Mar  1 08:00 size.csv", std::nullopt},
        {"modify=20240310100500;type=file; b.csv", std::nullopt},
        {"13-40-24  10:05AM  17 month.csv", TFTPListEntry{"month.csv", false, {}}},
        {"03-10-24  13:05PM  17 half.csv", std::nullopt},
    };
    for (const auto& c : cases) {
        // Comparing optionals checks presence first and then the entries. A mismatch does not stop
        // the loop, so the streamed line tells which row failed.
        EXPECT_EQ(ParseFTPListLine(QString::fromUtf8(c.line), kNow), c.expected) << c.line;
    }
}

TEST(FTPListParser, ListingKeepsOrderAndSkipsOtherLines) {
    // Mixes CRLF, a bare LF and a last line without any terminator. The accented name is given as
    // UTF-8 bytes.
    const QByteArray listing =
        "total 8\r\n"
        "-rw-r--r--   1 u g 5 Mar  1 08:00 first.csv\r\n"
        "garbage\r\n"
        "-rw-r--r--   1 u g 5 Mar  2 08:00 d\xc3\xa9j\xc3\xa0.csv\n"
        "-rw-r--r--   1 u g 5 Mar  1 08:00 last.csv";
    const std::vector<TFTPListEntry> entries = ParseFTPListing(listing, kNow);
    // Must stop the test on a wrong count, since the indexing below would otherwise run past the
    // end.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].Name, "first.csv");
    // This entry has the latest date and sits in the middle, so sorting by time in either
    // direction would break the expected order.
    EXPECT_EQ(entries[1].Name, QString::fromUtf8("d\xc3\xa9j\xc3\xa0.csv"));
    EXPECT_EQ(entries[2].Name, "last.csv");
}

// Robustness over random lines built from listing fragments and noise: the
// parser never crashes, and what it returns is well formed.
TEST(FTPListParser, RandomLinesNeverBreakIt) {
    // An empty fragment still gets its separator, which produces runs of blanks. The last number
    // exceeds the unsigned 64-bit range, and "0" is listed twice, so it is drawn twice as often.
    const std::vector<QString> fragments = {"-rw-r--r--",
                                            "drwxr-xr-x",
                                            "lrwxrwxrwx",
                                            "1",
                                            "ftp",
                                            "0",
                                            "1234",
                                            "Mar",
                                            "Feb",
                                            "dec",
                                            "29",
                                            "31",
                                            "0",
                                            "10:05",
                                            "24:61",
                                            "2024",
                                            "99",
                                            "->",
                                            "name.csv",
                                            "<DIR>",
                                            "12:00AM",
                                            "03-10-24",
                                            "13-45-2024",
                                            "  ",
                                            "\t",
                                            "\r",
                                            ":",
                                            "",
                                            "\xc3\xa9",
                                            "-",
                                            "99999999999999999999"};
    // The fixed seed repeats the same lines on every run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(20240310);
    std::uniform_int_distribution<int> count(0, 12);
    // Both bounds are inclusive, hence the minus one.
    std::uniform_int_distribution<size_t> pick(0, fragments.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 20000; ++round) {
        QString line;
        const int parts = count(random);
        for (int i = 0; i < parts; ++i) {
            if (i > 0) {
                line += QLatin1Char(' ');
            }
            if (random() % 7 == 0) {
                // Adds one character from U+0000 to U+00FF, so NUL and line breaks can land inside
                // a line.
                line += QChar(byte(random));
            } else {
                line += fragments[pick(random)];
            }
        }
        // Either outcome is accepted here; only the content of a returned entry is checked.
        const std::optional<TFTPListEntry> entry = ParseFTPListLine(line, kNow);
        if (entry) {
            EXPECT_FALSE(entry->Name.isEmpty()) << line.toStdString();
            // An impossible date has to show as an absent time, never as a present but invalid
            // one.
            if (entry->Modified) {
                EXPECT_TRUE(entry->Modified->isValid()) << line.toStdString();
            }
        }
    }
}

}  // namespace
}  // namespace tly::monitors
