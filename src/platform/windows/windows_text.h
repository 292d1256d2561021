#pragma once

#include <string>
#include <string_view>

// UTF-8 <-> UTF-16 for Win32 calls. Invalid input becomes U+FFFD, never an error.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// "Access is denied (0x00000005)": the system's text for a Win32 error code, without its full
// stop, then the code; "error 0x...." when the system has no text for it.
std::string describe_win32_error(unsigned long code);

// The same for an HRESULT ("Class not registered (0x80040154)"), with the texts of the COM
// errors that systems without COM's message table (Wine) leave blank.
std::string describe_hresult(long result);
