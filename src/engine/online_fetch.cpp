/*
 * Has a separate worker program do the network work of finding, downloading and reading pages, and
 * checks what it answers. Each public function builds a JSON request, runs the worker through one
 * shared helper, and turns the outcome into a result or a message for the user. A picture travels
 * not in the answer but through a file that this process opens first and whose handle the worker
 * gets. The answer is believed only where its fields have the expected types and agree with that
 * file.
 */
#include "engine/online_fetch.h"

#include <algorithm>
#include <functional>

#include "platform/console.h"
#include "platform/os_handle.h"
#include "sources/proxy_choice.h"
#include "sources/web_request.h"

namespace {

constexpr const char* IMAGE_USER_AGENT = "Mozilla/5.0";

// What became of a worker that gave no answer, said for a status line: "the downloader crashed
// on https://... (it was ended by signal 11 (SIGSEGV))".
std::string describe_end(const WorkerOutcome& outcome, std::string_view worker,
                         std::string_view subject) {
    using End = WorkerOutcome::End;
    // An empty subject drops the "on ..." part, for callers that have no single address to name.
    std::string on = subject.empty() ? std::string() : " on " + std::string(subject);
    switch (outcome.end) {
        case End::crashed:
            return std::string(worker) + " crashed" + on + " (" + outcome.error + ")";
        case End::out_of_time:
            return std::string(worker) + " was ended" + on + ": " + outcome.error;
        case End::nonsense:
            return std::string(worker) + " answered nonsense" + on;
        case End::not_started:
            return std::string(worker) + " could not be started: " + outcome.error;
        case End::stopped:
            return "stopped";
        case End::failed:
        case End::answered:
            // These two have no wording of their own, so the outcome's own error text is returned
            // as it is.
            break;
    }
    return outcome.error;
}

// The handles are passed on without ownership: the caller must keep the files open until this
// returns.
WorkerOutcome run_fetch(const nlohmann::json& request, std::vector<OsHandle> handles,
                        WorkerLimits limits, const std::stop_token& stop,
                        const std::function<void(std::string_view)>& on_console = console_line) {
    WorkerTask task;
    task.program = find_worker_program("zorv-fetch");
    task.profile = WorkerProfile::fetch;
    // The replace handler puts a substitute character in place of invalid UTF-8; with the default
    // one, dump() would throw on a tag or an address holding such bytes.
    task.request = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    task.handles = std::move(handles);
    task.limits = limits;
    // Passed as a function, so that the proxy is looked up for the address in question and not
    // fixed once for the whole run.
    task.proxy_for = [](const std::string& url) { return desktop_proxy_for(url); };
    return run_worker(task, stop, on_console);
}

// Also the base of the combined request, which replaces "task" and adds "download" but otherwise
// searches by the same settings.
nlohmann::json search_request(const OnlineSources& online, const SourceChoice& choice) {
    return {{"task", "find"},
            {"sources", choice.sources},
            {"resolutions", choice.resolutions},
            {"categories", choice.categories},
            {"search_tags", choice.search_tags},
            {"shape", choice.shape == Shape::portrait ? "portrait" : "landscape"},
            {"gallery_host", online.gallery_host},
            {"page_limits", limits_to_json(online.page_limits)},
            {"peers", peer_rule_to_json(false, online.addresses_deemed_public)}};
}

// The choice in a worker's result: {"url": text or null, "found_on_public_page": bool}.
std::optional<FoundOnline> read_choice(const nlohmann::json& result, bool& valid) {
    // A null url is a valid answer meaning that nothing was found. `valid` tells it apart from a
    // malformed answer, since both return nullopt.
    auto url = result.find("url");
    auto from_public = result.find("found_on_public_page");
    // The comparisons with end() come first, because the iterators may be dereferenced only after
    // them.
    valid = url != result.end() && from_public != result.end() && from_public->is_boolean() &&
            (url->is_null() || url->is_string());
    if (!valid || url->is_null()) return std::nullopt;
    return FoundOnline{url->get<std::string>(), from_public->get<bool>()};
}

// What a download's result says about the file `output` the worker wrote: nothing when it holds
// the picture, whole.
std::optional<DownloadFailure> read_download(const nlohmann::json& result,
                                             const OwnedHandle& output, const HttpLimits& limits,
                                             const std::string& url) {
    // A reported failure settles the matter before the file is looked at, but it counts only
    // together with a boolean "refused".
    if (auto failure = result.find("failure"); failure != result.end()) {
        auto refused = result.find("refused");
        if (!failure->is_string() || refused == result.end() || !refused->is_boolean())
            return DownloadFailure{"the downloader answered nonsense on " + url};
        return DownloadFailure{failure->get<std::string>(), refused->get<bool>()};
    }
    // The file holds what the worker says it wrote, no more and no less.
    auto bytes = result.find("bytes");
    // Measured through this process's own handle, so the worker's count is compared with the real
    // file: 5000 reported for a file of 4096 bytes is rejected.
    std::optional<std::uint64_t> size = handle_size(output.get());
    if (bytes == result.end() || !bytes->is_number_unsigned() || !size ||
        bytes->get<std::uint64_t>() != *size || *size > limits.max_body_bytes)
        return DownloadFailure{"the downloader answered nonsense on " + url};
    return std::nullopt;
}

// The 0 is the position of the output in the handle list, so callers must pass this file's handle
// first to run_fetch.
nlohmann::json download_request(const HttpLimits& limits, const OwnedHandle& output) {
    return {{"limits", limits_to_json(limits)},
            {"user_agent", IMAGE_USER_AGENT},
            {"output", worker_handle_name(0, output.get())}};
}

}  // namespace

