#include "engine/online_fetch.h"

#include <algorithm>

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
            break;
    }
    return outcome.error;
}

WorkerOutcome run_fetch(const nlohmann::json& request, std::vector<OsHandle> handles,
                        WorkerLimits limits, const std::stop_token& stop,
                        const std::function<void(double)>& progress = {}) {
    WorkerTask task;
    task.program = find_worker_program("zorv-fetch");
    task.profile = WorkerProfile::fetch;
    task.request = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    task.handles = std::move(handles);
    task.limits = limits;
    task.proxy_for = [](const std::string& url) { return desktop_proxy_for(url); };
    task.progress = progress;
    return run_worker(task, stop, console_line);
}

}  // namespace

std::optional<FoundOnline> find_online_picture(const OnlineSources& online,
                                               const SourceChoice& choice,
                                               const std::stop_token& stop, std::string& failure,
                                               std::size_t* passed_over_count) {
    nlohmann::json request = {{"task", "find"},
                              {"sources", choice.sources},
                              {"resolutions", choice.resolutions},
                              {"categories", choice.categories},
                              {"search_tags", choice.search_tags},
                              {"shape", choice.shape == Shape::portrait ? "portrait" : "landscape"},
                              {"gallery_host", online.gallery_host},
                              {"page_limits", limits_to_json(online.page_limits)},
                              {"peers", peer_rule_to_json(false, online.addresses_deemed_public)}};
    if (!choice.passed_over.empty()) request["passed_over"] = choice.passed_over;
    WorkerOutcome outcome = run_fetch(request, {}, online.worker_limits, stop);
    if (outcome.end != WorkerOutcome::End::answered) {
        failure = describe_end(outcome, "the page reader", "");
        return std::nullopt;
    }
    const nlohmann::json& result = outcome.result;
    auto url = result.find("url");
    auto from_public = result.find("found_on_public_page");
    if (url == result.end() || from_public == result.end() || !from_public->is_boolean() ||
        !(url->is_null() || url->is_string())) {
        failure = "the page reader answered nonsense";
        return std::nullopt;
    }
    if (passed_over_count) {
        auto passed = result.find("passed_over");
        *passed_over_count =
            passed != result.end() && passed->is_number_unsigned() ? passed->get<std::size_t>() : 0;
    }
    if (url->is_null()) return std::nullopt;
    return FoundOnline{url->get<std::string>(), from_public->get<bool>()};
}

std::optional<DownloadFailure> download_online_picture(
    const OnlineSources& online, const FoundOnline& picture, const HttpLimits& limits,
    const std::string& target, const std::stop_token& stop,
    const std::function<void(double fraction)>& progress) {
    Status opened;
    std::optional<OwnedHandle> output = create_file_for_worker(target, opened);
    if (!output) return DownloadFailure{opened.error};
    nlohmann::json request = {
        {"task", "download"},
        {"url", picture.url},
        {"limits", limits_to_json(limits)},
        {"peers", peer_rule_to_json(picture.found_on_public_page, online.addresses_deemed_public)},
        {"user_agent", IMAGE_USER_AGENT},
        {"output", worker_handle_name(0, output->get())}};
    WorkerLimits worker_limits = online.worker_limits;
    worker_limits.deadline = std::min<std::chrono::milliseconds>(
        worker_limits.deadline, limits.total_timeout + std::chrono::seconds(15));
    WorkerOutcome outcome = run_fetch(request, {output->get()}, worker_limits, stop, progress);
    if (outcome.end != WorkerOutcome::End::answered)
        return DownloadFailure{describe_end(outcome, "the downloader", picture.url)};
    const nlohmann::json& result = outcome.result;
    if (auto failure = result.find("failure"); failure != result.end()) {
        auto refused = result.find("refused");
        if (!failure->is_string() || refused == result.end() || !refused->is_boolean())
            return DownloadFailure{"the downloader answered nonsense on " + picture.url};
        return DownloadFailure{failure->get<std::string>(), refused->get<bool>()};
    }
    // The file holds what the worker says it wrote, no more and no less.
    auto bytes = result.find("bytes");
    std::optional<std::uint64_t> size = handle_size(output->get());
    if (bytes == result.end() || !bytes->is_number_unsigned() || !size ||
        bytes->get<std::uint64_t>() != *size || *size > limits.max_body_bytes)
        return DownloadFailure{"the downloader answered nonsense on " + picture.url};
    return std::nullopt;
}

std::optional<TextAnswer> fetch_text(const std::string& url, const HttpLimits& limits,
                                     const WorkerLimits& worker_limits) {
    nlohmann::json request = {{"task", "get"}, {"url", url}, {"limits", limits_to_json(limits)}};
    WorkerLimits bounded = worker_limits;
    bounded.deadline = limits.total_timeout + std::chrono::seconds(10);
    WorkerOutcome outcome = run_fetch(request, {}, bounded, {});
    if (outcome.end != WorkerOutcome::End::answered) return std::nullopt;
    auto status = outcome.result.find("status");
    auto body = outcome.result.find("body");
    if (status == outcome.result.end() || body == outcome.result.end() ||
        !status->is_number_integer() || !body->is_string() ||
        body->get_ref<const std::string&>().size() > limits.max_body_bytes)
        return std::nullopt;
    return TextAnswer{status->get<long>(), body->get<std::string>()};
}
