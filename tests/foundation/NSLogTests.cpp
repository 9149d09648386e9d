/*
 * Points the process's standard error at a temporary file, logs through NSLog, and matches what
 * arrived against one pattern for a stamped line. Each test builds the capture first, logs, then
 * takes the text, which also puts standard error back. A plain string, a format string with
 * arguments, and four threads logging at once go through this same path.
 */
#include "FoundationTestSupport.h"

#include <unistd.h>

#include <regex>
#include <thread>

using namespace foundation_test;

namespace {

// Captures what the process writes to standard error while it lives.
class StderrCapture {
public:
    StderrCapture()
    {
        // Text still buffered in stderr would otherwise be written after the switch and land in
        // the capture.
        std::fflush(stderr);
        m_file = std::tmpfile();
        // dup2 closes the descriptor it replaces, so the old target survives only through this
        // copy.
        m_saved = dup(STDERR_FILENO);
        dup2(fileno(m_file), STDERR_FILENO);
    }
    ~StderrCapture()
    {
        restore();
        std::fclose(m_file);
    }
    std::string text()
    {
        restore();
        // The redirected writes moved the offset that m_file shares, so reading has to go back to
        // the start.
        std::rewind(m_file);
        std::string out;
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, m_file))
            out.append(buffer, n);
        return out;
    }

private:
    void restore()
    {
        // -1 marks the stream as already restored, which makes the destructor's call after text()
        // do nothing.
        if (m_saved >= 0) {
            dup2(m_saved, STDERR_FILENO);
            close(m_saved);
            m_saved = -1;
        }
    }
    FILE* m_file = nullptr;
    int m_saved = -1;
};

// Groups 1 to 3 are the process id, the thread id and the message.
const std::regex logLine(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} foundation_tests\[(\d+):(\d+)\] (.*))");

TEST(NSLogTest, WritesOneStampedLine)
{
    StderrCapture capture;
    NSLog("picked UIDeviceRGBColorSpace 1 0 0 1");
    std::string text = capture.text();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // The dot matches no newline, so with the final one removed, a second line would fail the
    // match.
    text.pop_back();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, logLine)) << text;
    EXPECT_EQ(match[1], std::to_string(getpid()));
    EXPECT_EQ(match[2], std::to_string(gettid()));
    EXPECT_EQ(match[3], "picked UIDeviceRGBColorSpace 1 0 0 1");
}

TEST(NSLogTest, AFormatStringLogsTheSameStampedLine)
{
    StderrCapture capture;
    AutoreleasePool pool;
    NSLog(NSString::make("%@ %d%%").autorelease(), NSString::make("picked").autorelease(), 42);
    std::string text = capture.text();
    ASSERT_FALSE(text.empty());
    text.pop_back();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, logLine)) << text;
    EXPECT_EQ(match[3], "picked 42%");
}

TEST(NSLogTest, LinesFromManyThreadsStayWhole)
{
    StderrCapture capture;
    std::vector<std::thread> threads;
    const std::string payload(300, 'x');
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; i++)
                NSLog("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + payload);
        });
    for (auto& thread : threads)
        thread.join();
    // The threads are joined by now, so no line can arrive after the capture ends.
    std::istringstream lines(capture.text());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, logLine)) << line;
        EXPECT_TRUE(match[3].str().ends_with(payload));
        count++;
    }
    // Four threads of 200 lines each; a lost line lowers the count.
    EXPECT_EQ(count, 800);
}

}  // namespace
