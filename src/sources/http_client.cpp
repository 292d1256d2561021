#include "sources/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/host_addresses.h"
#include "sources/proxy_choice.h"
#include "sources/url.h"

namespace {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
    CURL* curl = nullptr;
    std::string body;
    std::size_t max_body_bytes = 0;
    bool too_large = false;
    std::stop_token stop;
    const PeerRule* peers = nullptr;
    // What sent the program to the next hop may send it into the local network: the caller for
    // the first hop, then the server of each hop for the redirect it answers with.
    bool sender_trusted = true;
    bool public_server = false;  // the server of the latest hop
    std::string url;             // the address asked for
    int hops = 0;                // hops allowed so far
    std::string refusal;         // why a hop was not sent
    bool proxied = false;        // a proxy may carry the hops (ours or the environment's)
    const HttpProgress* progress = nullptr;
};

// The host of the hop libcurl is about to send; empty when it cannot be read.
std::string hop_host(CURL* curl) {
    char* hop = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &hop) != CURLE_OK || !hop) return {};
    return url_host(hop);
}

// The address a hop is judged by. Direct, the one connected to. Through a proxy that is the
// proxy's, and the proxy resolves the host: the hop is judged by its host's addresses here
// instead (an internal one among them first; a literal is its own address). A name that does
// not resolve here is left to the proxy (judged public): the user's own network names resolve.
std::string judged_address(const Transfer& transfer, const std::string& connected) {
    if (!transfer.proxied) return connected;
    const std::string host = hop_host(transfer.curl);
    if (host.empty()) return connected;
    std::vector<std::string> addresses = host_addresses(host);
    if (addresses.empty()) return "";
    for (const std::string& address : addresses)
        if (leads_into_local_network(transfer.peers->scope_of(address))) return address;
    return addresses.front();
}

// libcurl's pre-request callback, called on every hop once connected (or a connection is
// reused), before anything is sent: `ip` is the address actually connected to.
int check_peer(void* context, char* ip, char*, int, int) {
    auto* transfer = static_cast<Transfer*>(context);
    const std::string address = judged_address(*transfer, ip ? ip : "");
    const bool is_public =
        address.empty() || !leads_into_local_network(transfer->peers->scope_of(address));
    if (!is_public && !transfer->sender_trusted) {
        char* hop = nullptr;
        curl_easy_getinfo(transfer->curl, CURLINFO_EFFECTIVE_URL, &hop);
        // libcurl may ask again for the same hop on a new connection, and writes the address
        // in its own normal form: a redirect is a later hop to another address.
        if (transfer->hops > 0 && hop && hop != transfer->url)
            transfer->refusal = std::string("it redirects to ") + hop +
                                ", which leads into the local network (" + address + ")";
        else
            transfer->refusal = "it leads into the local network (" + address + ")";
        return CURL_PREREQFUNC_ABORT;
    }
    transfer->sender_trusted = !is_public;
    transfer->public_server = is_public;
    ++transfer->hops;
    return CURL_PREREQFUNC_OK;
}

// libcurl's progress callback: passes on how far the body is when its size is known; a non-zero
// answer aborts the transfer.
int check_stop(void* context, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(context);
    if (transfer->progress && *transfer->progress && total > 0 && received >= 0)
        (*transfer->progress)(static_cast<std::uint64_t>(received),
                              static_cast<std::uint64_t>(total));
    return transfer->stop.stop_requested() ? 1 : 0;
}

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    std::size_t bytes = size * count;
    if (transfer->body.empty()) {
        // One allocation for what the server announces, within the limit; more still counts.
        curl_off_t announced = -1;
        if (curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
                CURLE_OK &&
            announced > 0)
            transfer->body.reserve(std::min<std::size_t>(static_cast<std::size_t>(announced),
                                                         transfer->max_body_bytes));
    }
    // Count what arrives rather than trusting Content-Length.
    if (transfer->body.size() + bytes > transfer->max_body_bytes) {
        transfer->too_large = true;
        return 0;  // makes libcurl fail the transfer with CURLE_WRITE_ERROR
    }
    transfer->body.append(data, bytes);
    return bytes;
}

