// The kept copies of downloaded pictures, through the change cycle and the steps back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "change_cycle_fixture.h"
#include "support/console_capture.h"

using testing::Contains;
using testing::StartsWith;
namespace fs = std::filesystem;

namespace {

TEST_F(ChangeCycle, KeptCopiesStayWithinTheirBoundsInAFolderOfTheirOwn) {
    auto manager = make_manager();
    reconfigure(*manager, [](auto& config) { config.kept_downloads.max_files = 3; });
    auto kept = [&] {
        return std::distance(fs::directory_iterator(manager->cache_dir()),
                             fs::directory_iterator());
    };
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(manager->change_wallpaper(server.url("/img/k" + std::to_string(i) + ".jpg")));
    EXPECT_EQ(kept(), 3);
    EXPECT_EQ(fs::status(manager->cache_dir()).permissions() & fs::perms::all,
              fs::perms::owner_all);
    // The oldest kept ones go first; the newest stays even when it alone passes the size bound.
    const int downloads = requests;
    EXPECT_TRUE(manager->previous_wallpaper());  // k4
    EXPECT_TRUE(manager->previous_wallpaper());  // k3
    EXPECT_EQ(requests, downloads);
    EXPECT_TRUE(manager->previous_wallpaper());  // k2, downloaded again
    EXPECT_EQ(requests, downloads + 1);
    reconfigure(*manager, [](auto& config) { config.kept_downloads.max_bytes = 1; });
    EXPECT_TRUE(manager->change_wallpaper(server.url("/img/k6.jpg")));
    EXPECT_EQ(kept(), 1);

    // A name planted in a shared temporary folder is not followed.
    fs::remove_all(manager->cache_dir());
    fs::create_directory(home.path() / "elsewhere");
    fs::create_directory_symlink(home.path() / "elsewhere", manager->cache_dir());
    ConsoleCapture console;
    EXPECT_TRUE(manager->change_wallpaper(server.url("/img/k7.jpg")));
    EXPECT_THAT(console.lines(), Contains(StartsWith("Cannot keep a copy of the wallpaper: ")));
    EXPECT_TRUE(fs::is_empty(home.path() / "elsewhere"));
}

}  // namespace
