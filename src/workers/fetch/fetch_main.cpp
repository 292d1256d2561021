// zorv-fetch: reads web pages and downloads pictures for the program, confined to the network
// (see platform/worker_confinement.h). The program starts one for each task.

#include <exception>
#include <new>

#include "sources/http_client.h"
#include "sources/proxy_choice.h"
#include "workers/fetch/fetch_tasks.h"
#include "workers/worker_io.h"

namespace {

// The desktop's proxy settings are the program's to read; the worker asks it for each address.
std::optional<std::string> proxy_from_program(const std::string& url) {
    std::optional<std::string> proxy = ask_program_for_proxy(url);
    if (!proxy || proxy->empty()) return std::nullopt;
    return proxy;
}

}  // namespace

int main(int argc, char** argv) {
    // libcurl and TLS are set up before the confinement, which they need no file for later.
    http_global_init();
    std::optional<WorkerStart> start = start_worker(argc, argv, WorkerProfile::fetch);
    if (!start) return 1;
    take_desktop_proxy_from(proxy_from_program);
    try {
        const nlohmann::json& request = start->request;
        const std::string task = request.at("task").get<std::string>();
        if (task == "find")
            answer(find_task(request));
        else if (task == "download")
            answer(download_task(request));
        else if (task == "find_and_download")
            answer(find_and_download_task(request));
        else if (task == "links")
            answer(links_task(request));
        else if (task == "get")
            answer(get_task(request));
        else
            fail("unknown task \"" + task + "\"");
    } catch (const std::bad_alloc&) {
        fail("out of memory");
        return 1;
    } catch (const std::exception& error) {
        fail(std::string("malformed request: ") + error.what());
        return 1;
    }
    return 0;
}
