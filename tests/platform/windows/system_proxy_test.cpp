// The user's proxy settings as Internet Options keeps them (the binary DefaultConnectionSettings
// value), read through WinHTTP, and a loopback proxy that must see the request.
// First: it defines what windows.h is to leave out, before any other header includes it.
#include "registry_sandbox.h"

#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/system_proxy.h"
#include "sources/http_client.h"

namespace {

// A proxy on 127.0.0.1 for one request: it answers it itself and keeps its request line (the
// absolute form in which clients ask proxies).
class OneRequestProxy {
public:
    OneRequestProxy() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        listen(listener_, 1);
        thread_ = std::thread([this] { serve(); });
    }
    ~OneRequestProxy() {
        if (listener_ != INVALID_SOCKET) closesocket(listener_);  // ends a wait in accept()
        if (thread_.joinable()) thread_.join();
        WSACleanup();
    }
    OneRequestProxy(const OneRequestProxy&) = delete;
    OneRequestProxy& operator=(const OneRequestProxy&) = delete;

    int port() const { return port_; }
    // The request line of the one request, once it is answered; empty when none came.
    std::string request_line() {
        closesocket(listener_);
        listener_ = INVALID_SOCKET;
        if (thread_.joinable()) thread_.join();
        return request_line_;
    }

private:
    void serve() {
        SOCKET client = accept(listener_, nullptr, nullptr);
        if (client == INVALID_SOCKET) return;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            int got = recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.append(buffer, got);
        }
        request_line_ = request.substr(0, request.find("\r\n"));
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
            "Connection: close\r\n\r\nproxy";
        send(client, answer.data(), static_cast<int>(answer.size()), 0);
        shutdown(client, SD_SEND);
        closesocket(client);
    }

    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::thread thread_;
    std::string request_line_;
};

// What Internet Options writes: a header (version 0x46, a change counter, the flags), then the
// proxy list, the bypass list and the setup script's address, each as a length and its text.
constexpr DWORD direct_connection = 0x1;
constexpr DWORD fixed_proxy = 0x2;

class WindowsProxySettings : public RegistrySandbox {
protected:
    void SetUp() override {
        RegistrySandbox::SetUp();
        // A proxy named in the environment would win over the settings under test.
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"})
            _putenv_s(name, "");
    }

    void write_settings(DWORD flags, const std::string& proxies, const std::string& bypass) {
        std::vector<BYTE> blob;
        auto add_number = [&](DWORD number) {
            const BYTE* bytes = reinterpret_cast<const BYTE*>(&number);
            blob.insert(blob.end(), bytes, bytes + sizeof number);
        };
        auto add_text = [&](const std::string& text) {
            add_number(static_cast<DWORD>(text.size()));
            blob.insert(blob.end(), text.begin(), text.end());
        };
        add_number(0x46);
        add_number(++counter_);
        add_number(flags);
        add_text(proxies);
        add_text(bypass);
        add_text("");
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER,
                                  L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
                                  L"Settings\\Connections",
                                  L"DefaultConnectionSettings", REG_BINARY, blob.data(),
                                  static_cast<DWORD>(blob.size())),
                  ERROR_SUCCESS);
    }

private:
    DWORD counter_ = 0;
};

TEST_F(WindowsProxySettings, FixedProxyCarriesTheRequest) {
    OneRequestProxy proxy;
    const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
    write_settings(direct_connection | fixed_proxy,
                   "http=127.0.0.1:" + std::to_string(proxy.port()) + ";https=127.0.0.1:1",
                   "<local>;*.intranet.example");
    EXPECT_EQ(system_proxy_for("http://pictures.example/page"), address);
    EXPECT_EQ(system_proxy_for("https://pictures.example/page"), "http://127.0.0.1:1");
    EXPECT_EQ(system_proxy_for("http://wiki/page"), std::nullopt);
    EXPECT_EQ(system_proxy_for("http://pictures.intranet.example/"), std::nullopt);

    // Through the proxy, no name is looked up here: the request stays on this computer.
    HttpResult result = http_get("http://pictures.example/page", {}, HttpLimits{});
    ASSERT_TRUE(result.response) << result.error;
    EXPECT_EQ(result.response->body, "proxy");
    EXPECT_EQ(proxy.request_line(), "GET http://pictures.example/page HTTP/1.1");
}

TEST_F(WindowsProxySettings, DirectConnectionWithoutAProxy) {
    write_settings(direct_connection, "", "");
    EXPECT_EQ(system_proxy_for("http://pictures.example/page"), std::nullopt);
}

}  // namespace