// Runs a search alone. `failure` is written only when the worker gave no usable answer; when
// nothing was found it keeps its old value, so the caller should pass it in empty to tell the two
// cases apart.
std::optional<FoundOnline> find_online_picture(const OnlineSources& online,
                                               const SourceChoice& choice,
                                               const std::stop_token& stop, std::string& failure) {
    WorkerOutcome outcome =
        run_fetch(search_request(online, choice), {}, online.worker_limits, stop);
    if (outcome.end != WorkerOutcome::End::answered) {
        failure = describe_end(outcome, "the page reader", "");
        return std::nullopt;
    }
    bool valid = false;
    std::optional<FoundOnline> found = read_choice(outcome.result, valid);
    if (!valid) failure = "the page reader answered nonsense";
    return found;
}

// Downloads a picture already found into `target`; nullopt means success. The file is created
// before the worker starts, so a target that cannot be opened is reported without running one.
std::optional<DownloadFailure> download_online_picture(const OnlineSources& online,
                                                       const FoundOnline& picture,
                                                       const HttpLimits& limits,
                                                       const std::string& target,
                                                       const std::stop_token& stop) {
    Status opened;
    std::optional<OwnedHandle> output = create_file_for_worker(target, opened);
    if (!output) return DownloadFailure{opened.error};
    nlohmann::json request = download_request(limits, *output);
    request["task"] = "download";
    request["url"] = picture.url;
    // Here the peer rule takes the picture's own flag, where a search passes false: what applies
    // depends on how the address was found.
    request["peers"] =
        peer_rule_to_json(picture.found_on_public_page, online.addresses_deemed_public);
    WorkerLimits worker_limits = online.worker_limits;
    // The extra 15 seconds let the worker report its own timeout before it is ended. A total
    // timeout of 60 seconds gives 75, unless the general worker deadline is shorter.
    worker_limits.deadline = std::min<std::chrono::milliseconds>(
        worker_limits.deadline, limits.total_timeout + std::chrono::seconds(15));
    WorkerOutcome outcome = run_fetch(request, {output->get()}, worker_limits, stop);
    if (outcome.end != WorkerOutcome::End::answered)
        return DownloadFailure{describe_end(outcome, "the downloader", picture.url)};
    return read_download(outcome.result, *output, limits, picture.url);
}

