/*
 * Tests the log sinks by logging through named loggers and looking at what arrives, in a file or
 * in a callback. Sinks are shared by the whole process, so the fixture clears them around each
 * test and gives the files a folder of their own.
 */
#include "quarn_common/log.hpp"
#include "quarn_test/files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

using quarn::test_support::slurp;

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("quarn-log-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        quarn::log::clear_sinks();
    }
    void TearDown() override {
        // The callback sink of the last test refers to that test's local variables, so it must be
        // gone before anything else logs.
        quarn::log::clear_sinks();
        fs::remove_all(dir);
    }
    fs::path dir;
};

TEST_F(LogTest, FileNeverPassesTheLimitAndStaysOneFile) {
    auto sink = std::make_shared<quarn::log::SingleFileSink>(dir / "quarn-studio.log", 40000);
    quarn::log::add_sink(sink);
    auto logger = quarn::log::get("quarn_studio_lib::test");
    std::string last;
    // The messages alone come to about 180,000 bytes, so the limit is reached several times, and
    // their changing length makes it fall at different points of a record.
    for (int i = 0; i < 3000; ++i) {
        last = "record " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i % 97), 'x');
        logger->info("{}", last);
        ASSERT_LE(fs::file_size(dir / "quarn-studio.log"), 40000u) << i;
    }
    int files = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 1);
    auto text = slurp(dir / "quarn-studio.log");
    // The sink is still open here: the last record must be readable without closing it.
    EXPECT_NE(text.find(last), std::string::npos);
    // Each line carries date, time, level, target and message.
    auto first_line = text.substr(0, text.find('\n'));
    EXPECT_NE(first_line.find("[info][quarn_studio_lib::test] record "), std::string::npos) << first_line;
    // A line opens with '[' and a four-digit year, which puts the first '-' at index 5.
    EXPECT_EQ(first_line[0], '[');
    EXPECT_EQ(first_line[5], '-');
}

TEST_F(LogTest, RecordThatCrossesTheLimitStartsTheNewFile) {
    auto sink = std::make_shared<quarn::log::SingleFileSink>(dir / "a.log", 200);
    quarn::log::add_sink(sink);
    auto logger = quarn::log::get("t");
    logger->info("{}", std::string(100, 'a'));
    // Each message is 100 bytes before its prefix and line end, so two cannot fit in 200; the
    // first is dropped, not kept in a second file.
    logger->info("{}", std::string(100, 'b'));
    auto text = slurp(dir / "a.log");
    EXPECT_EQ(text.find(std::string(100, 'a')), std::string::npos);
    EXPECT_NE(text.find(std::string(100, 'b')), std::string::npos);
    // A single record longer than the limit is still written whole.
    logger->info("{}", std::string(500, 'c'));
    EXPECT_NE(slurp(dir / "a.log").find(std::string(500, 'c')), std::string::npos);
}

TEST_F(LogTest, PageSinkGetsTextAndLevelAndDropsItsOwnEcho) {
    std::vector<std::pair<std::string, int>> seen;
    auto logger = quarn::log::get("quarn_studio_lib");
    quarn::log::add_sink(std::make_shared<quarn::log::CallbackSink>([&](const std::string& m, int level) {
        seen.emplace_back(m, level);
        logger->error("logged while sending");  // must not recurse or deadlock
    }));
    logger->trace("t");
    logger->debug("d");
    logger->info("main webview finished loading");
    logger->warn("w");
    logger->error("e");
    // Five calls, five entries: the error logged inside the callback must not come back to it.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[2], (std::pair<std::string, int>{"main webview finished loading", 3}));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)].second, i + 1);
}

}  // namespace
