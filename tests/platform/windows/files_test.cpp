/*
 * Exercises atomic replacing and copying on real files in a temporary folder. Besides the Status,
 * the tests compare the target's bytes and list the folder, where a temporary file left behind
 * would show up as an extra name. To reach the retries, two tests hold the target open through a
 * handle that blocks renaming over it, one throughout and one only briefly.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/windows/windows_text.h"

namespace fs = std::filesystem;
using testing::HasSubstr;

namespace {

// A fresh folder under %TEMP% with a non-ASCII name, removed afterwards.
class ReplaceFileTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's folders.
        folder_ = fs::temp_directory_path() /
                  (L"zorv files J\u00f6rg " + std::to_wstring(GetCurrentProcessId()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        target_ = folder_ / L"settings \u00e9.txt";
    }
    void TearDown() override {
        // With an error code the removal does not throw, so a file still in use cannot turn the
        // clean-up into a failure.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    std::string target_utf8() const { return from_fs_path(target_); }

    void write(const std::string& bytes) const {
        // The stream is a temporary, closed at the end of the statement, so the bytes are in the
        // file before the caller goes on. Binary mode keeps line ends unchanged.
        std::ofstream(target_, std::ios::binary) << bytes;
    }
    // A missing file also reads as an empty string, so a check for empty content needs the folder
    // listing beside it.
    std::string read() const {
        std::ifstream in(target_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::vector<std::wstring> folder_names() const {
        std::vector<std::wstring> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.push_back(entry.path().filename().wstring());
        return names;
    }

    // Opens the target the way a scanner that forbids deletion would.
    HANDLE hold_target() const {
        // Without FILE_SHARE_DELETE, renaming over the target is refused until the caller closes
        // the handle, while read() still works.
        return CreateFileW(target_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    fs::path folder_;
    fs::path target_;
};

TEST_F(ReplaceFileTest, WritesNewOrReplacesOldLeavingNoTemporaryFile) {
    // The length is given because the text contains a NUL: 7 bytes up to the line end, 4 for
    // "line", 1 for the NUL and 10 after it make 22. Without it the string would stop after 11.
    std::string bytes("first\r\nline\0with a NUL", 22);
    ASSERT_TRUE(replace_file_atomically(target_utf8(), bytes).ok());
    EXPECT_EQ(read(), bytes);

    ASSERT_TRUE(replace_file_atomically(target_utf8(), "second").ok());
    EXPECT_EQ(read(), "second");

    ASSERT_TRUE(replace_file_atomically(target_utf8(), "").ok());
    EXPECT_EQ(read(), "");
    EXPECT_THAT(folder_names(), testing::ElementsAre(target_.filename().wstring()));
}

TEST_F(ReplaceFileTest, MissingFolderFailsNamingThePath) {
    fs::path inside_missing = folder_ / L"missing" / L"settings.txt";
    Status status = replace_file_atomically(from_fs_path(inside_missing), "bytes");
    ASSERT_FALSE(status.ok());
    EXPECT_THAT(status.error, HasSubstr("cannot create"));
    EXPECT_THAT(status.error, HasSubstr(from_fs_path(folder_ / L"missing")));
    // The missing folder must not be created on the way.
    EXPECT_TRUE(folder_names().empty());
}

TEST_F(ReplaceFileTest, TargetHeldOpenThroughoutFailsAfterRetryingAndKeepsOldContent) {
    write("old");
    HANDLE holder = hold_target();
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);

    auto start = std::chrono::steady_clock::now();
    Status status = replace_file_atomically(target_utf8(), "new");
    auto waited = std::chrono::steady_clock::now() - start;
    // Closed before the first ASSERT, which would leave the test with the handle open and the
    // folder impossible to remove.
    CloseHandle(holder);

    ASSERT_FALSE(status.ok());
    EXPECT_THAT(status.error, HasSubstr("cannot rename over " + target_utf8() + ": "));
    EXPECT_THAT(status.error, HasSubstr("(0x00000005)"));  // access denied, after the retries
    // A lower bound on the time shows that the call kept trying and did not give up at the first
    // refusal.
    EXPECT_GE(waited, std::chrono::milliseconds(400));
    EXPECT_EQ(read(), "old");
    EXPECT_THAT(folder_names(), testing::ElementsAre(target_.filename().wstring()));
}

TEST_F(ReplaceFileTest, TargetHeldBrieflySucceedsThroughTheRetries) {
    write("old");
    HANDLE holder = hold_target();
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    std::thread releaser([holder] {
        // The 100 ms lie well within the 400 ms that the test above requires the retries to last.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        CloseHandle(holder);
    });

    Status status = replace_file_atomically(target_utf8(), "new");
    releaser.join();

    EXPECT_TRUE(status.ok()) << status.error;
    EXPECT_EQ(read(), "new");
    EXPECT_THAT(folder_names(), testing::ElementsAre(target_.filename().wstring()));
}

}  // namespace

namespace {

TEST_F(ReplaceFileTest, CopyKeepsContentAndTimesAndLeavesNoTemporaryFile) {
    fs::path source = folder_ / L"bild \u00fc.png";
    std::ofstream(source, std::ios::binary) << "picture bytes";
    // A time far in the past, so that a target stamped with the moment of copying would differ
    // from the source.
    auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(100);
    fs::last_write_time(source, old_time);
    write("previous");

    Status copied = copy_file_atomically(from_fs_path(source), target_utf8());
    ASSERT_TRUE(copied.ok()) << copied.error;
    EXPECT_EQ(read(), "picture bytes");
    EXPECT_EQ(fs::last_write_time(target_), fs::last_write_time(source));
    // The source and the target; a third name would be a temporary file.
    EXPECT_EQ(folder_names().size(), 2u);

    // One source does not exist and the other is a folder. Both must fail and leave the earlier
    // copy untouched.
    for (fs::path bad : {folder_ / L"missing.jpg", folder_}) {
        Status failed = copy_file_atomically(from_fs_path(bad), target_utf8());
        EXPECT_FALSE(failed.ok());
        EXPECT_EQ(read(), "picture bytes");
    }
    EXPECT_EQ(folder_names().size(), 2u);
}

}  // namespace
