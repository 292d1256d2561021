// A stand-in for zorv-fetch that fails on request, for the tests of what the program does when
// its worker fails.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// A folder of workers whose zorv-fetch does what the file "mode" beside it says, at the search or
// at the download (a change's search and download are one run: the search is then the real
// worker's, and the stand-in says the download begins before it fails); the real worker,
// started in its place, does the rest (each run hands it the request in a file of its own: runs
// overlap, an update check with a change). The pid of each run goes into "pids".
class StandInFetch {
public:
    explicit StandInFetch(const std::filesystem::path& folder) : folder_(folder) {
        std::filesystem::create_directories(folder_);
        const std::filesystem::path script = folder_ / "zorv-fetch";
        std::ofstream(script)
            << "#!/bin/sh\n"
            << "here=$(dirname \"$0\")\n"
            << "echo $$ >>\"$here/pids\"\n"
            << "read -r request\n"
            << "read -r task how <\"$here/mode\"\n"
            << "printf '%s\\n' \"$request\" >\"$here/request.$$\"\n"
            << "url=\n"
            << "case \"$task:$request\" in\n"
            // The search fails at its start, alone or with its download.
            << "  find:*'\"task\":\"find'*) ;;\n"
            << "  download:*'\"task\":\"download\"'*) ;;\n"
            // The search is the real one; the download that follows it fails.
            << "  download:*'\"task\":\"find_and_download\"'*)\n"
            << "    sed 's/\"task\":\"find_and_download\"/\"task\":\"find\"/' "
               "\"$here/request.$$\" >\"$here/find.$$\"\n"
            // Its parent is this shell now, which it checks.
            << "    \"" << real_worker() << "\" $(printf '%s\\n' \"$@\" |"
            << " sed \"s/^--parent=.*/--parent=$$/\") <\"$here/find.$$\" >\"$here/found.$$\"\n"
            << "    url=$(sed -n 's/^{\"result\":.*\"url\":\"\\([^\"]*\\)\".*/\\1/p' "
               "\"$here/found.$$\")\n"
            << "    printf '{\"console\":\"Downloading %s...\"}\\n' \"$url\" ;;\n"
            << "  *) exec \"" << real_worker() << "\" \"$@\" <\"$here/request.$$\" ;;\n"
            << "esac\n"
            << "case $how in\n"
            << "  crash) kill -SEGV $$ ;;\n"
            << "  hang) exec sleep 600 ;;\n"
            << "  flood) exec yes '{\"console\":\"again\"}' ;;\n"
            << "  wrong_size) size='{\"bytes\":12345,\"format\":\"JPEG\"}'\n"
            << "    if [ -n \"$url\" ]; then\n"
            << "      printf '{\"result\":{\"url\":\"%s\",\"found_on_public_page\":false,"
               "\"download\":%s}}\\n' \"$url\" \"$size\"\n"
            << "    else printf '{\"result\":%s}\\n' \"$size\"; fi ;;\n"
            << "esac\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        // The other workers are the real ones.
        std::filesystem::create_symlink(std::string(ZORV_WORKER_BUILD_DIR) + "/zorv-decode",
                                        folder_ / "zorv-decode");
        if (const char* previous = std::getenv("ZORV_WORKER_DIR")) previous_ = previous;
        ::setenv("ZORV_WORKER_DIR", folder_.c_str(), 1);
    }
    ~StandInFetch() { ::setenv("ZORV_WORKER_DIR", previous_.c_str(), 1); }

    // `task`: "find" or "download"; `how`: crash, hang, flood or wrong_size.
    void misbehave(const std::string& task, const std::string& how) {
        std::ofstream(folder_ / "mode") << task << ' ' << how;
    }
    // Every run of it has ended (a zombie that nobody reaps yet counts as ended).
    bool all_gone() const {
        for (pid_t pid : pids()) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string field, comm;
            char state = 0;
            if (stat >> field >> comm >> state && state != 'Z') return false;
        }
        return true;
    }
    std::vector<pid_t> pids() const {
        std::vector<pid_t> all;
        std::ifstream file(folder_ / "pids");
        for (pid_t pid; file >> pid;) all.push_back(pid);
        return all;
    }

private:
    static std::string real_worker() { return std::string(ZORV_WORKER_BUILD_DIR) + "/zorv-fetch"; }

    std::filesystem::path folder_;
    std::string previous_;
};
