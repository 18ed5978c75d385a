#include "quarn_test/temp_dir.hpp"
#include "page_storage.hpp"

#include "quarn_common/log.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace quarn::host;
using quarn::app::Json;
namespace stdfs = std::filesystem;

namespace {

using TempDir = quarn::test_support::TempDir;

// The log lines written while it lives.
struct LogLines {
    std::vector<std::string> lines;
    LogLines() {
        quarn::log::clear_sinks();
        quarn::log::add_sink(std::make_shared<quarn::log::CallbackSink>(
            [this](const std::string& m, int) { lines.push_back(m); }));
    }
    ~LogLines() { quarn::log::clear_sinks(); }
};

Json file_json(const stdfs::path& file) {
    std::ifstream in(file);
    return Json::parse(in, nullptr, false);
}

}  // namespace

// A file that is not a small regular file never holds the caller up (a pipe
// without a writer would wait for ever, /dev/zero never ends): the store is
// empty, one line says why, and the next write puts a good file in its place.
TEST(PageStorage, ABadFileGivesAnEmptyStoreAndALogLine) {
    TempDir d;
    const auto big = d.path() / "big";
    {
        // 100 MiB of well-formed JSON holding an entry.
        std::ofstream out(big, std::ios::binary);
        out << R"({"quarn-studio:theme":"light","pad":")" << std::string(std::size_t{100} << 20, 'x') << "\"}";
    }
    struct Case {
        const char* name;
        std::function<void(const stdfs::path&)> make;
        const char* reason;
    } cases[] = {
        {"a pipe", [](const stdfs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        {"a link to /dev/zero", [](const stdfs::path& p) { stdfs::create_symlink("/dev/zero", p); }, "symbolic links"},
        {"100 MiB", [&](const stdfs::path& p) { stdfs::rename(big, p); }, "file is larger than 4194304 bytes"},
        {"a folder", [](const stdfs::path& p) { stdfs::create_directory(p); }, "not a regular file"},
        {"not JSON", [](const stdfs::path& p) { std::ofstream(p) << "{\"quarn-studio:theme\":"; }, "not a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = d.path() / c.name / "page-storage.json";
        stdfs::create_directories(file.parent_path());
        c.make(file);
        LogLines log;
        PageStorage kept(file);
        EXPECT_EQ(kept.load(), Json::object());
        EXPECT_EQ(kept.load(), Json::object());
        ASSERT_EQ(log.lines.size(), 1u);  // once, not on every read
        EXPECT_NE(log.lines[0].find(c.reason), std::string::npos) << log.lines[0];
        if (std::string_view(c.name) == "a folder") continue;  // nothing is renamed over a folder
        ASSERT_TRUE(kept.set(Json{{"quarn-studio:theme", "dark"}}, nullptr));
        EXPECT_EQ(kept.load()["quarn-studio:theme"], "dark");
        EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(file)));
    }
}

