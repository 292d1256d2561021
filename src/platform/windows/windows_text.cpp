/*
 * Converts text between UTF-8 and UTF-16 and turns Win32 and COM error codes into readable
 * messages. Both describe functions fetch the system's text for a code, trim it and put the code
 * in hex behind it; the HRESULT one tries two more sources before it settles for the bare number.
 * No state is kept between calls.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>

#include "platform/windows/windows_text.h"

namespace {

std::string system_message(unsigned long code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `buffer`, hence
    // the cast and the LocalFree. IGNORE_INSERTS leaves marks such as %1 as they are, since no
    // arguments are passed for them.
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length ? std::wstring(buffer, length) : std::wstring();
    if (buffer) LocalFree(buffer);
    // System messages end in a full stop and CR LF; the code follows them in brackets.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    return to_utf8(text);
}

std::string with_code(const std::string& text, unsigned long code) {
    // Ten characters and the terminator fit: code 5 becomes "0x00000005".
    char code_text[16];
    std::snprintf(code_text, sizeof code_text, "0x%08lX", code);
    return text.empty() ? std::string("error ") + code_text : text + " (" + code_text + ")";
}

// The COM failures an out-of-process call runs into, worded as Windows words them.
const char* known_com_error(HRESULT result) {
    switch (result) {
        case REGDB_E_CLASSNOTREG:
            return "Class not registered";
        case E_NOINTERFACE:
            return "No such interface supported";
        case CO_E_SERVER_EXEC_FAILURE:
            return "Server execution failed";
        case CO_E_NOTINITIALIZED:
            return "CoInitialize has not been called";
        case RPC_E_CHANGED_MODE:
            return "Cannot change thread mode after it is set";
        case RPC_E_DISCONNECTED:
            return "The object invoked has disconnected from its clients";
        case RPC_E_SERVER_DIED:
            return "The remote procedure call failed and did not execute";
        case RPC_E_SERVERCALL_RETRYLATER:
            return "The application is busy";
        // Empty rather than null, because describe_hresult assigns the result to a std::string.
        default:
            return "";
    }
}

}  // namespace

std::wstring to_wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    // The first call only measures and the second fills. The length passed excludes a terminator,
    // so none is counted: the two bytes C3 A9 give a length of 1.
    int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        length);
    return wide;
}

std::string to_utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                     nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length,
                        nullptr, nullptr);
    return utf8;
}

std::string describe_win32_error(unsigned long code) {
    return with_code(system_message(code), code);
}

std::string describe_hresult(long result) {
    auto code = static_cast<unsigned long>(result);
    std::string text = system_message(code);
    // Such an HRESULT wraps a Win32 code in its low 16 bits: 0x80070005 is looked up again as 5.
    // The brackets still show the whole HRESULT.
    if (text.empty() && HRESULT_FACILITY(result) == FACILITY_WIN32)
        text = system_message(HRESULT_CODE(result));
    if (text.empty()) text = known_com_error(result);
    return with_code(text, code);
}
