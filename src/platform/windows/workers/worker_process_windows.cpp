#include "platform/windows/scoped_handle.h"
// After windows.h, which they build on.
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/windows/windows_text.h"
#include "platform/windows/workers/worker_container.h"
#include "platform/worker_answer_reader.h"
#include "platform/worker_answers.h"
#include "platform/worker_confinement.h"
#include "platform/worker_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using End = WorkerOutcome::End;

// How often a running worker's memory is looked at (see over_memory), and how long the rest of
// its output is waited for once it has ended.
constexpr std::chrono::milliseconds memory_look_interval{100};
constexpr std::chrono::milliseconds output_after_end{500};
// The exit code the job's end gives a worker that the program ended.
constexpr UINT ended_by_program = 0xE0000001;

std::string system_error(const std::string& what, DWORD code) {
    return what + ": " + describe_win32_error(code);
}

// "0xC0000005 (an access violation)": the exception codes a crashing program ends with.
std::string exception_text(DWORD code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    const char* name = nullptr;
    switch (code) {
        case 0xC0000005:
            name = "an access violation";
            break;
        case 0xC00000FD:
            name = "a stack overflow";
            break;
        case 0xC0000409:
            name = "a failed security check";
            break;
        case 0xC000001D:
            name = "an illegal instruction";
            break;
        case 0xC0000094:
            name = "an integer division by zero";
            break;
        case 0xC0000017:
            name = "no memory left";
            break;
        case 0xC0000135:
            name = "a DLL it needs is missing";
            break;
        case 0xC0000142:
            name = "a DLL failed to start";
            break;
        case 0xC0000022:
            name = "access denied";
            break;
        default:
            break;
    }
    return std::string(hex) + (name ? std::string(" (") + name + ")" : std::string());
}

// One end of a pipe whose reads or writes run overlapped; a pending one is cancelled and
// waited for before its buffer goes.
class OverlappedEnd {
public:
    OverlappedEnd() { overlapped_.hEvent = event_.get(); }
    ~OverlappedEnd() { cancel(); }
    OverlappedEnd(const OverlappedEnd&) = delete;
    OverlappedEnd& operator=(const OverlappedEnd&) = delete;

    ScopedHandle pipe;
    bool pending = false;

    HANDLE event() const { return event_.get(); }
    OVERLAPPED* overlapped() { return &overlapped_; }
    void cancel() {
        if (!pending) return;
        CancelIoEx(pipe.get(), &overlapped_);
        DWORD ignored = 0;
        GetOverlappedResult(pipe.get(), &overlapped_, &ignored, TRUE);
        pending = false;
    }
    void close() {
        cancel();
        pipe.reset();
    }

private:
    ScopedHandle event_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED overlapped_{};
};

// A pipe whose end in the worker is an ordinary (synchronous) file handle for its C runtime,
// and whose end here runs overlapped, so that one thread waits for the worker, its output,
// the request's room, the deadline and a stop at once. A named pipe of a name nobody can guess
// first, one instance, local clients only.
bool make_pipe(bool worker_writes, OverlappedEnd& ours, ScopedHandle& theirs, std::string& error) {
    static std::atomic<unsigned> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\zorv-worker-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++counter) + L"-" + std::to_wstring(GetTickCount64());
    ours.pipe.reset(CreateNamedPipeW(
        name.c_str(),
        (worker_writes ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) | FILE_FLAG_OVERLAPPED |
            FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536,
        65536, 0, nullptr));
    if (!ours.pipe.valid() || !ours.event()) {
        error = system_error("cannot make a pipe", GetLastError());
        return false;
    }
    theirs.reset(CreateFileW(name.c_str(), worker_writes ? GENERIC_WRITE : GENERIC_READ, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr));
    if (!theirs.valid()) {
        error = system_error("cannot open a pipe", GetLastError());
        return false;
    }
    return true;
}

