#include "quarn_test/temp_dir.hpp"
#include "watch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace quarn::host {
namespace {

namespace fs = std::filesystem;
using TempDir = quarn::test_support::TempDir;

struct Recorder final : quarn::app::Channel {
    std::mutex mutex;
    std::vector<quarn::app::Json> messages;
    bool send(quarn::app::Json message) override {
        std::lock_guard lock(mutex);
        messages.push_back(std::move(message));
        return true;
    }
};

// Every watched folder takes one of the inotify watches all the user's
// programs share: a project of many folders gets at most the bound,
// and the page is told once.
TEST(FsWatch, ManyFoldersTakeAtMostTheBoundAndThePageIsTold) {
    TempDir d;
    const fs::path root = d.path() / "project";
    // 20 folders at the top, each with 10 below it: 220 folders.
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 10; ++j) fs::create_directories(root / ("d" + std::to_string(i)) / ("e" + std::to_string(j)));

    struct Case {
        std::size_t bound;
        std::size_t watched;
        bool told;
    };
    for (const Case c : {Case{50, 50, true}, Case{500, 221, false}}) {
        SCOPED_TRACE(c.bound);
        auto recorder = std::make_shared<Recorder>();
        auto watcher = FsWatcher::start({root}, true, 2000, recorder, c.bound);
        ASSERT_TRUE(watcher.has_value()) << watcher.error();
        EXPECT_EQ((*watcher)->watched_folders(), c.watched);
        std::lock_guard lock(recorder->mutex);
        if (!c.told) {
            EXPECT_TRUE(recorder->messages.empty());
            continue;
        }
        ASSERT_EQ(recorder->messages.size(), 1u);
        const auto& told = recorder->messages[0];
        EXPECT_EQ(told["type"], "limit");
        EXPECT_EQ(told["paths"], quarn::app::Json::array());
        EXPECT_EQ(told["message"], FsWatcher::limit_text(50));
    }
    // The default bound stays well below the system's usual share per user.
    EXPECT_LE(FsWatcher::kMaxWatchedFolders, 8192u);
}

}  // namespace
}  // namespace quarn::host