// Of two copies of an entry the one written later stays, whichever side it
// comes from; a removal is a write too.
TEST(PageStorage, TheNewerCopyOfAnEntryStays) {
    struct Case {
        const char* name;
        std::optional<PageEntry> held;
        PageEntry incoming;
        bool taken;
    } cases[] = {
        {"nothing held", std::nullopt, {"a", 5}, true},
        {"newer incoming", PageEntry{"old", 5}, {"new", 6}, true},
        {"older incoming", PageEntry{"new", 6}, {"old", 5}, false},
        {"same time", PageEntry{"x", 5}, {"y", 5}, true},
        {"an old removal", PageEntry{"kept", 9}, {std::nullopt, 3}, false},
        {"a new removal", PageEntry{"gone", 3}, {std::nullopt, 9}, true},
        {"an older copy over a newer removal", PageEntry{std::nullopt, 9}, {"back", 3}, false},
        {"held without a time (an older file)", PageEntry{"old", 0}, {"new", 1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageEntries held;
        if (c.held) held["quarn-studio:k"] = *c.held;
        EXPECT_EQ(take_newer(held, "quarn-studio:k", c.incoming), c.taken);
        const PageEntry& now = held.at("quarn-studio:k");
        const PageEntry& expected = c.taken ? c.incoming : *c.held;
        EXPECT_EQ(now.value, expected.value);
        EXPECT_EQ(now.written, expected.written);
    }
}

// The scenario of two instances: the copy of an origin that was away while
// the other one changed the setting comes back older and is not taken.
TEST(PageStorage, AnOlderCopyIsNotPushedOverANewerOne) {
    TempDir d;
    const auto file = d.path() / "page-storage.json";
    PageStorage kept(file);
    const Json first{{"quarn-studio:theme", 1000}, {"quarn-studio:settings", 1000}};
    ASSERT_TRUE(kept.set(Json{{"quarn-studio:theme", "light"}, {"quarn-studio:settings", "{\"fontSize\":14}"}}, &first));
    // Another instance (its own PageStorage on the same file) changes both later.
    PageStorage other(file);
    const Json later{{"quarn-studio:theme", 2000}, {"quarn-studio:settings", 2000}};
    ASSERT_TRUE(other.set(Json{{"quarn-studio:theme", "dark"}, {"quarn-studio:settings", "{\"fontSize\":20}"}}, &later));
    // The first origin sends its older copy again, and removes a key it had
    // long ago: none of it replaces what is newer.
    const Json earlier{{"quarn-studio:theme", 1000}, {"quarn-studio:settings", 1000}, {"quarn-studio:update", 1500}};
    ASSERT_TRUE(kept.set(Json{{"quarn-studio:theme", "light"}, {"quarn-studio:settings", "{\"fontSize\":14}"},
                              {"quarn-studio:update", nullptr}},
                         &earlier));
    const Json loaded = kept.load();
    EXPECT_EQ(loaded["quarn-studio:theme"], "dark");
    EXPECT_EQ(loaded["quarn-studio:settings"], "{\"fontSize\":20}");
    EXPECT_FALSE(loaded.contains("quarn-studio:update"));
    EXPECT_EQ(loaded["@written"]["quarn-studio:theme"], 2000);
    EXPECT_EQ(loaded["@written"]["quarn-studio:settings"], 2000);
    EXPECT_EQ(loaded["@written"]["quarn-studio:update"], 1500);
    // A newer write is taken.
    const Json newest{{"quarn-studio:theme", 3000}};
    ASSERT_TRUE(kept.set(Json{{"quarn-studio:theme", "light"}}, &newest));
    EXPECT_EQ(kept.load()["quarn-studio:theme"], "light");
}

// Files of earlier versions (no times) load, and the file stays what they
// read: the entries as {key: text}; the times are one member they pass over.
TEST(PageStorage, FilesOfEarlierVersionsLoadAndStayReadable) {
    TempDir d;
    const auto file = d.write("page-storage.json", R"({"quarn-studio:theme":"light","other":"x","quarn-studio:n":5})");
    PageStorage kept(file);
    EXPECT_EQ(kept.load(), (Json{{"quarn-studio:theme", "light"}}));
    // Entries without a time are written now: newer than anything of the old file.
    ASSERT_TRUE(kept.set(Json{{"quarn-studio:settings", "{}"}}, nullptr));
    const Json saved = file_json(file);
    EXPECT_EQ(saved["quarn-studio:theme"], "light");
    EXPECT_EQ(saved["quarn-studio:settings"], "{}");
    ASSERT_TRUE(saved["@written"].is_object());
    EXPECT_GT(saved["@written"]["quarn-studio:settings"].get<std::int64_t>(), 0);
    EXPECT_FALSE(saved["@written"].contains("quarn-studio:theme"));  // still time 0
    // How an earlier version read it: string members of its keys.
    int entries = 0;
    for (const auto& [key, value] : saved.items())
        if (page_storage_key(key) && value.is_string()) ++entries;
    EXPECT_EQ(entries, 2);
    EXPECT_FALSE(page_storage_key("@written"));
}

// No file yet (a first start, its folder not made either) is an empty store,
// not a problem worth a log line; the first write makes both.
TEST(PageStorage, NoFileYetIsAnEmptyStoreWithoutALogLine) {
    TempDir d;
    const auto file = d.path() / "data" / "page-storage.json";
    LogLines log;
    PageStorage kept(file);
    EXPECT_EQ(kept.load(), Json::object());
    ASSERT_TRUE(kept.set(Json{{"quarn-studio:theme", "dark"}}, nullptr));
    EXPECT_EQ(file_json(file)["quarn-studio:theme"], "dark");
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

// A time ahead of this clock (a clock that was ahead, a hand-edited file)
// counts as now: the entry is not held above every later write, and a load
// answers no time ahead.
TEST(PageStorage, ATimeAheadOfTheClockCountsAsNow) {
    TempDir d;
    const auto file = d.path() / "page-storage.json";
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const std::int64_t year = std::int64_t{365} * 24 * 3600 * 1000;
    PageStorage kept(file);
    const Json ahead{{"quarn-studio:theme", now() + 10 * year}};
    ASSERT_TRUE(kept.set(Json{{"quarn-studio:theme", "light"}}, &ahead));
    EXPECT_LE(kept.load()["@written"]["quarn-studio:theme"].get<std::int64_t>(), now());
    // The user's next choice, with the page's time or none, is taken.
    const Json page_time{{"quarn-studio:theme", now()}};
    ASSERT_TRUE(kept.set(Json{{"quarn-studio:theme", "dark"}}, &page_time));
    EXPECT_EQ(kept.load()["quarn-studio:theme"], "dark");
    ASSERT_TRUE(kept.set(Json{{"quarn-studio:theme", "light"}}, nullptr));
    EXPECT_EQ(kept.load()["quarn-studio:theme"], "light");
    // A file that already holds a time ahead (written before times were
    // bounded) gives way the same.
    std::ofstream(file) << R"({"quarn-studio:theme":"light","@written":{"quarn-studio:theme":)" << now() + year << "}}";
    EXPECT_LE(kept.load()["@written"]["quarn-studio:theme"].get<std::int64_t>(), now());
    const Json later{{"quarn-studio:theme", now()}};
    ASSERT_TRUE(kept.set(Json{{"quarn-studio:theme", "dark"}}, &later));
    EXPECT_EQ(kept.load()["quarn-studio:theme"], "dark");
    // A page's clock a little ahead of this one is no future time: its time
    // is kept as it came, so that its own record and this copy agree.
    const std::int64_t skewed = now() + 2000;
    const Json page_ahead{{"quarn-studio:theme", skewed}};
    ASSERT_TRUE(kept.set(Json{{"quarn-studio:theme", "light"}}, &page_ahead));
    EXPECT_EQ(kept.load()["@written"]["quarn-studio:theme"].get<std::int64_t>(), skewed);
}

// Two instances (each its own store and its own descriptors on the file)
// writing at once lose nothing: every read-merge-write waits for the other's.
TEST(PageStorage, TwoInstancesWritingAtOnceLoseNoEntry) {
    TempDir d;
    const auto file = d.path() / "data" / "page-storage.json";
    constexpr int kEach = 150;
    auto writer = [&](const char* who) {
        PageStorage kept(file);
        for (int i = 0; i < kEach; ++i) {
            const std::string key = fmt::format("quarn-studio:{}-{}", who, i);
            ASSERT_TRUE(kept.set(Json{{key, std::to_string(i)}}, nullptr));
        }
    };
    std::thread a(writer, "a");
    std::thread b(writer, "b");
    a.join();
    b.join();
    const Json saved = file_json(file);
    int kept = 0;
    for (const auto& [key, value] : saved.items()) kept += value.is_string() ? 1 : 0;
    EXPECT_EQ(kept, 2 * kEach);
    EXPECT_TRUE(stdfs::exists(d.path() / "data" / "page-storage.json.lock"));
}