// The worker's standard error: ours when we have one (a console, a log the tests read), else
// the null device.
ScopedHandle worker_error_output() {
    HANDLE ours = GetStdHandle(STD_ERROR_HANDLE);
    HANDLE copy = nullptr;
    if (ours && ours != INVALID_HANDLE_VALUE && GetFileType(ours) != FILE_TYPE_UNKNOWN &&
        DuplicateHandle(GetCurrentProcess(), ours, GetCurrentProcess(), &copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS))
        return ScopedHandle(copy);
    return ScopedHandle(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
}

// The job a worker runs in: it dies when the program lets go of the job (which the program's
// own end does), it may start no process, its memory and CPU time are capped, an unhandled
// exception ends it without a dialog, and it may not touch the desktop's settings, the
// clipboard, other programs' windows or global atoms (no wallpaper of its own making).
struct WorkerJob {
    ScopedHandle job;
    ScopedHandle port;  // the job's messages: which limit ended a process
};

std::optional<WorkerJob> make_job(const WorkerLimits& limits, std::string& error) {
    WorkerJob made;
    made.job.reset(CreateJobObjectW(nullptr, nullptr));
    if (!made.job.valid()) {
        error = system_error("cannot make a job object", GetLastError());
        return std::nullopt;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION extended{};
    JOBOBJECT_BASIC_LIMIT_INFORMATION& basic = extended.BasicLimitInformation;
    basic.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_ACTIVE_PROCESS |
                       JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION |
                       JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_JOB_MEMORY |
                       JOB_OBJECT_LIMIT_PROCESS_TIME;
    basic.ActiveProcessLimit = 1;
    // In units of 100 ns.
    basic.PerProcessUserTimeLimit.QuadPart =
        static_cast<LONGLONG>(limits.cpu_time.count()) * 10'000'000;
    extended.ProcessMemoryLimit = static_cast<SIZE_T>(limits.memory_bytes);
    extended.JobMemoryLimit = static_cast<SIZE_T>(limits.memory_bytes);
    if (!SetInformationJobObject(made.job.get(), JobObjectExtendedLimitInformation, &extended,
                                 sizeof extended)) {
        error = system_error("cannot limit the worker's job", GetLastError());
        return std::nullopt;
    }
    JOBOBJECT_BASIC_UI_RESTRICTIONS ui{};
    ui.UIRestrictionsClass = JOB_OBJECT_UILIMIT_DESKTOP | JOB_OBJECT_UILIMIT_DISPLAYSETTINGS |
                             JOB_OBJECT_UILIMIT_EXITWINDOWS | JOB_OBJECT_UILIMIT_GLOBALATOMS |
                             JOB_OBJECT_UILIMIT_HANDLES | JOB_OBJECT_UILIMIT_READCLIPBOARD |
                             JOB_OBJECT_UILIMIT_WRITECLIPBOARD |
                             JOB_OBJECT_UILIMIT_SYSTEMPARAMETERS;
    if (!SetInformationJobObject(made.job.get(), JobObjectBasicUIRestrictions, &ui, sizeof ui)) {
        error = system_error("cannot keep the worker's job from the desktop", GetLastError());
        return std::nullopt;
    }
    made.port.reset(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{};
    association.CompletionKey = made.job.get();
    association.CompletionPort = made.port.get();
    // Without the messages a limit's end reads as a plain crash; the limits hold all the same.
    if (made.port.valid() &&
        !SetInformationJobObject(made.job.get(), JobObjectAssociateCompletionPortInformation,
                                 &association, sizeof association))
        made.port.reset();
    return made;
}

// Which limit of the job ended its process, from the job's messages.
enum class LimitHit { none, memory, cpu_time };
LimitHit limit_hit(const WorkerJob& job) {
    LimitHit hit = LimitHit::none;
    if (!job.port.valid()) return hit;
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED detail = nullptr;
    while (GetQueuedCompletionStatus(job.port.get(), &message, &key, &detail, 0)) {
        if (message == JOB_OBJECT_MSG_PROCESS_MEMORY_LIMIT ||
            message == JOB_OBJECT_MSG_JOB_MEMORY_LIMIT)
            hit = LimitHit::memory;
        else if (message == JOB_OBJECT_MSG_END_OF_PROCESS_TIME && hit == LimitHit::none)
            hit = LimitHit::cpu_time;
    }
    return hit;
}

// The memory a worker has committed, over its cap: the job refuses it such memory, and this is
// the second look, for a system whose jobs do not (Wine does not cap a job's memory).
bool over_memory(HANDLE process, const WorkerLimits& limits) {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters))
        return false;
    // A system that counts no committed memory (Wine's counters of another process) is judged
    // by the memory the worker has in use.
    SIZE_T used = std::max(counters.PrivateUsage, counters.PagefileUsage);
    if (used == 0) used = counters.WorkingSetSize;
    return used > limits.memory_bytes;
}

std::string memory_text(const WorkerLimits& limits) {
    return "it went over its memory limit of " +
           std::to_string(limits.memory_bytes / (1024 * 1024)) + " MiB";
}

// The started worker, still suspended, and how it was confined.
struct StartedWorker {
    ScopedHandle process;
    ScopedHandle thread;
};

// Only run_worker makes handles inheritable, each for the moment of one start, and lists each
// start's handles (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), so that no worker gets another's. A
// program's other starts that inherit handles without a list (none in this program; a library
// could) are the one way around this; the lock keeps at least two workers' starts apart.
std::mutex start_mutex;

// Makes `handles` inheritable until it is destroyed, as each was before.
class InheritableForNow {
public:
    explicit InheritableForNow(const std::vector<HANDLE>& handles) {
        for (HANDLE handle : handles) {
            DWORD flags = 0;
            if (!GetHandleInformation(handle, &flags)) continue;
            if (SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) &&
                !(flags & HANDLE_FLAG_INHERIT))
                changed_.push_back(handle);
        }
    }
    ~InheritableForNow() {
        for (HANDLE handle : changed_) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    }
    InheritableForNow(const InheritableForNow&) = delete;
    InheritableForNow& operator=(const InheritableForNow&) = delete;

private:
    std::vector<HANDLE> changed_;
};

