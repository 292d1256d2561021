/*
 * Checks the autostart switch against the registry itself: values are planted and read back with
 * direct registry calls, and what startup_entry_exists and set_startup_entry report is compared
 * with them. The fixture lets RegistrySandbox set up first and then adds the Run key, which the
 * tests rely on. One test deletes that key again to see the switch fail without recreating it.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/startup_entry.h"
#include "platform/windows/windows_text.h"
#include "registry_sandbox.h"

namespace {

const wchar_t* const run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const run_value = L"Zorv_Wallpaper_Changer";

// Each test in a registry of its own, with the Run key made as every Windows has it.
class StartupEntryTest : public RegistrySandbox {
protected:
    void SetUp() override {
        RegistrySandbox::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // key would be created even after a failed set-up.
        if (!HasFatalFailure()) create_key(run_key);
    }

    struct Value {
        DWORD type;
        std::wstring text;
    };
    static std::optional<Value> read_run_value() {
        wchar_t data[4096] = {};
        // Holds back one wchar_t, so 8190 of the 8192 zeroed bytes are offered and the text ends
        // in a null whatever is stored.
        DWORD size = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, run_key, run_value, RRF_RT_ANY | RRF_NOEXPAND, &type,
                         data, &size) != ERROR_SUCCESS)
            return std::nullopt;
        // Other types come back with empty text, since their bytes need not be a null-terminated
        // string.
        return Value{type, type == REG_SZ ? std::wstring(data) : std::wstring()};
    }
    static void write_run_value(DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, run_key, run_value, type, data, size),
                  ERROR_SUCCESS);
    }
};

std::wstring own_module_path() {
    wchar_t path[MAX_PATH] = {};
    return std::wstring(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
}

TEST_F(StartupEntryTest, TickWritesTheQuotedExecutableAndUntickDeletesIt) {
    EXPECT_FALSE(startup_entry_exists());
    EXPECT_EQ(running_executable_path(), to_utf8(own_module_path()));

    // An older entry (another install folder, say) is replaced.
    const wchar_t old_text[] = L"\"C:\\Old\\Zorv_Wallpaper_Changer.exe\" --startup";
    // sizeof counts the terminating null, which the size of a REG_SZ value must include.
    write_run_value(REG_SZ, old_text, sizeof old_text);
    // The second round writes over the entry made by the first, so switching on twice must give
    // the same value.
    for (int round = 0; round < 2; ++round) {
        Status status = set_startup_entry(true);
        ASSERT_TRUE(status.ok()) << status.error;
        std::optional<Value> value = read_run_value();
        ASSERT_TRUE(value);
        EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(to_utf8(value->text), to_utf8(L"\"" + own_module_path() + L"\" --startup"));
        EXPECT_TRUE(startup_entry_exists());
    }

    ASSERT_TRUE(set_startup_entry(false).ok());
    EXPECT_FALSE(read_run_value());
    EXPECT_FALSE(startup_entry_exists());
    EXPECT_TRUE(set_startup_entry(false).ok()) << "clearing a missing value";
}

TEST_F(StartupEntryTest, AValueOfAnyTypeCountsAsOn) {
    const DWORD number = 1;
    write_run_value(REG_DWORD, &number, sizeof number);
    EXPECT_TRUE(startup_entry_exists());
    ASSERT_TRUE(set_startup_entry(false).ok());
    EXPECT_FALSE(read_run_value());
}

TEST_F(StartupEntryTest, TheRunKeyIsOpenedNeverMade) {
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, run_key), ERROR_SUCCESS);
    // The system's own words, for the caller's "Startup Reg Error: ..." line.
    const std::string missing = describe_win32_error(ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(set_startup_entry(true).error, missing);
    EXPECT_EQ(set_startup_entry(false).error, missing);
    EXPECT_FALSE(startup_entry_exists());
    // Neither failed call may have created the key; run stays null unless the open succeeds after
    // all.
    HKEY run = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, run_key, 0, KEY_READ, &run), ERROR_FILE_NOT_FOUND);
    if (run) RegCloseKey(run);
}

}  // namespace