std::string describe_size(std::size_t bytes) {
    constexpr std::size_t MIB = std::size_t{1024} * 1024;
    if (bytes % MIB == 0) return std::to_string(bytes / MIB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// curl_easy_perform, except that a stop request wakes the wait at once: on its own, libcurl
// looks at the progress callback only about once a second while a server is silent.
CURLcode perform(CURL* curl, const std::stop_token& stop) {
    std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), curl) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_OK;
    {
        std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
        for (int running = 1; running && !stop.stop_requested();) {
            CURLMcode step = curl_multi_perform(multi.get(), &running);
            if (step == CURLM_OK && running)
                step = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
            if (step != CURLM_OK) {
                result = CURLE_RECV_ERROR;
                break;
            }
        }
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
        if (message->msg == CURLMSG_DONE) result = message->data.result;
    curl_multi_remove_handle(multi.get(), curl);
    return result;
}

}  // namespace

void http_global_init() {
    static const bool initialised = [] {
        return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }();
    (void)initialised;
}

HttpResult http_get(const std::string& url, const HttpHeaders& headers, const HttpLimits& limits,
                    const std::stop_token& stop, const PeerRule& peers,
                    const HttpProgress& progress) {
    // libcurl would guess a scheme for "example.com/page"; an address must say what it is.
    if (!is_web_address(url))
        return {std::nullopt, "not an absolute http or https address: " + url};
    http_global_init();

    std::unique_ptr<CURL, CurlEasyDeleter> handle(curl_easy_init());
    if (!handle) return {std::nullopt, "cannot create an HTTP request"};
    CURL* curl = handle.get();

    std::unique_ptr<curl_slist, CurlListDeleter> header_list;
    for (const auto& [name, value] : headers) {
        std::string line = name;
        line += ": ";
        line += value;
        curl_slist* appended = curl_slist_append(header_list.get(), line.c_str());
        if (!appended) return {std::nullopt, "cannot build the request headers"};
        // The same list, one line longer: the holder takes the (possibly new) head.
        (void)header_list.release();
        header_list.reset(appended);
    }

    Transfer transfer;
    transfer.curl = curl;
    transfer.url = url;
    transfer.max_body_bytes = limits.max_body_bytes;
    transfer.stop = stop;
    transfer.peers = &peers;
    transfer.progress = &progress;
    transfer.sender_trusted = !peers.found_on_public_page;
    char error_buffer[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, limits.max_redirects);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // A revocation server that cannot be reached (many company networks) does not fail every
    // fetch, as in the browsers; a revoked certificate still does. Only Windows' TLS (Schannel)
    // checks revocation by itself; elsewhere the option does nothing.
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_OPTIONS,
                     static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    // The desktop's proxy settings; libcurl follows the proxy variables of the environment
    // itself, and those win.
    if (std::optional<std::string> proxy = desktop_proxy_for(url)) {
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy->c_str());
        transfer.proxied = true;
    } else {
        transfer.proxied = environment_names_a_proxy_server();
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(limits.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes_per_second);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(limits.low_speed_time.count()));
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(limits.max_body_bytes));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Larger reads than the 16 KB default: images are megabytes.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_stop);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, check_peer);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);

    CURLcode code = perform(curl, stop);
    if (stop.stop_requested()) return {std::nullopt, "stopped"};
    if (!transfer.refusal.empty()) return {std::nullopt, transfer.refusal, true};
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return {std::nullopt, "the response from " + url + " is larger than " +
                                  describe_size(limits.max_body_bytes)};
    if (code != CURLE_OK) {
        std::string error = curl_easy_strerror(code);
        if (error_buffer[0]) error += std::string(" (") + error_buffer + ")";
        return {std::nullopt, error};
    }

    HttpResponse response;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    char* content_type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
        response.content_type = content_type;
    char* effective_url = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective_url) == CURLE_OK &&
        effective_url)
        response.effective_url = effective_url;
    else
        response.effective_url = url;
    response.from_public_server = transfer.public_server;
    response.body = std::move(transfer.body);
    return {std::move(response), {}};
}