// Starts `program` suspended with standard input, output and error `standard` and nothing but
// `handles` besides; in `container` when there is one, else with `token` when there is one.
bool start_suspended(const std::wstring& program, std::wstring command_line,
                     const std::wstring& folder, const HANDLE (&standard)[3],
                     const std::vector<HANDLE>& handles, const WorkerContainer* container,
                     HANDLE token, StartedWorker& started, std::string& error) {
    std::vector<HANDLE> listed(std::begin(standard), std::end(standard));
    for (HANDLE handle : handles)
        if (std::find(listed.begin(), listed.end(), handle) == listed.end())
            listed.push_back(handle);

    SIZE_T size = 0;
    const DWORD attributes = container ? 2 : 1;
    InitializeProcThreadAttributeList(nullptr, attributes, 0, &size);
    std::vector<unsigned char> list_memory(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    if (!InitializeProcThreadAttributeList(list, attributes, 0, &size)) {
        error = system_error("cannot prepare the worker's start", GetLastError());
        return false;
    }
    struct ListEnd {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListEnd() { DeleteProcThreadAttributeList(list); }
    } list_end{list};
    SECURITY_CAPABILITIES capabilities{};
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, listed.data(),
                                   listed.size() * sizeof(HANDLE), nullptr, nullptr)) {
        error = system_error("cannot list the worker's handles", GetLastError());
        return false;
    }
    if (container) {
        capabilities.AppContainerSid = container->sid;
        capabilities.Capabilities = const_cast<SID_AND_ATTRIBUTES*>(container->capabilities.data());
        capabilities.CapabilityCount = static_cast<DWORD>(container->capabilities.size());
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_SECURITY_CAPABILITIES,
                                       &capabilities, sizeof capabilities, nullptr, nullptr)) {
            error = system_error("cannot name the worker's AppContainer", GetLastError());
            return false;
        }
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = standard[0];
    startup.StartupInfo.hStdOutput = standard[1];
    startup.StartupInfo.hStdError = standard[2];
    startup.lpAttributeList = list;
    // No window, no error dialog of the system's (a missing DLL, a crash): a worker nobody
    // sees must not ask anybody anything.
    const DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT |
                        CREATE_DEFAULT_ERROR_MODE | CREATE_UNICODE_ENVIRONMENT;
    PROCESS_INFORMATION information{};
    BOOL created = FALSE;
    DWORD code = 0;
    {
        std::lock_guard guard(start_mutex);
        InheritableForNow inheritable(listed);
        created = token ? CreateProcessAsUserW(token, program.c_str(), command_line.data(), nullptr,
                                               nullptr, TRUE, flags, nullptr, folder.c_str(),
                                               &startup.StartupInfo, &information)
                        : CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                                         TRUE, flags, nullptr, folder.c_str(), &startup.StartupInfo,
                                         &information);
        code = GetLastError();
    }
    if (!created) {
        error = system_error("cannot start " + to_utf8(program), code);
        return false;
    }
    started.process.reset(information.hProcess);
    started.thread.reset(information.hThread);
    return true;
}

}  // namespace

std::int64_t worker_handle_name(std::size_t, OsHandle handle) {
    // An inherited handle has the same value in the worker.
    return static_cast<std::int64_t>(handle);
}

