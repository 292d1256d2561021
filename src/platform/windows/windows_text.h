#pragma once

#include <string>
#include <string_view>

// UTF-8 <-> UTF-16 for Win32 calls, and readable texts for Win32 error codes and HRESULTs.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);
std::string describe_win32_error(unsigned long code);
