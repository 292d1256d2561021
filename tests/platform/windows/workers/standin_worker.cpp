// A stand-in worker for the tests of run_worker on Windows: a real worker (it starts as every
// worker does, confine_worker included) that does what its request's "act" says, after saying
// its process id as a console line ("pid N"):
//   "answer"     answers {"echo": request}
//   "facts"      answers what it runs in: {"container", "integrity", "in_job", "handles": [BOOL
//                for each of the request's "probe" handles: whether it has it]}
//   "crash"      writes through a null pointer
//   "hang"       waits forever (the deadline ends it)
//   "flood"      writes console lines without end
//   "allocate"   commits memory in 16 MiB steps up to 2 GiB, touching it, then answers; a step
//                the system refuses ends it at once
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <string>

#include "workers/worker_io.h"

namespace {

nlohmann::json facts(const nlohmann::json& request) {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD container = 0, size = 0;
    GetTokenInformation(token, TokenIsAppContainer, &container, sizeof container, &size);
    alignas(TOKEN_MANDATORY_LABEL) unsigned char label[sizeof(TOKEN_MANDATORY_LABEL) + 68];
    DWORD integrity = 0;
    if (GetTokenInformation(token, TokenIntegrityLevel, label, sizeof label, &size)) {
        PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(label)->Label.Sid;
        integrity = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1);
    }
    CloseHandle(token);
    BOOL in_job = FALSE;
    IsProcessInJob(GetCurrentProcess(), nullptr, &in_job);
    nlohmann::json handles = nlohmann::json::array();
    if (auto probe = request.find("probe"); probe != request.end() && probe->is_array())
        for (const nlohmann::json& value : *probe) {
            DWORD flags = 0;
            handles.push_back(GetHandleInformation(
                                  reinterpret_cast<HANDLE>(value.get<std::intptr_t>()), &flags) !=
                              0);
        }
    return {{"container", container != 0},
            {"integrity", integrity},
            {"in_job", in_job != 0},
            {"handles", handles}};
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<WorkerStart> start = start_worker(argc, argv, WorkerProfile::decode);
    if (!start) return 1;
    say_console("pid " + std::to_string(GetCurrentProcessId()));
    const std::string act = start->request.value("act", "");
    if (act == "answer") {
        answer({{"echo", start->request}});
    } else if (act == "facts") {
        answer(facts(start->request));
    } else if (act == "crash") {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    } else if (act == "hang") {
        Sleep(INFINITE);
    } else if (act == "flood") {
        for (;;) say_console("more");
    } else if (act == "allocate") {
        constexpr SIZE_T step = SIZE_T{16} << 20;
        for (int i = 0; i < 128; ++i) {
            auto* block = static_cast<char*>(
                VirtualAlloc(nullptr, step, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
            if (!block) std::abort();
            for (SIZE_T at = 0; at < step; at += 4096) block[at] = 1;
        }
        answer({{"allocated", true}});
    } else {
        fail("unknown act");
        return 1;
    }
    return 0;
}
