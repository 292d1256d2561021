/*
 * Checks the folder lookups, path joining, line ending and text conversions used on Windows. The
 * folder tests change this process's own environment variables, walking one table that pairs each
 * variable with the function that reads it. The fixture saves the values before a test and
 * restores them afterwards, matching them to the table by position.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/windows/windows_text.h"

namespace {

struct FolderVariable {
    const wchar_t* name;
    const char* utf8_name;
    std::string (*read)();
};

const FolderVariable folder_variables[] = {
    {L"TEMP", "TEMP", temp_folder},
    {L"LOCALAPPDATA", "LOCALAPPDATA", settings_root},
    {L"USERPROFILE", "USERPROFILE", home_folder},
};

// Tells an unset variable (nullopt) from an empty one. The first call returns the size with the
// terminator, the second the length without it: for "C:\T" 5 and then 4, for an empty value 1 and
// then 0. The resize drops the terminator.
std::optional<std::wstring> get_variable(const wchar_t* name) {
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

// Puts the three variables back as they were, whatever a test did to them.
class EnvironmentTest : public testing::Test {
protected:
    void SetUp() override {
        for (const auto& variable : folder_variables) saved_.push_back(get_variable(variable.name));
    }
    void TearDown() override {
        // A null value deletes the variable, which restores one that was unset before the test.
        for (size_t i = 0; i < saved_.size(); ++i)
            SetEnvironmentVariableW(folder_variables[i].name,
                                    saved_[i] ? saved_[i]->c_str() : nullptr);
    }

private:
    std::vector<std::optional<std::wstring>> saved_;
};

TEST_F(EnvironmentTest, FoldersComeFromTheirVariablesAsUtf8) {
    for (const auto& variable : folder_variables) {
        SCOPED_TRACE(variable.utf8_name);
        // Each value ends in its variable's own name, so a function that reads the wrong variable
        // is caught.
        std::wstring value = std::wstring(L"C:\\Users\\J\u00f6rg\\") + variable.name;
        ASSERT_TRUE(SetEnvironmentVariableW(variable.name, value.c_str()));
        EXPECT_EQ(variable.read(), "C:\\Users\\J\xc3\xb6rg\\" + std::string(variable.utf8_name));
    }
}

TEST_F(EnvironmentTest, LongValuesAreReadWhole) {
    // 5003 UTF-16 units, far beyond MAX_PATH, which become 10003 bytes in UTF-8 because each é
    // takes two.
    std::wstring value = L"C:\\" + std::wstring(5000, L'\u00e9');
    ASSERT_TRUE(SetEnvironmentVariableW(L"TEMP", value.c_str()));
    EXPECT_EQ(temp_folder(), to_utf8(value));
}

TEST_F(EnvironmentTest, UnsetOrEmptyVariableThrowsNamingIt) {
    for (const auto& variable : folder_variables) {
        // Null removes the variable and L"" sets it to nothing. The cast gives both list elements
        // the same type, which the loop needs.
        for (const wchar_t* value : {static_cast<const wchar_t*>(nullptr), L""}) {
            SCOPED_TRACE(std::string(variable.utf8_name) + (value ? " empty" : " unset"));
            SetEnvironmentVariableW(variable.name, value);
            try {
                variable.read();
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& error) {
                EXPECT_NE(std::string(error.what()).find(variable.utf8_name), std::string::npos)
                    << error.what();
            }
        }
    }
}

TEST(JoinPath, UsesBackslashUnlessBaseEndsInASeparator) {
    struct Case {
        const char* base;
        const char* name;
        const char* joined;
    };
    // An empty base gives the bare name, since a separator in front would make it a path from the
    // root of the drive.
    const Case cases[] = {
        {"C:\\Users\\J\xc3\xb6rg", "settings.txt", "C:\\Users\\J\xc3\xb6rg\\settings.txt"},
        {"C:\\Temp\\", "a.jpg", "C:\\Temp\\a.jpg"},
        {"C:/Temp/", "a.jpg", "C:/Temp/a.jpg"},
        {"", "a.jpg", "a.jpg"},
    };
    for (const auto& c : cases) EXPECT_EQ(join_path(c.base, c.name), c.joined) << c.base;
}

TEST(TextLineEnd, IsCrLf) {
    EXPECT_EQ(text_line_end(), "\r\n");
}

TEST(WindowsText, Utf8RoundTripsThroughUtf16) {
    std::string text =
        "J\xc3\xb6rg \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x96\xbc";  // with a surrogate pair
    // The text is 17 bytes in UTF-8 and 10 units in UTF-16, the last character taking four bytes
    // and two units.
    std::wstring wide = to_wide(text);
    EXPECT_EQ(wide, L"J\u00f6rg \u65e5\u672c \U0001F5BC");
    EXPECT_EQ(to_utf8(wide), text);
}

TEST(WindowsText, ErrorTextsEndInTheirCode) {
    std::string file_not_found = describe_win32_error(ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(file_not_found.ends_with(" (0x00000002)")) << file_not_found;
    // System messages usually end in a full stop and a line break, which must be gone before the
    // code is appended.
    EXPECT_EQ(file_not_found.find(".\r\n"), std::string::npos) << file_not_found;
    EXPECT_GT(file_not_found.size(), std::string(" (0x00000002)").size());

    EXPECT_EQ(describe_hresult(REGDB_E_CLASSNOTREG), "Class not registered (0x80040154)");
    // A code without a system message still yields a text, made from the number alone.
    EXPECT_EQ(describe_win32_error(0x2000FFFFul), "error 0x2000FFFF");
}

}  // namespace
