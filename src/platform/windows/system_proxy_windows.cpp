#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <winhttp.h>

#include "base/ascii.h"
#include "platform/proxy_list.h"
#include "platform/system_proxy.h"
#include "platform/windows/windows_text.h"

namespace {

// A string that WinHTTP hands over, which the receiver frees with GlobalFree.
class GlobalText {
public:
    GlobalText() = default;
    ~GlobalText() {
        if (text_) GlobalFree(text_);
    }
    GlobalText(const GlobalText&) = delete;
    GlobalText& operator=(const GlobalText&) = delete;

    LPWSTR* receive() { return &text_; }
    bool empty() const { return !text_ || !*text_; }
    std::string utf8() const { return text_ ? to_utf8(text_) : std::string{}; }
    LPCWSTR get() const { return text_; }

private:
    LPWSTR text_ = nullptr;
};

// The user's settings in Internet Options, with the strings they own.
struct UserProxySettings {
    bool read = false;
    bool auto_detect = false;
    GlobalText script_address;  // the setup script (PAC)
    GlobalText proxies;
    GlobalText bypass;
};

void read_user_settings(UserProxySettings& settings) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    settings.read = WinHttpGetIEProxyConfigForCurrentUser(&config) != FALSE;
    // Owned from here on, whatever the answer.
    *settings.script_address.receive() = config.lpszAutoConfigUrl;
    *settings.proxies.receive() = config.lpszProxy;
    *settings.bypass.receive() = config.lpszProxyBypass;
    settings.auto_detect = settings.read && config.fAutoDetect;
}

// One session for the whole process: WinHTTP keeps what automatic detection found and the
// fetched setup script with it. Never closed: a fetch on a worker thread may still ask while
// the process exits.
HINTERNET automatic_configuration_session() {
    static const HINTERNET session =
        WinHttpOpen(L"Zorv Wallpaper Changer", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                    WINHTTP_NO_PROXY_BYPASS, 0);
    return session;
}

std::optional<std::string> named_proxy(const std::string& list, const std::string& bypass,
                                       const std::string& url) {
    if (bypasses_windows_proxy(bypass, host_of_address(url))) return std::nullopt;
    const std::string scheme = ascii_lower(url.substr(0, url.find(':')));
    return proxy_from_windows_list(list, scheme);
}

// What automatic detection and the setup script say for `url`; false when they give no answer
// (no script found, the script failed), and then the fixed settings apply, as in the browsers.
bool ask_automatic_configuration(const UserProxySettings& settings, const std::string& url,
                                 std::optional<std::string>& proxy) {
    HINTERNET session = automatic_configuration_session();
    if (!session) return false;
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (settings.auto_detect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!settings.script_address.empty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = settings.script_address.get();
    }
    std::wstring address = to_wide(url);
    WINHTTP_PROXY_INFO info{};
    BOOL answered = WinHttpGetProxyForUrl(session, address.c_str(), &options, &info);
    if (!answered && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
        // The script's server wants the user's sign-in: send it, as Microsoft advises, only
        // when asked.
        options.fAutoLogonIfChallenged = TRUE;
        answered = WinHttpGetProxyForUrl(session, address.c_str(), &options, &info);
    }
    if (!answered) return false;
    GlobalText list, bypass;
    *list.receive() = info.lpszProxy;
    *bypass.receive() = info.lpszProxyBypass;
    proxy = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !list.empty()
                ? named_proxy(list.utf8(), bypass.utf8(), url)
                : std::nullopt;
    return true;
}

}  // namespace

std::optional<std::string> system_proxy_for(const std::string& url) {
    UserProxySettings settings;
    read_user_settings(settings);
    if (!settings.read) return std::nullopt;
    if (settings.auto_detect || !settings.script_address.empty()) {
        std::optional<std::string> proxy;
        if (ask_automatic_configuration(settings, url, proxy)) return proxy;
    }
    if (settings.proxies.empty()) return std::nullopt;
    return named_proxy(settings.proxies.utf8(), settings.bypass.utf8(), url);
}
