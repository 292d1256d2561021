/*
 * Exercises the steps of an uninstall: ending other instances, deleting registry entries and the
 * desktop shortcut, and removing folder trees. For the process test this executable starts copies
 * of itself, and an environment variable makes each copy sleep during static initialization
 * instead of running tests. Process objects end whatever they hold when they leave scope,
 * including processes that end_other_instances must spare. Registry tests run on RegistrySandbox
 * and tree tests in a temporary folder, while the shortcut test works in the desktop folder that
 * the shell reports.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h, which they build on.
#include <knownfolders.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/files.h"
#include "platform/startup_entry.h"
#include "platform/uninstall_steps.h"
#include "platform/windows/windows_text.h"
#include "registry_sandbox.h"

namespace fs = std::filesystem;

namespace {

// A constant-initialized pointer, so it is already set when the dynamic initializer of
// sleeping_instance reads it.
const wchar_t* const sleeping_variable = L"ZORV_SLEEPING_INSTANCE";

std::wstring beside_this_program(const wchar_t* name) {
    wchar_t path[MAX_PATH] = {};
    std::wstring own(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
    // Keeps the separator: in C:\t\a.exe the last one is at index 4, so the first 5 characters,
    // C:\t\, go before the name.
    return own.substr(0, own.find_last_of(L"\\/") + 1) + name;
}

std::wstring own_path() {
    wchar_t path[MAX_PATH] = {};
    return std::wstring(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
}

// Another running instance for EndOtherInstances: this test program started with the variable
// set stops here, before any test runs, and sleeps until it is ended; with "with-child" it first
// starts a program of another name, as the real program may have started a helper.
const bool sleeping_instance = [] {
    wchar_t mode[32] = {};
    DWORD length = GetEnvironmentVariableW(sleeping_variable, mode, 32);
    // The length is 0 when the variable is unset, as in a normal test run, and at least 32 when
    // the value does not fit the buffer.
    if (length == 0 || length >= 32) return false;
    if (std::wstring(mode) == L"with-child") {
        std::wstring command = L"\"" + beside_this_program(L"zorv_window_child.exe") + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &process)) {
            // Closing the handles does not end the helper; it runs on, and its recorded parent id
            // is how wait_for_child_of finds it.
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
    Sleep(INFINITE);
    return true;
}();

// A process started by the test, ended when the object goes.
class Process {
public:
    // The child receives a copy of this process's environment, so the variable is set just around
    // CreateProcessW and deleted at once; otherwise children started later would sleep too. A null
    // mode deletes it beforehand, and the child then starts normally.
    Process(const std::wstring& program, const wchar_t* sleeping_mode) {
        std::wstring command = L"\"" + program + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        SetEnvironmentVariableW(sleeping_variable, sleeping_mode);
        BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &process);
        // Read before the next SetEnvironmentVariableW, which could replace the error code.
        DWORD error = GetLastError();
        SetEnvironmentVariableW(sleeping_variable, nullptr);
        if (!started)
            throw std::runtime_error("cannot start " + to_utf8(command) + ": " +
                                     describe_win32_error(error));
        CloseHandle(process.hThread);
        handle_ = process.hProcess;
        id_ = process.dwProcessId;
    }
    // One this test did not start itself.
    explicit Process(DWORD id)
        : handle_(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id)), id_(id) {
        // The destructor needs the right to terminate, and the waits need SYNCHRONIZE. Throwing
        // here means the destructor does not run, so it never sees a null handle.
        if (!handle_)
            throw std::runtime_error("cannot open process " + std::to_string(id) + ": " +
                                     describe_win32_error(GetLastError()));
    }
    // Termination is asynchronous, hence the wait of up to ten seconds before the handle is
    // closed. For a process that has already ended, the terminate call fails harmlessly and the
    // wait returns at once.
    ~Process() {
        TerminateProcess(handle_, 0);
        WaitForSingleObject(handle_, 10'000);
        CloseHandle(handle_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    DWORD id() const { return id_; }
    // A timeout of zero makes this a poll: a process handle becomes signaled when its process
    // ends, and until then the wait times out.
    bool running() const { return WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT; }

private:
    HANDLE handle_ = nullptr;
    DWORD id_ = 0;
};

// The first process whose parent is `parent`, waiting a few seconds for it to be started.
DWORD wait_for_child_of(const Process& parent) {
    // 200 rounds of 50 ms make about ten seconds; the loop stops early when the parent has ended.
    // Either way the result is then 0, which the caller must check before opening the id.
    for (int attempt = 0; attempt < 200 && parent.running(); ++attempt) {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32W entry{};
        // Process32FirstW fails unless the structure's size is filled in.
        entry.dwSize = sizeof entry;
        DWORD found = 0;
        for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
             more = Process32NextW(snapshot, &entry))
            if (entry.th32ParentProcessID == parent.id()) found = entry.th32ProcessID;
        CloseHandle(snapshot);
        if (found) return found;
        Sleep(50);
    }
    return 0;
}

// What an instance started (a browser from the update notice, an Explorer window on the
// favorites folder) belongs to the user and outlives the instance.
TEST(EndOtherInstances, EndsTheOtherInstancesOnlyNotWhatTheyStarted) {
    Process instance(own_path(), L"with-child");
    Process plain_instance(own_path(), L"plain");
    // The helper must be running before the instances are ended, or its survival would not be
    // tested.
    DWORD helper_id = wait_for_child_of(instance);
    ASSERT_NE(helper_id, 0u) << "the instance started nothing";
    // Opened while the helper is known to the test, so running() asks about this very process even
    // if its id is used again later.
    Process helper(helper_id);
    // Started by this process, the uninstalling one: not a child of another instance.
    Process own_child(beside_this_program(L"zorv_window_child.exe"), nullptr);

    Status status = end_other_instances();
    ASSERT_TRUE(status.ok()) << status.error;
    // Asked straight after the call without polling, so end_other_instances must not return before
    // the instances are gone.
    EXPECT_FALSE(instance.running());
    EXPECT_FALSE(plain_instance.running());
    EXPECT_TRUE(helper.running()) << "a process started by an instance was ended";
    EXPECT_TRUE(own_child.running());
}

const std::wstring uninstall_key =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zorv_Wallpaper_Changer";

TEST_F(RegistrySandbox, TheUninstallKeyGoesUnlessItHasSubkeys) {
    const std::wstring other = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other";
    create_key(uninstall_key);
    create_key(other);
    remove_uninstall_entry();
    EXPECT_FALSE(key_exists(uninstall_key));
    EXPECT_TRUE(key_exists(other));
    remove_uninstall_entry();  // nothing left to delete

    // The key itself was deleted above, so both levels have to be created here.
    create_key(uninstall_key + L"\\Subkey");
    remove_uninstall_entry();
    EXPECT_TRUE(key_exists(uninstall_key + L"\\Subkey"));
}

TEST_F(RegistrySandbox, TheRunValueGoesThroughTheStartupEntry) {
    const std::wstring run = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    create_key(run);
    const wchar_t command[] = L"\"C:\\Zorv\\Zorv_Wallpaper_Changer.exe\" --startup";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, run.c_str(), L"Zorv_Wallpaper_Changer", REG_SZ,
                              command, sizeof command),
              ERROR_SUCCESS);
    const wchar_t other[] = L"C:\\Other\\other.exe";
    ASSERT_EQ(
        RegSetKeyValueW(HKEY_CURRENT_USER, run.c_str(), L"Other", REG_SZ, other, sizeof other),
        ERROR_SUCCESS);
    EXPECT_TRUE(set_startup_entry(false).ok());
    EXPECT_FALSE(startup_entry_exists());
    // With no buffers given, the call only tells whether the value is there; its survival shows
    // that one value was deleted and not the whole key.
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, run.c_str(), L"Other", RRF_RT_ANY, nullptr, nullptr,
                           nullptr),
              ERROR_SUCCESS)
        << "another value of the Run key";
}

TEST(RemoveDesktopShortcut, DeletesTheShortcutAndNothingElse) {
    PWSTR desktop_text = nullptr;
    HRESULT result = SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &desktop_text);
    ASSERT_TRUE(SUCCEEDED(result)) << describe_hresult(result);
    const fs::path desktop = desktop_text;
    // The path object has its own copy of the text by now, so the shell's buffer can be freed.
    CoTaskMemFree(desktop_text);
    fs::create_directories(desktop);
    const fs::path shortcut = desktop / L"Zorv Wallpaper Changer.lnk";
    // Begins with the same words as the shortcut, so a deletion by name prefix would be caught.
    const fs::path other = desktop / L"Zorv Wallpaper Changer (notes).txt";
    // Each temporary stream closes at the end of its statement, so no open handle stands in the
    // way of the deletion.
    std::ofstream(shortcut, std::ios::binary) << "L";
    std::ofstream(other, std::ios::binary) << "notes";

    remove_desktop_shortcut();
    EXPECT_FALSE(fs::exists(shortcut));
    EXPECT_TRUE(fs::exists(other));
    remove_desktop_shortcut();  // nothing left to delete
    fs::remove(other);
}

// A fresh folder under %TEMP% with a non-ASCII name, removed afterwards.
class RemoveTreeBestEffort : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time in separate folders;
        // remove_all below clears what an earlier run with the same id may have left.
        root_ = fs::temp_directory_path() /
                (L"zorv tree \u00e9 " + std::to_wstring(GetCurrentProcessId()));
        tree_ = root_ / L"Zorv Wallpaper Changer";
        outside_ = root_ / L"outside";
        fs::remove_all(root_);
        fs::create_directories(tree_ / L"sub" / L"deeper");
        fs::create_directories(outside_);
        std::ofstream(outside_ / L"keep.txt") << "keep";
    }
    void TearDown() override {
        // With an error code the call does not throw, so a failed clean-up does not fail the test.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Holds the two siblings below: tree_ is what gets removed, while outside_ must keep its file
    // and is the target of the links.
    fs::path root_;
    fs::path tree_;
    fs::path outside_;
};

TEST_F(RemoveTreeBestEffort, RemovesFilesFoldersAndReadOnlyFiles) {
    std::ofstream(tree_ / L"settings.json") << "{}";
    std::ofstream(tree_ / L"sub" / L"deeper" / L"file \u00fc.txt") << "x";
    std::ofstream(tree_ / L"read only.txt") << "x";
    // DeleteFileW refuses a file with this attribute, so the removal has to deal with it for the
    // tree to go.
    SetFileAttributesW((tree_ / L"read only.txt").c_str(), FILE_ATTRIBUTE_READONLY);

    // The trailing backslash is deliberate input: the path must work with it here and without it
    // below.
    remove_tree_best_effort(from_fs_path(tree_) + "\\");
    EXPECT_FALSE(fs::exists(tree_));
    EXPECT_TRUE(fs::exists(outside_ / L"keep.txt"));
    remove_tree_best_effort(from_fs_path(tree_));  // nothing left to remove
}

TEST_F(RemoveTreeBestEffort, ALinkGoesAsALink) {
    // Two cases: this link is met while walking the tree, and the outer one is itself the path
    // handed to the removal. Following either would delete keep.txt.
    const fs::path inner_link = tree_ / L"sub" / L"link";
    const fs::path outer_link = root_ / L"linked settings";
    for (const fs::path& link : {inner_link, outer_link}) {
        // Wine reports success without making the link; only a link that is there counts.
        CreateSymbolicLinkW(link.c_str(), outside_.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
        // Reports the attributes of the link itself, not of its target, so the reparse flag tells
        // a real link from a plain folder.
        DWORD attributes = GetFileAttributesW(link.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            GTEST_SKIP() << "this system makes no symbolic links for this user";
    }

    remove_tree_best_effort(from_fs_path(tree_));
    EXPECT_FALSE(fs::exists(tree_));
    EXPECT_TRUE(fs::exists(outside_ / L"keep.txt"));
    remove_tree_best_effort(from_fs_path(outer_link));
    // symlink_status does not follow the link, so even one with a missing target would count as
    // still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(outer_link)));
    EXPECT_TRUE(fs::exists(outside_ / L"keep.txt"));
}

}  // namespace
