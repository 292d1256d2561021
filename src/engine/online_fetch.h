#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/os_handle.h"
#include "platform/worker_process.h"
#include "sources/gallery_config.h"
#include "sources/http_client.h"
#include "sources/shape.h"

// The engine's side of zorv-fetch: the online sources' choice of a picture and its download,
// in short-lived workers, so that no byte from the web enters this process. The worker's
// console lines ("Error scraping ...", "Skipped ...") are passed on as they come.

// How the online sources are read.
struct OnlineSources {
    std::string gallery_host = GALLERY_HOST;
    HttpLimits page_limits;
    // Loopback addresses that count as public servers: tests stand in for public sites with
    // them. The program sets none.
    std::vector<std::string> addresses_deemed_public;
    // The bounds of one worker run: a search, or a search with its download, ends by this
    // deadline, a download alone by the earlier of it and the download's own time limit with a
    // margin.
    WorkerLimits worker_limits{std::uint64_t{1024} * 1024 * 1024, std::chrono::seconds(120),
                               std::chrono::minutes(5)};
};

// What the sources' filters are.
struct SourceChoice {
    std::vector<std::string> sources, resolutions, categories, search_tags;
    Shape shape = Shape::landscape;
};

struct FoundOnline {
    std::string url;
    // The page that linked it came from a public server (see PeerRule).
    bool found_on_public_page = false;
};

// The sources' choice; nullopt when none offered a picture, or with `failure` set when the
// worker did not answer (what became of it, for a status line).
std::optional<FoundOnline> find_online_picture(const OnlineSources& online,
                                               const SourceChoice& choice,
                                               const std::stop_token& stop, std::string& failure);

struct DownloadFailure {
    std::string text;
    // The rule of peers refused a hop ("it leads into the local network (10.0.0.5)").
    bool refused = false;
};

// Downloads `picture` into the file `target` (created or emptied), whole or failed: on failure
// `target` is to be thrown away. Only a picture (by its signature) is written.
std::optional<DownloadFailure> download_online_picture(const OnlineSources& online,
                                                       const FoundOnline& picture,
                                                       const HttpLimits& limits,
                                                       const std::string& target,
                                                       const std::stop_token& stop);

// What a change cycle asks of the online sources: their choice, downloaded into the file
// `target` (created or emptied) in the same worker run. `failure`: the worker gave no answer
// before the download started, said for a status line; otherwise `found` is the choice, or
// nullopt when none was offered, and `failed_download` what became of its download, if it
// failed. On any failure `target` is to be thrown away.
struct FetchedOnline {
    std::optional<FoundOnline> found;
    std::optional<DownloadFailure> failed_download;
    std::string failure;
};
FetchedOnline find_and_download_online_picture(const OnlineSources& online,
                                               const SourceChoice& choice, const HttpLimits& limits,
                                               const std::string& target,
                                               const std::stop_token& stop);

// The links of the page at `page` (a web address), or of the page file opened as `file` whose
// address is `page`, said on the console as JSON lines {"href", "url", "text"}: the developers'
// --links. Nothing, or why the page could not be read; `left_off`: the links beyond what one
// worker run may say.
std::optional<std::string> list_page_links(const std::string& page, const OwnedHandle* file,
                                           std::uint64_t& left_off);

// One GET of a small text file (at most `limits.max_body_bytes`): its status and body, or
// nullopt when there is no answer.
struct TextAnswer {
    long status = 0;
    std::string body;
};
std::optional<TextAnswer> fetch_text(const std::string& url, const HttpLimits& limits,
                                     const WorkerLimits& worker_limits = {});
