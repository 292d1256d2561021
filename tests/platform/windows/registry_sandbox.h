#pragma once

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

// Points HKEY_CURRENT_USER of this process at a fresh key of its own for one test, so that the
// tests never touch the user's real keys and values.
class RegistrySandbox : public testing::Test {
protected:
    void SetUp() override {
        name_ = L"Software\\ZorvTests\\sandbox-" + std::to_wstring(GetCurrentProcessId());
        RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &sandbox_, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, sandbox_), ERROR_SUCCESS);
        overridden_ = true;
        // What the code under test writes to HKEY_CURRENT_USER lands in the sandbox.
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Probe", nullptr, REG_SZ, L"", sizeof L""),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegGetValueW(sandbox_, L"Probe", nullptr, RRF_RT_ANY, nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        if (overridden_) RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        if (sandbox_) RegCloseKey(sandbox_);
        RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
    }

    // Creates the key `name` under HKEY_CURRENT_USER (with its parents), as every Windows has it.
    static void create_key(const std::wstring& name) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static bool key_exists(const std::wstring& name) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }

private:
    std::wstring name_;
    HKEY sandbox_ = nullptr;
    bool overridden_ = false;
};
