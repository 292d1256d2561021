// The copies that desktops get, in a temporary HOME: a new name each time, only the newest kept,
// never a half-written or removed copy, even when applies overlap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <span>
#include <thread>

#include "desktop_session.h"
#include "picture_probe.h"
#include "platform/linux/desktops/fresh_copy.h"
#include "test_images.h"

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

class FreshCopy : public testing::Test {
protected:
    void SetUp() override {
        cache_home.set("XDG_CACHE_HOME", (home.path() / "cache").string());
        folder = home.path() / "cache" / "zorv-wallpaper-changer";
    }

    std::string image(const std::string& name, std::uint32_t rgb, bool as_png = true) {
        TestPicture picture = bands(64, 36, {{rgb}});
        std::string path = (home.path() / "tmp" / name).string();
        write_file(path, as_png ? encode_png(picture) : encode_jpeg(picture));
        return path;
    }

    TempHome home;
    EnvironmentOverride cache_home;
    fs::path folder;
};

TEST_F(FreshCopy, EachApplyGetsANewNameAndTheOlderCopyGoesOnceTheNewOneIsShown) {
    // The working file keeps one name whatever it holds; copies are named by their content.
    std::string working = (home.path() / "tmp" / "daily_wallpaper_changer.jpg").string();
    std::vector<std::string> handed;
    auto desktop = [&](const std::string& copy) {
        handed.push_back(copy);
        EXPECT_EQ(read_file(copy), read_file(working));
        return Status{};
    };

    fs::copy_file(image("red.png", 0xff0000), working);
    ASSERT_TRUE(with_fresh_copy(working, desktop).ok());
    EXPECT_THAT(handed, ElementsAre((folder / "wallpaper-1.png").string()));

    fs::copy_file(image("blue.jpg", 0x0000ff, false), working,
                  fs::copy_options::overwrite_existing);
    ASSERT_TRUE(with_fresh_copy(working, [&](const std::string& copy) {
                    // The desktop still shows the previous copy until it has taken this one.
                    EXPECT_TRUE(fs::exists(handed.back()));
                    return desktop(copy);
                }).ok());
    EXPECT_EQ(handed.back(), (folder / "wallpaper-2.jpg").string());
    EXPECT_THAT(files_in(folder), ElementsAre(".lock", "wallpaper-2.jpg"));
    EXPECT_EQ(fs::status(handed.back()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);

    // A desktop that refuses: its copy goes, the one it shows stays.
    Status refused = with_fresh_copy(working, [&](const std::string& copy) {
        handed.push_back(copy);
        return Status{"no desktop here"};
    });
    EXPECT_EQ(refused.error, "no desktop here");
    EXPECT_EQ(handed.back(), (folder / "wallpaper-3.jpg").string());
    EXPECT_THAT(files_in(folder), ElementsAre(".lock", "wallpaper-2.jpg"));

    // What a killed apply leaves behind (a copy that was never shown, a half-written one) is
    // passed over for the name and cleared away.
    write_file(folder / "wallpaper-9.jpg", "old");
    write_file(folder / ".wallpaper-10.jpg.Ab12Cd", "half");
    write_file(folder / "notes.txt", "not ours to remove");
    ASSERT_TRUE(with_fresh_copy(working, desktop).ok());
    EXPECT_EQ(handed.back(), (folder / "wallpaper-10.jpg").string());
    EXPECT_THAT(files_in(folder), ElementsAre(".lock", "notes.txt", "wallpaper-10.jpg"));
}

TEST_F(FreshCopy, SeveralPicturesGetACopyEachAndGoTogether) {
    std::vector<std::string> first{image("red.png", 0xff0000), image("blue.jpg", 0x0000ff, false)};
    std::vector<std::string> handed;
    auto desktop = [&](std::span<const std::string> copies) {
        handed.assign(copies.begin(), copies.end());
        return Status{};
    };
    ASSERT_TRUE(with_fresh_copies(first, desktop).ok());
    EXPECT_THAT(handed, ElementsAre((folder / "wallpaper-1.png").string(),
                                    (folder / "wallpaper-2.jpg").string()));
    EXPECT_EQ(read_file(handed[0]), read_file(first[0]));
    EXPECT_EQ(read_file(handed[1]), read_file(first[1]));

    // The next apply's copies are all new; the older ones stay until the desktop took them all,
    // and none of the new ones goes with them.
    std::vector<std::string> second{first[1], first[0], image("green.png", 0x00ff00)};
    ASSERT_TRUE(with_fresh_copies(second, [&](std::span<const std::string> copies) {
                    EXPECT_THAT(files_in(folder), testing::Contains("wallpaper-1.png"));
                    return desktop(copies);
                }).ok());
    EXPECT_THAT(handed, ElementsAre((folder / "wallpaper-3.jpg").string(),
                                    (folder / "wallpaper-4.png").string(),
                                    (folder / "wallpaper-5.png").string()));
    EXPECT_THAT(files_in(folder),
                ElementsAre(".lock", "wallpaper-3.jpg", "wallpaper-4.png", "wallpaper-5.png"));

    // Refused: every copy of this apply goes, those shown stay. A picture that cannot be read
    // stops the apply before anything is copied.
    EXPECT_EQ(with_fresh_copies(
                  first, [](std::span<const std::string>) { return Status{"no desktop here"}; })
                  .error,
              "no desktop here");
    std::vector<std::string> with_missing{first[0], (home.path() / "tmp" / "gone.png").string()};
    bool called = false;
    EXPECT_THAT(with_fresh_copies(with_missing,
                                  [&](std::span<const std::string>) {
                                      called = true;
                                      return Status{};
                                  })
                    .error,
                HasSubstr("gone.png"));
    EXPECT_FALSE(called);
    EXPECT_THAT(files_in(folder),
                ElementsAre(".lock", "wallpaper-3.jpg", "wallpaper-4.png", "wallpaper-5.png"));
}

TEST_F(FreshCopy, AMadeFileIsACopyLikeAnyOtherAndKnownByItsEnding) {
    std::string red = image("red.png", 0xff0000);
    std::string plain;
    ASSERT_TRUE(with_fresh_copy(red, [&](const std::string& copy) {
                    plain = copy;
                    return Status{};
                }).ok());

    std::string made;
    ASSERT_TRUE(with_fresh_file("whole desktop", ".spanned.jpg", [&](const std::string& copy) {
                    made = copy;
                    EXPECT_THAT(list_fresh_copies(), testing::UnorderedElementsAre(plain, made));
                    return Status{};
                }).ok());
    EXPECT_EQ(made, (folder / "wallpaper-2.spanned.jpg").string());
    EXPECT_EQ(read_file(made), "whole desktop");
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    EXPECT_THAT(list_fresh_copies(), ElementsAre(made)) << "the older copy went";

    EXPECT_TRUE(is_fresh_copy(made, ".spanned.jpg"));
    EXPECT_TRUE(is_fresh_copy((folder / "." / "wallpaper-2.spanned.jpg").string(), ".spanned.jpg"));
    EXPECT_FALSE(is_fresh_copy(plain, ".spanned.jpg")) << "an ordinary copy";
    EXPECT_FALSE(is_fresh_copy((home.path() / "wallpaper-2.spanned.jpg").string(), ".spanned.jpg"))
        << "not in our folder";
    EXPECT_FALSE(is_fresh_copy((folder / "holiday.spanned.jpg").string(), ".spanned.jpg"))
        << "not one of our names";

    // The next picture replaces it as any copy would.
    ASSERT_TRUE(with_fresh_copy(red, [](const std::string&) { return Status{}; }).ok());
    EXPECT_THAT(files_in(folder), ElementsAre(".lock", "wallpaper-3.png"));
}

TEST_F(FreshCopy, APhotoStoredOnItsSideIsHandedOverUpright) {
    // A phone's portrait photo, red above blue, stored on its side as a PNG with an eXIf chunk
    // (the working file's name says JPEG), beside a picture that needs no turning.
    std::string phone = (home.path() / "tmp" / "daily_wallpaper_changer.jpg").string();
    write_file(phone,
               with_exif(encode_png(bands(64, 36, {{0xff0000}, {0x0000ff}})), camera_exif(6)));
    std::string plain = image("plain.jpg", 0x00ff00, false);
    const std::string images[] = {phone, plain};
    std::vector<std::string> handed;
    ASSERT_TRUE(with_fresh_copies(images, [&](std::span<const std::string> copies) {
                    handed.assign(copies.begin(), copies.end());
                    return Status{};
                }).ok());
    ASSERT_EQ(handed.size(), 2u);
    // Upright as pixels, as a JPEG that says nothing more: desktops that ignore EXIF data and
    // those that honour it show it the same way.
    EXPECT_EQ(handed[0], (folder / "wallpaper-1.jpg").string());
    PictureProbe shown = probe_picture(handed[0], {{18, 8}, {18, 56}});
    EXPECT_EQ(shown.width, 36);
    EXPECT_EQ(shown.height, 64);
    EXPECT_THAT(shown.colours, ElementsAre(0xff0000, 0x0000ff));
    EXPECT_EQ(read_picture_orientation(handed[0]), Orientation::upright);
    EXPECT_EQ(read_file(handed[1]), read_file(plain));
}

TEST_F(FreshCopy, TheCacheFolderFollowsTheBaseDirectoryRules) {
    std::string red = image("red.png", 0xff0000);
    std::string where;
    auto desktop = [&](const std::string& copy) {
        where = fs::path(copy).parent_path().string();
        return Status{};
    };

    cache_home.unset("XDG_CACHE_HOME");
    ASSERT_TRUE(with_fresh_copy(red, desktop).ok());
    EXPECT_EQ(where, (home.path() / ".cache" / "zorv-wallpaper-changer").string());

    cache_home.set("XDG_CACHE_HOME", "relative/cache");  // to be ignored, says the standard
    ASSERT_TRUE(with_fresh_copy(red, desktop).ok());
    EXPECT_EQ(where, (home.path() / ".cache" / "zorv-wallpaper-changer").string());

    cache_home.unset("XDG_CACHE_HOME");
    cache_home.unset("HOME");
    Status nowhere = with_fresh_copy(red, desktop);
    EXPECT_THAT(nowhere.error, HasSubstr("no cache folder"));
}

TEST_F(FreshCopy, AnImageThatCannotBeReadIsNeverHandedOver) {
    bool called = false;
    std::string missing = (home.path() / "tmp" / "gone.jpg").string();
    Status status = with_fresh_copy(missing, [&](const std::string&) {
        called = true;
        return Status{};
    });
    EXPECT_THAT(status.error, HasSubstr(missing));
    EXPECT_FALSE(called);
}

TEST_F(FreshCopy, OverlappingAppliesEachHandOverTheirOwnWholeCopyUnderANameNotSeenBefore) {
    constexpr int threads = 6, applies_each = 8;
    std::vector<std::string> sources;
    for (int t = 0; t < threads; ++t)
        sources.push_back(image("source-" + std::to_string(t) + ".png",
                                0x102030u * static_cast<std::uint32_t>(t + 1)));
    std::mutex mutex;
    std::set<std::string> names;
    std::vector<std::string> problems;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::string expected = read_file(sources[static_cast<std::size_t>(t)]);
            for (int i = 0; i < applies_each; ++i) {
                Status status = with_fresh_copy(
                    sources[static_cast<std::size_t>(t)], [&](const std::string& copy) {
                        // The desktop reads the copy a moment after it was named.
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        bool whole = read_file(copy) == expected;
                        std::lock_guard lock(mutex);
                        if (!whole)
                            problems.push_back(copy + " is not thread " + std::to_string(t) +
                                               "'s picture");
                        if (!names.insert(copy).second)
                            problems.push_back(copy + " was handed over twice");
                        return Status{};
                    });
                if (!status.ok()) {
                    std::lock_guard lock(mutex);
                    problems.push_back(status.error);
                }
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_THAT(problems, testing::IsEmpty());
    EXPECT_EQ(names.size(), static_cast<std::size_t>(threads * applies_each));
    EXPECT_EQ(files_in(folder).size(), 2u) << "the lock and the newest copy";
}

}  // namespace