// Does the search and the download in one worker run. The result has four shapes: `failure` alone
// when the search or the opening of the file failed, `found` with `failed_download` when the
// download did, `found` alone on success, and nothing set when no picture was found.
FetchedOnline find_and_download_online_picture(const OnlineSources& online,
                                               const SourceChoice& choice, const HttpLimits& limits,
                                               const std::string& target,
                                               const std::stop_token& stop) {
    FetchedOnline fetched;
    Status opened;
    std::optional<OwnedHandle> output = create_file_for_worker(target, opened);
    if (!output) {
        fetched.failure = opened.error;
        return fetched;
    }
    nlohmann::json request = search_request(online, choice);
    request["task"] = "find_and_download";
    request["download"] = download_request(limits, *output);
    // The worker says which picture it downloads, with the line this engine says before a
    // download of its own; from then on a failure is the download's.
    std::string downloading;
    auto on_console = [&downloading](std::string_view line) {
        if (downloading.empty() && line.starts_with("Downloading ") && line.ends_with("...") &&
            line.size() > 15)
            downloading = line.substr(12, line.size() - 15);
        console_line(line);
    };
    WorkerOutcome outcome =
        run_fetch(request, {output->get()}, online.worker_limits, stop, on_console);
    if (outcome.end != WorkerOutcome::End::answered) {
        // With no answer to go by, the console line decides the blame: before it the search
        // failed, after it the download of the named picture.
        if (downloading.empty()) {
            fetched.failure = describe_end(outcome, "the page reader", "");
        } else {
            fetched.found = FoundOnline{downloading};
            fetched.failed_download =
                DownloadFailure{describe_end(outcome, "the downloader", downloading)};
        }
        return fetched;
    }
    bool valid = false;
    fetched.found = read_choice(outcome.result, valid);
    auto download = outcome.result.find("download");
    // A picture found must come with a download object and be the very one announced on the
    // console; otherwise the answer contradicts itself. When nothing was found, the download is
    // not looked at.
    if (!valid || (fetched.found && (download == outcome.result.end() || !download->is_object() ||
                                     downloading != fetched.found->url))) {
        // Cleared so that a picture from a rejected answer does not stand beside the failure text.
        fetched.found.reset();
        fetched.failure = "the page reader answered nonsense";
        return fetched;
    }
    if (fetched.found)
        fetched.failed_download = read_download(*download, *output, limits, fetched.found->url);
    return fetched;
}

// Returns the error text, or nullopt on success. With `file`, the worker reads the page from that
// handle and `page` serves as the base address; without it, `page` itself is fetched. `left_off`
// is written only on success.
std::optional<std::string> list_page_links(const std::string& page, const OwnedHandle* file,
                                           std::uint64_t& left_off) {
    nlohmann::json request = {{"task", "links"}};
    std::vector<OsHandle> handles;
    if (file) {
        request["input"] = worker_handle_name(0, file->get());
        request["base"] = page;
        handles.push_back(file->get());
    } else {
        request["url"] = page;
    }
    // Default limits apply, and the empty stop token means that the run cannot be stopped from
    // here.
    WorkerOutcome outcome = run_fetch(request, handles, OnlineSources{}.worker_limits, {});
    if (outcome.end != WorkerOutcome::End::answered)
        return "Cannot read " + page + ": " + describe_end(outcome, "the page reader", "");
    auto failure = outcome.result.find("failure");
    if (failure != outcome.result.end())
        return failure->is_string() ? failure->get<std::string>()
                                    : "Cannot read " + page + ": the page reader answered nonsense";
    auto more = outcome.result.find("left_off");
    // A missing or non-numeric count is taken as 0 and does not fail the call.
    left_off =
        more != outcome.result.end() && more->is_number_unsigned() ? more->get<std::uint64_t>() : 0;
    return std::nullopt;
}

// Fetches a text over the worker. Whatever goes wrong gives nullopt without a reason, while the
// HTTP status is handed back unjudged for the caller to check.
std::optional<TextAnswer> fetch_text(const std::string& url, const HttpLimits& limits,
                                     const WorkerLimits& worker_limits) {
    nlohmann::json request = {{"task", "get"}, {"url", url}, {"limits", limits_to_json(limits)}};
    WorkerLimits bounded = worker_limits;
    // Replaces the deadline passed in, even a shorter one; the other worker limits stay. A total
    // timeout of 30 seconds gives 40.
    bounded.deadline = limits.total_timeout + std::chrono::seconds(10);
    WorkerOutcome outcome = run_fetch(request, {}, bounded, {});
    if (outcome.end != WorkerOutcome::End::answered) return std::nullopt;
    auto status = outcome.result.find("status");
    auto body = outcome.result.find("body");
    // The size bound was sent with the request and is checked again here, so that a longer body is
    // dropped whatever the worker did.
    if (status == outcome.result.end() || body == outcome.result.end() ||
        !status->is_number_integer() || !body->is_string() ||
        body->get_ref<const std::string&>().size() > limits.max_body_bytes)
        return std::nullopt;
    return TextAnswer{status->get<long>(), body->get<std::string>()};
}