std::string find_worker_program(std::string_view name) {
    namespace fs = std::filesystem;
    std::vector<fs::path> candidates;
    const std::wstring file = to_wide(name) + L".exe";
    if (const wchar_t* dir = _wgetenv(L"ZORV_WORKER_DIR"); dir && *dir) {
        candidates.push_back(fs::path(dir) / file);
    } else {
        std::wstring self(MAX_PATH, L'\0');
        for (;;) {
            DWORD length =
                GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
            if (length == 0) break;
            if (length < self.size()) {
                self.resize(length);
                candidates.push_back(fs::path(self).parent_path() / file);
                break;
            }
            self.resize(self.size() * 2);
        }
    }
    for (const fs::path& candidate : candidates) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) return to_utf8(candidate.wstring());
    }
    return {};
}

WorkerOutcome run_worker(const WorkerTask& task, const std::stop_token& stop,
                         const std::function<void(std::string_view line)>& console) {
    WorkerOutcome outcome;
    auto not_started = [&](std::string error) {
        outcome.end = End::not_started;
        outcome.error = std::move(error);
        return outcome;
    };
    if (task.program.empty()) return not_started("the worker program is not installed");

    std::string error;
    OverlappedEnd request_ours, answer_ours;
    ScopedHandle request_theirs, answer_theirs;
    if (!make_pipe(false, request_ours, request_theirs, error) ||
        !make_pipe(true, answer_ours, answer_theirs, error))
        return not_started(error);
    ScopedHandle error_theirs = worker_error_output();
    std::optional<WorkerJob> job = make_job(task.limits, error);
    if (!job) return not_started(error);
    ScopedHandle stop_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop_event.valid())
        return not_started(system_error("cannot make an event", GetLastError()));

    const std::wstring program = to_wide(task.program);
    const std::wstring folder = std::filesystem::path(program).parent_path().wstring();
    WorkerArguments arguments{task.limits, static_cast<std::int64_t>(GetCurrentProcessId())};
    std::wstring command_line = L"\"" + program + L"\"";
    for (const std::string& argument : worker_argument_list(arguments))
        command_line += L" " + to_wide(argument);
    const HANDLE standard[3] = {request_theirs.get(), answer_theirs.get(), error_theirs.get()};
    std::vector<HANDLE> handles;
    for (OsHandle handle : task.handles) handles.push_back(reinterpret_cast<HANDLE>(handle));

    // Its own AppContainer first; where the system has none, or it fails, a restricted token at
    // low integrity; where that fails too, the job alone. The worker finds out for itself what
    // it runs in and says what it lacks (confine_worker).
    StartedWorker started;
    bool is_started = false;
    std::string why_not;
    if (const WorkerContainer* container = worker_container(task.profile, why_not)) {
        Status readable = let_container_read(*container, folder);
        if (!readable.ok())
            why_not = readable.error;
        else
            is_started = start_suspended(program, command_line, folder, standard, handles,
                                         container, nullptr, started, why_not);
        if (!is_started)
            pass_on_worker_note("the worker's AppContainer could not be used (" + why_not + ")",
                                console);
    }
    if (!is_started) {
        ScopedHandle token = low_integrity_token(why_not);
        if (token.valid())
            is_started = start_suspended(program, command_line, folder, standard, handles, nullptr,
                                         token.get(), started, why_not);
    }
    if (!is_started && !start_suspended(program, command_line, folder, standard, handles, nullptr,
                                        nullptr, started, error))
        return not_started(error);

    // In its job before it runs a single instruction of its own.
    if (!AssignProcessToJobObject(job->job.get(), started.process.get())) {
        const DWORD code = GetLastError();
        TerminateProcess(started.process.get(), ended_by_program);
        WaitForSingleObject(started.process.get(), INFINITE);
        return not_started(system_error("cannot put the worker in its job", code));
    }
    request_theirs.reset();
    answer_theirs.reset();
    error_theirs.reset();
    ResumeThread(started.thread.get());
    started.thread.reset();

    std::stop_callback on_stop(stop, [&] { SetEvent(stop_event.get()); });
    // What is still to go to the worker: the request, then the answers to its questions.
    // Without questions to answer its standard input ends after the request. `writing` holds
    // the bytes of the write under way, which must stay where they are until it completes.
    std::string outgoing = task.request + "\n";
    std::string writing;
    bool input_open = true;
    WorkerAnswerReader reader(
        console,
        [&](const std::string& url) {
            if (!task.proxy_for || !input_open) return false;
            outgoing += worker_proxy_answer_line(task.proxy_for(url));
            return true;
        },
        task.progress);
    auto finish_with = [&](End end, std::string why) {
        TerminateJobObject(job->job.get(), ended_by_program);
        TerminateProcess(started.process.get(), ended_by_program);
        WaitForSingleObject(started.process.get(), INFINITE);
        outcome.end = end;
        outcome.error = std::move(why);
        outcome.result = nullptr;
        return outcome;
    };

    const Clock::time_point deadline = Clock::now() + task.limits.deadline;
    std::optional<Clock::time_point> output_until;
    bool answer_closed = false, ended = false;
    char buffer[16384];
    for (;;) {
        if (stop.stop_requested()) return finish_with(End::stopped, "stopped");
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return finish_with(End::out_of_time, worker_deadline_text(task.limits.deadline));
        if (!ended && over_memory(started.process.get(), task.limits))
            return finish_with(End::crashed, memory_text(task.limits));
        // A copy of its output's end held by another process (one that inherited it by
        // accident) would keep the pipe open: once the worker is gone, only a little longer.
        if (ended && (answer_closed || now >= *output_until)) break;

        if (!answer_closed && !answer_ours.pending) {
            if (ReadFile(answer_ours.pipe.get(), buffer, sizeof buffer, nullptr,
                         answer_ours.overlapped()) ||
                GetLastError() == ERROR_IO_PENDING)
                answer_ours.pending = true;
            else
                answer_closed = true;
        }
        if (input_open && !request_ours.pending && !outgoing.empty()) {
            writing = outgoing.substr(0, 65536);
            outgoing.erase(0, writing.size());
            if (WriteFile(request_ours.pipe.get(), writing.data(),
                          static_cast<DWORD>(writing.size()), nullptr, request_ours.overlapped()) ||
                GetLastError() == ERROR_IO_PENDING) {
                request_ours.pending = true;
            } else {
                request_ours.close();  // it stopped reading; its end tells why
                input_open = false;
            }
        }

        HANDLE waited[4];
        DWORD count = 0;
        waited[count++] = stop_event.get();
        if (!ended) waited[count++] = started.process.get();
        if (answer_ours.pending) waited[count++] = answer_ours.event();
        if (request_ours.pending) waited[count++] = request_ours.event();
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(
            (ended ? std::min(deadline, *output_until) : deadline) - now);
        if (!ended) wait = std::min(wait, memory_look_interval);
        WaitForMultipleObjects(count, waited, FALSE,
                               static_cast<DWORD>(std::max<long long>(wait.count(), 0)));

        DWORD moved = 0;
        if (answer_ours.pending && WaitForSingleObject(answer_ours.event(), 0) == WAIT_OBJECT_0) {
            answer_ours.pending = false;
            if (!GetOverlappedResult(answer_ours.pipe.get(), answer_ours.overlapped(), &moved,
                                     FALSE))
                answer_closed = true;
            else if (!reader.take(std::string_view(buffer, moved)))
                return finish_with(End::nonsense, reader.nonsense());
        }
        if (request_ours.pending && WaitForSingleObject(request_ours.event(), 0) == WAIT_OBJECT_0) {
            request_ours.pending = false;
            if (!GetOverlappedResult(request_ours.pipe.get(), request_ours.overlapped(), &moved,
                                     FALSE)) {
                outgoing.clear();
                request_ours.close();
                input_open = false;
            } else if (moved < writing.size()) {
                outgoing.insert(0, writing.substr(moved));
            }
            // Without questions to answer, the end of the request is the end of its input.
            if (input_open && outgoing.empty() && !task.proxy_for) {
                request_ours.close();
                input_open = false;
            }
        }
        if (!ended && WaitForSingleObject(started.process.get(), 0) == WAIT_OBJECT_0) {
            ended = true;
            output_until = Clock::now() + output_after_end;
        }
    }
    // Whatever came last, the worker's end is read from its exit code.
    DWORD code = 0;
    GetExitCodeProcess(started.process.get(), &code);
    const LimitHit hit = limit_hit(*job);
    if (!reader.finish()) return finish_with(End::nonsense, reader.nonsense());
    if (hit == LimitHit::memory && !reader.has_final())
        return finish_with(End::crashed, memory_text(task.limits));
    if (hit == LimitHit::cpu_time) return finish_with(End::out_of_time, "it used up its CPU time");
    // An NTSTATUS error: an exception nothing handled, which the job turned into its end.
    if ((code & 0xC0000000u) == 0xC0000000u && code != ended_by_program)
        return finish_with(End::crashed, "it crashed with exception " + exception_text(code));
    if (!reader.has_final()) return finish_with(End::crashed, worker_exit_text(code, false));
    if (reader.outcome().end == End::answered && code != 0)
        return finish_with(End::crashed, worker_exit_text(code, true));
    return std::move(reader.outcome());
}
