// run_worker on Windows, against a stand-in worker (standin_worker.cpp) and the real
// zorv-decode: how each end of a worker is told, that none is left running, and what it runs in.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/windows/desktop/picture_worker_windows.h"
#include "platform/worker_process.h"

namespace {

namespace fs = std::filesystem;
using End = WorkerOutcome::End;
using testing::HasSubstr;

// Wine runs the job, the token and the handle list calls but enforces no AppContainer and no
// integrity level.
bool under_wine() {
    // Wine's ntdll exports this function and the one of Windows does not; ntdll is loaded in every
    // process, so the module handle is there to ask.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// What one run leaves behind. A pid of 0 means that no "pid N" line came; gone(0) would be true,
// so the tests check for 0 before they ask it.
struct StandInRun {
    WorkerOutcome outcome;
    std::vector<std::string> console;
    DWORD pid = 0;
};

StandInRun run_standin(const nlohmann::json& request, WorkerLimits limits = {},
                       std::vector<OsHandle> handles = {}, std::stop_source* stop = nullptr) {
    WorkerTask task;
    task.program = find_worker_program("zorv_standin_worker");
    task.request = request.dump();
    task.limits = limits;
    task.handles = std::move(handles);
    StandInRun run;
    // Nobody triggers this source, so a run without a stop of its own gets a token that never
    // fires.
    std::stop_source none;
    run.outcome = run_worker(task, (stop ? *stop : none).get_token(), [&](std::string_view line) {
        run.console.emplace_back(line);
        if (line.starts_with("pid ")) {
            // The number starts after the four characters of "pid ": "pid 1234" gives 1234. It is
            // stored before the stop is requested, so a stopped run still has it.
            run.pid = static_cast<DWORD>(std::stoul(std::string(line.substr(4))));
            if (stop) stop->request_stop();
        }
    });
    return run;
}

// Whether the process `pid` has ended (or was never there).
bool gone(DWORD pid) {
    // SYNCHRONIZE is all that a wait needs. An ended process can still be opened while someone
    // holds a handle to it, so opening it proves nothing and the wait with a zero timeout decides.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) return true;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

TEST(WorkerProcess, FindsTheStandInBesideTheTests) {
    ASSERT_FALSE(find_worker_program("zorv_standin_worker").empty());
    EXPECT_TRUE(find_worker_program("no-such-worker").empty());
}

TEST(WorkerProcess, EachEndIsToldForWhatItIsAndLeavesNoProcess) {
    WorkerLimits short_deadline;
    short_deadline.deadline = std::chrono::milliseconds(1500);
    const struct {
        const char* act;
        End end;
        const char* error;
    } cases[] = {
        {"answer", End::answered, ""},
        {"crash", End::crashed, "it crashed with exception 0xC0000005 (an access violation)"},
        {"hang", End::out_of_time, "it ran past its deadline of 2 s"},
        {"flood", End::nonsense, "it answered nonsense"},
        {"nothing known", End::failed, "unknown act"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.act);
        StandInRun run = run_standin({{"act", c.act}}, short_deadline);
        EXPECT_EQ(run.outcome.end, c.end) << run.outcome.error;
        EXPECT_THAT(run.outcome.error, HasSubstr(c.error));
        ASSERT_NE(run.pid, 0u) << "the stand-in said no process id";
        EXPECT_TRUE(gone(run.pid));
        if (c.end == End::answered) {
            EXPECT_EQ(run.outcome.result["echo"]["act"], c.act);
        }
    }
}

TEST(WorkerProcess, AStopEndsItAtOnce) {
    std::stop_source stop;
    const auto started = std::chrono::steady_clock::now();
    StandInRun run = run_standin({{"act", "hang"}}, {}, {}, &stop);
    EXPECT_EQ(run.outcome.end, End::stopped);
    // A loose bound for slow machines; End::stopped above is what tells the stop from a deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ASSERT_NE(run.pid, 0u);
    EXPECT_TRUE(gone(run.pid));
}

TEST(WorkerProcess, GetsTheHandlesOfItsTaskAndNoOthers) {
    // Both inheritable where they are made: only the one in the task may reach the worker.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    // Made with null attributes, this handle is not inheritable here but is named in the task; the
    // other is inheritable but named nowhere, so a start that let the worker inherit everything
    // would show up.
    HANDLE given = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE foreign = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    ASSERT_TRUE(given && foreign);
    // The probe needs the value under which the worker knows the task's handle. The foreign one
    // goes in as it is, because an inherited handle keeps its value in the child.
    const auto given_name = worker_handle_name(0, reinterpret_cast<OsHandle>(given));
    StandInRun run = run_standin(
        {{"act", "facts"}, {"probe", {given_name, reinterpret_cast<std::intptr_t>(foreign)}}}, {},
        {reinterpret_cast<OsHandle>(given)});
    // Closed only after the run, since both must be open while the worker probes them, and before
    // the assertion, which may leave the test.
    CloseHandle(given);
    CloseHandle(foreign);
    ASSERT_EQ(run.outcome.end, End::answered) << run.outcome.error;
    // The answers come in the order of the probe: the given handle first, then the foreign one.
    EXPECT_EQ(run.outcome.result["handles"], nlohmann::json::array({true, false}));
}

TEST(WorkerProcess, RunsInAJobAndAnAppContainer) {
    StandInRun run = run_standin({{"act", "facts"}});
    ASSERT_EQ(run.outcome.end, End::answered) << run.outcome.error;
    EXPECT_EQ(run.outcome.result["in_job"], true);
    // The job is checked before this because Wine has jobs too; the skip leaves the test, so what
    // follows runs on Windows only.
    if (under_wine()) GTEST_SKIP() << "Wine does not enforce AppContainers or integrity levels";
    EXPECT_EQ(run.outcome.result["container"], true);
    EXPECT_LE(run.outcome.result["integrity"].get<DWORD>(), DWORD{SECURITY_MANDATORY_LOW_RID});
}

TEST(WorkerProcess, TheMemoryCapEndsAWorkerThatAllocatesPastIt) {
    WorkerLimits limits;
    limits.memory_bytes = std::uint64_t{96} << 20;
    StandInRun run = run_standin({{"act", "allocate"}}, limits);
    EXPECT_EQ(run.outcome.end, End::crashed);
    EXPECT_THAT(run.outcome.error, HasSubstr("it went over its memory limit of 96 MiB"));
    ASSERT_NE(run.pid, 0u);
    EXPECT_TRUE(gone(run.pid));
}

// The program that started a worker is killed: its worker goes with it, within a second.
TEST(WorkerProcess, AWorkerDiesWithTheProgramThatStartedIt) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const fs::path parent_program = fs::path(self).parent_path() / L"zorv_worker_parent.exe";
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
    // Only the write end is for the child, so the read end is taken out of the inheritance again.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION parent{};
    // CreateProcessW may write into its command line, so it needs a buffer of its own; the quotes
    // keep a path with spaces in one piece.
    std::wstring command = L"\"" + parent_program.wstring() + L"\"";
    ASSERT_TRUE(CreateProcessW(parent_program.c_str(), command.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &startup, &parent));
    // While this copy of the write end is open, the pipe does not count as broken, and the loop
    // below would not notice that the parent program had ended early.
    CloseHandle(write_end);
    CloseHandle(parent.hThread);

    // Its output until the worker's process id, for at most half a minute.
    std::string output;
    DWORD pid = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!pid && std::chrono::steady_clock::now() < limit) {
        DWORD ready = 0;
        // ReadFile would block on an empty pipe and the time limit would not be looked at, so it
        // is called only when bytes are waiting.
        if (!PeekNamedPipe(read_end, nullptr, 0, nullptr, &ready, nullptr)) break;
        if (ready == 0) {
            Sleep(10);
            continue;
        }
        char buffer[256];
        DWORD got = 0;
        if (!ReadFile(read_end, buffer, sizeof buffer, &got, nullptr)) break;
        output.append(buffer, got);
        // A read can end in the middle of the number, as in "pid 12" of "pid 1234", so the id is
        // taken only once its line is complete.
        if (auto at = output.find("pid ");
            at != std::string::npos && output.find('\n', at) != std::string::npos)
            pid = static_cast<DWORD>(std::stoul(output.substr(at + 4)));
    }
    ASSERT_NE(pid, 0u) << output;
    // Opened before the kill: the handle keeps the process id from being given to another process,
    // so the wait below is about this worker.
    HANDLE worker = OpenProcess(SYNCHRONIZE, FALSE, pid);
    ASSERT_TRUE(worker);
    // Termination runs none of the parent's own clean-up code, so the worker's end cannot depend
    // on it.
    TerminateProcess(parent.hProcess, 1);
    WaitForSingleObject(parent.hProcess, 10'000);
    EXPECT_EQ(WaitForSingleObject(worker, 1000), WAIT_OBJECT_0);
    CloseHandle(worker);
    CloseHandle(parent.hProcess);
    CloseHandle(read_end);
}

// The real zorv-decode, as the desktop code runs it.
class DecodeWorkerTest : public testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        folder_ = fs::path(temp) / (L"zorv-decode-test-" + std::to_wstring(GetCurrentProcessId()));
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    std::string write(const wchar_t* name, const std::string& bytes) {
        // The temporary stream is closed at the end of this statement, so the whole file is on
        // hand before its name is given to a worker.
        std::ofstream(folder_ / name, std::ios::binary) << bytes;
        return from_fs_path(folder_ / name);
    }
    fs::path folder_;
};

TEST_F(DecodeWorkerTest, ChecksAGoodPictureAndRefusesACorruptOne) {
    // 2x1, 24 bits: a file header, an info header and one padded row.
    std::string bmp("BM\x3e\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x02\0\0\0\x01\0\0\0\x01\0\x18\0", 30);
    // The three parts make 30 + 24 + 8 = 62 bytes, the 0x3e in the file header, and the pixels
    // start at 54, its 0x36. Lengths are given because the literals contain zero bytes.
    bmp += std::string(24, '\0');
    bmp += std::string("\x10\x20\x30\x40\x50\x60\0\0", 8);
    const std::string good = write(L"good \u00e9.bmp", bmp);
    const std::string upright = from_fs_path(folder_ / L"upright.jpg");
    DesktopPicture picture;
    Status status = check_picture_for_desktop(good, upright, picture);
    ASSERT_TRUE(status.ok()) << status.error;
    EXPECT_EQ(picture.format, "bmp");
    EXPECT_EQ(picture.width, 2);
    EXPECT_EQ(picture.height, 1);
    EXPECT_FALSE(picture.turned);
    // A picture that was not turned needs no upright copy, so the name passed for one stays
    // unused.
    EXPECT_FALSE(fs::exists(folder_ / L"upright.jpg"));

    const std::string corrupt = write(L"corrupt.jpg", "\xff\xd8\xff\xe0 not a picture at all");
    status = check_picture_for_desktop(corrupt, upright, picture);
    EXPECT_THAT(status.error, HasSubstr("corrupt.jpg"));
    EXPECT_THAT(status.error, HasSubstr("cannot use the picture"));
    // Nothing left beside the pictures: no upright copy, no temporary file.
    EXPECT_THAT(std::vector(fs::directory_iterator(folder_), fs::directory_iterator()),
                testing::SizeIs(2));
}

TEST_F(DecodeWorkerTest, ReadsTheSizesTheHeadersState) {
    // A PNG's signature and IHDR chunk (3 x 5) are all the header reader needs.
    const std::string png =
        write(L"header.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x03\0\0\0\x05"
                                         "\x08\x02\0\0\0\0\0\0\0",
                                         33));
    const std::string text = write(L"text.png", "not a picture");
    // One answer is expected for each path, in the same order, with the repeated picture answered
    // twice. The missing file and the text named .png give no size, yet the status as a whole
    // stays ok.
    const std::string paths[] = {png, from_fs_path(folder_ / L"missing.png"), text, png};
    Status status;
    std::vector<std::optional<PictureSize>> sizes = read_picture_sizes_in_worker(paths, status);
    ASSERT_TRUE(status.ok()) << status.error;
    const std::optional<PictureSize> expected[] = {PictureSize{3, 5}, std::nullopt, std::nullopt,
                                                   PictureSize{3, 5}};
    EXPECT_THAT(sizes, testing::ElementsAreArray(expected));
}

}  // namespace
