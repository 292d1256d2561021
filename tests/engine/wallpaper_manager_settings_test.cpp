/*
 * Runs a WallpaperManager against a settings file in a temporary home and checks three things side
 * by side: the bytes on disk, the fields in memory as snapshot() gives them, and the console
 * lines. Constructing a manager writes the default file if there is none but does not read an
 * existing one; load_settings() is a separate step, so tests that check a saved file through a
 * manager build a second one and load it. Setters that change something save at once. The last
 * tests put saving under threads, kills and a slow disk.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "engine/wallpaper_manager.h"
#include "platform/files.h"
#include "support/console_capture.h"
#include "support/gate.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// The default settings as bytes on disk, with LF line ends and no line end after the brace.
const std::string DEFAULT_FILE =
    "{\n"
    "    \"sources\": [\n"
    "        \"https://wallpapers.example.org/\"\n"
    "    ],\n"
    "    \"interval_minutes\": 5,\n"
    "    \"resolutions\": [],\n"
    "    \"categories\": [],\n"
    "    \"history\": [],\n"
    "    \"local_mode\": false,\n"
    "    \"local_folder\": \"\",\n"
    "    \"search_tags\": []\n"
    "}";

// The home is a fixture member, so it is in place before a test body builds its manager and is
// still there when that manager is destroyed.
class ManagerSettings : public testing::Test {
protected:
    TempHome home;

    std::string settings_text() { return read_file(home.settings_file()); }
};

TEST_F(ManagerSettings, FirstStartCreatesTheFoldersAndTheDefaultFile) {
    ConsoleCapture console;
    WallpaperManager manager;
    EXPECT_THAT(console.lines(), ElementsAre("Settings saved."));

    EXPECT_TRUE(std::filesystem::is_directory(home.path() / "Pictures" / "Zorv_Favorites"));
    EXPECT_EQ(settings_text(), DEFAULT_FILE);
    EXPECT_EQ(manager.settings_path(), home.settings_file().string());
    EXPECT_EQ(manager.current_wallpaper_path(),
              (home.working() / "daily_wallpaper_changer.jpg").string());
    // The path is known from the start, but the file comes into being only with a first picture.
    EXPECT_FALSE(std::filesystem::exists(manager.current_wallpaper_path()));
    EXPECT_FALSE(manager.loop_state().running);
    EXPECT_FALSE(manager.snapshot().paused);
}

TEST_F(ManagerSettings, ConstructionNeitherReadsNorWritesAnExistingFile) {
    write_file(home.settings_file(), "{\"interval_minutes\": 9}");
    ConsoleCapture console;
    WallpaperManager manager;
    EXPECT_TRUE(console.lines().empty());
    EXPECT_EQ(settings_text(), "{\"interval_minutes\": 9}");
    // The 9 in the file has no effect until load_settings() is called; memory holds the
    // whole-number default.
    EXPECT_EQ(manager.snapshot().settings.interval_minutes, (IntervalMinutes{5, true}));
}

TEST_F(ManagerSettings, ConstructionFailsWithoutItsFolders) {
    ::unsetenv("HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_THROW(WallpaperManager{}, std::runtime_error);

    // A home that is a file: the favorites folder cannot be created.
    write_file(home.path() / "file", "x");
    ::setenv("HOME", (home.path() / "file").c_str(), 1);
    // Caught by hand because the message matters too: it has to name the folder that could not be
    // made.
    try {
        WallpaperManager manager;
        FAIL() << "constructed";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), HasSubstr("Zorv_Favorites"));
    }
}

TEST_F(ManagerSettings, LoadingAMissingFileChangesNothingAndSaysNothing) {
    WallpaperManager manager;
    // This setter saves, so the file has to be removed after it, not before, to be missing at the
    // load.
    manager.set_interval(7.0);
    std::filesystem::remove(home.settings_file());
    ConsoleCapture console;
    EXPECT_FALSE(manager.load_settings());
    EXPECT_TRUE(console.lines().empty());
    EXPECT_EQ(manager.snapshot().settings.interval_minutes, (IntervalMinutes{7, false}));
}

TEST_F(ManagerSettings, LoadingKeepsTheFormsAndTheWholeHistory) {
    WallpaperManager manager;
    std::string text = "{\r\n\"interval_minutes\": 2.5,\r\n\"history\": [";
    // Builds "h1","h2" up to "h12", with a comma before each entry but the first: two more than a
    // save writes out.
    for (int i = 1; i <= 12; ++i) text += (i > 1 ? ",\"h" : "\"h") + std::to_string(i) + "\"";
    text += "], \"local_folder\": \"C:\\\\Bilder\\\\Gr\\u00fc\\u00dfe\", \"unknown\": 1}";
    write_file(home.settings_file(), text);

    ConsoleCapture console;
    ASSERT_TRUE(manager.load_settings());
    EXPECT_THAT(console.lines(), ElementsAre("Settings loaded."));
    EXPECT_EQ(manager.snapshot().settings.interval_minutes, (IntervalMinutes{2.5, false}));
    EXPECT_EQ(manager.snapshot().settings.history.size(), 12u);
    // The literal is split before the last e because a \x escape takes in every hex digit that
    // follows it.
    EXPECT_EQ(manager.snapshot().settings.local_folder,
              "C:\\Bilder\\Gr\xc3\xbc\xc3\x9f"
              "e");
    // The file names no sources, so the manager's own stay.
    EXPECT_EQ(manager.snapshot().settings.sources,
              std::vector<std::string>{"https://wallpapers.example.org/"});

    // The save cuts the history in the file to h3 through h12, while memory keeps its twelve
    // entries. It also turns the CR LF that was read into LF and drops the unknown key.
    manager.save_settings();
    std::string saved = settings_text();
    EXPECT_THAT(saved, HasSubstr("\"interval_minutes\": 2.5,"));
    EXPECT_THAT(saved, HasSubstr("\"history\": [\n        \"h3\","));
    EXPECT_THAT(saved, HasSubstr("\"local_folder\": \"C:\\\\Bilder\\\\Gr\\u00fc\\u00dfe\","));
    EXPECT_EQ(saved.find("unknown"), std::string::npos);
    EXPECT_EQ(manager.snapshot().settings.history.size(), 12u);
}

TEST_F(ManagerSettings, AKeyOfTheWrongTypeIsNamedAndTheOthersLoad) {
    WallpaperManager manager;
    write_file(home.settings_file(), R"({"interval_minutes": "ten", "local_mode": true})");
    ConsoleCapture console;
    ASSERT_TRUE(manager.load_settings());
    // The complaint about the key comes first, and the load still counts as a success.
    EXPECT_THAT(console.lines(),
                ElementsAre(AllOf(StartsWith("Ignoring \"interval_minutes\""), HasSubstr("string")),
                            "Settings loaded."));
    EXPECT_TRUE(manager.snapshot().settings.local_mode);
    // The rejected value leaves the interval as it was before the load.
    EXPECT_EQ(manager.snapshot().settings.interval_minutes, (IntervalMinutes{5, true}));
}

TEST_F(ManagerSettings, AnUnreadableFileIsKeptAsBadBeforeTheFirstSave) {
    // Three ways to be unreadable: cut-off JSON, JSON that is no object, and a byte that is not
    // UTF-8.
    for (std::string broken : {std::string("{\"history\": [\"a\""), std::string("[1, 2]"),
                               std::string("{\"local_folder\": \"\xff\"}")}) {
        WallpaperManager manager;
        manager.set_categories({"Space"});
        // Written after the setter, whose own save would otherwise replace the broken text.
        write_file(home.settings_file(), broken);
        {
            ConsoleCapture console;
            EXPECT_FALSE(manager.load_settings());
            std::vector<std::string> lines = console.lines();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_THAT(lines[0], StartsWith("Failed to load settings: "));
        }
        // A failed load leaves the fields in memory untouched.
        EXPECT_EQ(manager.snapshot().settings.categories, std::vector<std::string>{"Space"});

        ConsoleCapture console;
        // The first save after the failed load must put the unreadable text aside before it
        // writes, or the user's old data would be lost; the order of the console lines shows this.
        manager.set_categories({"Nature"});
        std::string bad = home.settings_file().string() + ".bad";
        EXPECT_THAT(console.lines(), ElementsAre("Categories set to: ['Nature']",
                                                 "The unreadable settings file was kept as " + bad,
                                                 "Settings saved."));
        EXPECT_EQ(read_file(bad), broken);
        EXPECT_THAT(settings_text(), HasSubstr("\"Nature\""));
        // Cleared so that the next round's copy cannot be mistaken for this one.
        std::filesystem::remove(bad);
    }
}

TEST_F(ManagerSettings, SettersSaveAtOnceWithTheirConsoleLines) {
    WallpaperManager manager;
    ConsoleCapture console;
    manager.set_resolutions({"4K"});
    manager.set_categories({});
    manager.set_search_tags({"red car"});
    manager.add_source("http://example.com/");
    manager.set_local_mode(true, "/home/j\xc3\xb6rg/Pictures");
    // Five setters make five saves. Only the resolutions and the categories announce their new
    // value, hence seven lines.
    EXPECT_THAT(
        console.lines(),
        ElementsAre("Resolutions set to: ['4K']", "Settings saved.", "Categories set to: []",
                    "Settings saved.", "Settings saved.", "Settings saved.", "Settings saved."));
    std::string saved = settings_text();
    EXPECT_THAT(saved, HasSubstr("\"resolutions\": [\n        \"4K\"\n    ],"));
    EXPECT_THAT(saved, HasSubstr("\"search_tags\": [\n        \"red car\"\n    ]\n}"));
    EXPECT_THAT(saved, HasSubstr("\"local_folder\": \"/home/j\\u00f6rg/Pictures\","));

    WallpaperManager reloaded;
    ASSERT_TRUE(reloaded.load_settings());
    EXPECT_EQ(reloaded.snapshot().settings.local_folder, "/home/j\xc3\xb6rg/Pictures");
    EXPECT_EQ(reloaded.snapshot().settings.sources,
              (std::vector<std::string>{"https://wallpapers.example.org/", "http://example.com/"}));
}

TEST_F(ManagerSettings, SettersThatChangeNothingDoNotSave) {
    WallpaperManager manager;
    // With the file gone, any save would bring it back, so its absence at the end proves that none
    // took place.
    std::filesystem::remove(home.settings_file());
    ConsoleCapture console;
    // A source already listed, a source not listed, and three texts that are no usable number, the
    // last because it overflows.
    manager.add_source("https://wallpapers.example.org/");
    manager.remove_source("http://absent/");
    manager.set_interval("abc");
    manager.set_interval("");
    manager.set_interval("1e999");
    EXPECT_TRUE(console.lines().empty());
    EXPECT_FALSE(std::filesystem::exists(home.settings_file()));
    EXPECT_EQ(manager.snapshot().settings.interval_minutes, (IntervalMinutes{5, true}));
}

// An interval given as text or as a double is stored in the fractional form, so "5" is written as
// 5.0, unlike the default 5.
TEST_F(ManagerSettings, SetIntervalStoresAFraction) {
    WallpaperManager manager;
    struct Case {
        std::string text;
        const char* written;
    } cases[] = {{"5", "5.0"}, {"  2.5 ", "2.5"}, {"-3", "-3.0"}, {"0.01", "0.01"}};
    for (const Case& c : cases) {
        manager.set_interval(c.text);
        EXPECT_THAT(settings_text(),
                    HasSubstr(std::string("\"interval_minutes\": ") + c.written + ",\n"));
    }
    manager.set_interval(7.0);
    EXPECT_EQ(manager.snapshot().settings.interval_minutes, (IntervalMinutes{7, false}));
}

TEST_F(ManagerSettings, SetLocalModeKeepsTheFolderWhenGivenNone) {
    WallpaperManager manager;
    manager.set_local_mode(true, "/a");
    manager.set_local_mode(true);
    EXPECT_EQ(manager.snapshot().settings.local_folder, "/a");
    EXPECT_TRUE(manager.snapshot().settings.local_mode);
    // A folder that is given is stored even when local mode is being switched off.
    manager.set_local_mode(false, "/b");
    EXPECT_EQ(manager.snapshot().settings.local_folder, "/b");
    EXPECT_FALSE(manager.snapshot().settings.local_mode);
    EXPECT_THAT(settings_text(), HasSubstr("\"local_mode\": false,\n    \"local_folder\": \"/b\""));
}

TEST_F(ManagerSettings, AFailedSaveIsReportedAndKeepsTheFields) {
    WallpaperManager manager;
    // Without its directory the file cannot be written, which makes the next save fail.
    std::filesystem::remove_all(home.settings_file().parent_path());
    ConsoleCapture console;
    manager.set_search_tags({"x"});
    std::vector<std::string> lines = console.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], StartsWith("Failed to save settings: "));
    // Memory keeps the new value even though it never reached the disk.
    EXPECT_EQ(manager.snapshot().settings.search_tags, std::vector<std::string>{"x"});
}

TEST_F(ManagerSettings, SavesFromSeveralThreadsNeverInterleave) {
    WallpaperManager manager;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // Which thread sets the tags last is open, so the check below relies just on there
                // being two of them.
                manager.set_search_tags({"t" + std::to_string(t), std::to_string(i)});
                manager.add_source("http://s" + std::to_string(t) + "-" + std::to_string(i) + "/");
            }
        });
    }
    for (auto& thread : threads) thread.join();
    WallpaperManager reloaded;
    ConsoleCapture console;
    ASSERT_TRUE(reloaded.load_settings());
    // Four threads add 25 different addresses each, and with the default source that makes 101. A
    // lost update or an older state written last would leave fewer.
    EXPECT_EQ(reloaded.snapshot().settings.sources.size(), 101u);
    EXPECT_EQ(reloaded.snapshot().settings.search_tags.size(), 2u);
}

// A kill at any moment of a save leaves the previous file or the new one, never a torn one.
TEST_F(ManagerSettings, AKillDuringASaveNeverLeavesATornFile) {
    // A fixed seed gives the same series of delays on each run, though where in a save the kill
    // lands still varies.
    std::mt19937 random(12345);
    for (int round = 0; round < 30; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(STDOUT_FILENO);  // console lines of the child are not part of the test
            WallpaperManager manager;
            // Ten long history entries, loaded from a file: every save below is a large one.
            EngineSettings large;
            // Ten entries of 2000 characters come to some 20 kB a save, which gives a kill more
            // time to land inside a write.
            large.history.assign(10, std::string(2000, 'h'));
            (void)replace_file_atomically(home.settings_file().string(),
                                          encode_settings(large, "\n"));
            // Brings the long history into memory; without it the setters below would save small
            // files.
            manager.load_settings();
            // The loop has no end, so the child never gets back into the test framework or to the
            // clean-up of the shared home; the kill ends it.
            for (int i = 0;; ++i) {
                manager.set_search_tags({std::to_string(i)});
                manager.set_interval(static_cast<double>(i));
            }
        }
        // Waits from 0 to 19999 microseconds, so that kills fall at different points of the
        // child's start and saves.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);

        if (!std::filesystem::exists(home.settings_file()))
            continue;  // killed before the first save
        std::string text = settings_text();
        DecodedSettings decoded = decode_settings(text, {});
        ASSERT_TRUE(decoded.settings) << "round " << round << ": " << decoded.error;
        // The default file has no history and the large one has ten entries; any other count would
        // mean a mixture.
        EXPECT_EQ(decoded.settings->history.size() % 10, 0u);
    }
}

// A save writes outside the engine lock: a slow disk never holds up whoever needs the lock (the
// window reading its lists, a change cycle), and the file still ends with the latest state.
TEST_F(ManagerSettings, ASlowSaveLeavesTheEngineLockFreeAndTheLatestStateWins) {
    WallpaperManager manager;
    Gate disk;
    std::atomic<int> writes{0};
    WallpaperManager::Config config = manager.config();
    config.settings_writer = [&](const std::string& path, const std::string& text) {
        // The counter gives 0 to the first write alone, so later writes go straight to the disk.
        if (writes++ == 0) disk.pass();  // the first write hangs on the disk
        return replace_file_atomically(path, text);
    };
    // Installed after construction, so the default file is already written and the first write
    // counted is the one from set_interval below.
    manager.configure(config);
    ConsoleCapture console;
    std::thread first([&] { manager.set_interval(3.0); });
    // Goes on only once the write is known to be hanging; otherwise the reader could get through
    // before it began.
    ASSERT_TRUE(disk.wait_for_arrivals(1));
    // The engine lock is free while the write hangs: a reader of the fields gets through.
    std::atomic<bool> read{false};
    // Reading on a thread of its own turns a blocked snapshot() into a failed wait instead of a
    // test that hangs here.
    std::thread reader([&] {
        manager.snapshot();
        read = true;
    });
    EXPECT_TRUE(wait_until([&] { return read.load(); }));
    std::thread second([&] { manager.set_search_tags({"sea"}); });
    // The new tag shows in memory while the first write still hangs, so changing a field does not
    // wait for the disk either.
    EXPECT_TRUE(wait_until([&] { return manager.snapshot().settings.search_tags.size() == 1; }));
    disk.open();
    // The writer refers to the gate and the counter on this stack, so the saving threads must end
    // before these go.
    first.join();
    reader.join();
    second.join();
    DecodedSettings saved = decode_settings(settings_text(), {});
    ASSERT_TRUE(saved.settings);
    // Both changes must be in the file: had the delayed first write landed last with its older
    // text, the tag would be missing.
    EXPECT_EQ(saved.settings->interval_minutes.value, 3.0);
    EXPECT_EQ(saved.settings->search_tags, std::vector<std::string>{"sea"});
}

}  // namespace
