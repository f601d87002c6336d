/*
 * Tests StdinLineReader over a pipe. A writer thread feeds the input and closes the write end. The
 * reader splits lines on line feeds, drops a trailing carriage return, and marks any line longer
 * than the limit as too long instead of returning its text. read_all collects lines until
 * next_line gives an empty optional at end of input, or until it returns an error.
 */
#include "runner/stdin_line_reader.hpp"

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lk {
namespace {

// What the reader gives for each line: the text, or "<too long>".
std::vector<std::string> read_all(const std::string& input, std::size_t max_line_bytes) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // Written from a separate thread because a pipe holds only a limited amount, so writing
    // megabytes would block without a concurrent reader.
    std::thread writer([&] {
        std::size_t at = 0;
        while (at < input.size()) {
            const ssize_t n = ::write(fds[1], input.data() + at, input.size() - at);
            if (n <= 0) {
                break;
            }
            at += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
    });
    StdinLineReader reader(fds[0], max_line_bytes);
    std::vector<std::string> lines;
    for (;;) {
        auto line = reader.next_line();
        EXPECT_TRUE(line);
        // An error, or an empty optional meaning end of input, both end the loop; an error also
        // fails the EXPECT above.
        if (!line || !*line) {
            break;
        }
        lines.push_back((*line)->too_long ? "<too long>" : (*line)->text);
    }
    writer.join();
    ::close(fds[0]);
    return lines;
}

TEST(StdinLineReader, LinesUpToTheLimitAreReturnedLongerOnesSkippedWhole) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> lines;
    };
    // 3 << 20 is 3 MiB, far more than one read takes.
    const std::string big(3 << 20, 'z');  // spans many reads
    const Case cases[] = {
        {"exactly the limit", "12345678\nab\n", {"12345678", "ab"}},
        {"the carriage return is not counted as content", "12345678\r\nab", {"12345678", "ab"}},
        {"one over the limit", "123456789\nab\n", {"<too long>", "ab"}},
        {"far over the limit, over many reads",
         big + "\nab\n" + big + "\ncd",
         {"<too long>", "ab", "<too long>", "cd"}},
        {"over-long last line without a line feed", "ab\n" + big, {"ab", "<too long>"}},
        {"empty lines stay lines", "\n\nab\n", {"", "", "ab"}},
        {"last line without a line feed", "ab\ncd", {"ab", "cd"}},
    };
    for (const Case& c : cases) {
        // With a limit of 8, "12345678" is exactly at the limit and "123456789" is one byte over
        // it.
        EXPECT_EQ(read_all(c.input, 8), c.lines) << c.name;
    }
}

TEST(StdinLineReader, TheDefaultLimitIsFarAboveAnyCommand) {
    // A line of exactly the default limit is kept whole, and one byte more is too long.
    const std::string line(StdinLineReader::kDefaultMaxLineBytes, 'x');
    const auto lines =
        read_all(line + "\n" + line + "x\nok\n", StdinLineReader::kDefaultMaxLineBytes);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), StdinLineReader::kDefaultMaxLineBytes);
    EXPECT_EQ(lines[1], "<too long>");
    EXPECT_EQ(lines[2], "ok");
}

}  // namespace
}  // namespace lk
