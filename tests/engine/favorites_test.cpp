// Saving the wallpaper shown into the favorites folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "change_cycle_fixture.h"
#include "support/console_capture.h"

using testing::ElementsAre;
namespace fs = std::filesystem;

namespace {

// The same manager is taken from having no wallpaper, through four saves in a row, to a favorites
// folder that is gone and then blocked, so each block relies on the state the one before it left.
TEST_F(ChangeCycle, FavoritesKeepEveryCopyUnderANameThatFollowsItsContent) {
    auto manager = make_manager();
    fs::path favorites = home.path() / "Pictures" / "Zorv_Favorites";
    {
        ConsoleCapture console;
        EXPECT_EQ(manager->save_to_favorites(), std::nullopt);
        EXPECT_TRUE(console.lines().empty());
        // fs::is_empty throws on a missing path, so this line also requires that the folder exists
        // although nothing was saved into it.
        EXPECT_TRUE(fs::is_empty(favorites));
    }
    // Saves within one second each keep their own file.
    std::vector<std::string> contents = {JPEG, PNG, PNG, "not an image"};
    std::vector<std::string> names;
    for (const std::string& content : contents) {
        write_file(manager->current_wallpaper_path(), content);
        ConsoleCapture console;
        std::optional<std::string> saved = manager->save_to_favorites();
        // This has to be an ASSERT, because the lines below dereference the optional.
        ASSERT_TRUE(saved);
        EXPECT_THAT(console.lines(), ElementsAre("Saved to favorites: " + *saved));
        EXPECT_EQ(read_file(*saved), content);
        names.push_back(fs::path(*saved).filename().string());
    }
    // The first save meets an empty folder, so its name may carry no counter; the later patterns
    // allow one because the clock may or may not have moved on between saves.
    EXPECT_THAT(names[0], testing::MatchesRegex("WP_[0-9]+\\.jpg"));
    EXPECT_THAT(names[1], testing::MatchesRegex("WP_[0-9]+(_[0-9]+)?\\.png"));
    EXPECT_THAT(names[2], testing::MatchesRegex("WP_[0-9]+(_[0-9]+)?\\.png"));
    EXPECT_NE(names[1], names[2]);
    // Bytes that match no known image format are still saved, under .jpg.
    EXPECT_THAT(names[3], testing::MatchesRegex("WP_[0-9]+(_[0-9]+)?\\.jpg"));
    // Four files for four saves, although two had equal content: a repeat is not merged with the
    // earlier copy.
    EXPECT_EQ(std::distance(fs::directory_iterator(favorites), fs::directory_iterator()), 4);

    // A folder removed since is made again; one that cannot be made is an error for the caller.
    fs::remove_all(favorites);
    EXPECT_TRUE(manager->save_to_favorites());
    EXPECT_FALSE(fs::is_empty(favorites));
    fs::remove_all(favorites);
    // A regular file now holds the folder's path, so no directory can be made there.
    write_file(favorites, "not a folder");
    EXPECT_THROW(manager->save_to_favorites(), std::runtime_error);
}

}  // namespace
