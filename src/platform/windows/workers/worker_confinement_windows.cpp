#include "platform/windows/scoped_handle.h"
// After windows.h.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/worker_confinement.h"

namespace {

// What the worker's token says of it: in an AppContainer, and its integrity level.
struct TokenFacts {
    bool in_container = false;
    DWORD integrity = SECURITY_MANDATORY_MEDIUM_RID;
};

TokenFacts token_facts() {
    TokenFacts facts;
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return facts;
    ScopedHandle token(raw);
    DWORD value = 0;
    DWORD size = 0;
    if (GetTokenInformation(token.get(), TokenIsAppContainer, &value, sizeof value, &size))
        facts.in_container = value != 0;
    alignas(TOKEN_MANDATORY_LABEL) unsigned char
        label[sizeof(TOKEN_MANDATORY_LABEL) + SECURITY_MAX_SID_SIZE];
    if (GetTokenInformation(token.get(), TokenIntegrityLevel, label, sizeof label, &size)) {
        PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(label)->Label.Sid;
        if (IsValidSid(sid) && *GetSidSubAuthorityCount(sid) > 0)
            facts.integrity = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1);
    }
    return facts;
}

// An exception nothing handled ends the worker at once with its code as the exit code, which
// run_worker reports: no dialog, no debugger started (the job's
// JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION says the same where the system honours it).
LONG WINAPI end_on_exception(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

// The job, the AppContainer and the token are the program's doing (run_worker): here the
// worker only keeps the system from asking anybody anything about it, and finds out what of
// that confinement it lacks.
Confinement confine_worker(WorkerProfile, const WorkerArguments&) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(end_on_exception);
    // The request and the answer lines are bytes: no CR LF for LF, no end at a Ctrl+Z.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);

    Confinement confinement;
    BOOL in_job = FALSE;
    if (!IsProcessInJob(GetCurrentProcess(), nullptr, &in_job) || !in_job)
        confinement.missing.push_back(
            "the worker is not in a job object, so nothing caps its memory or CPU time");
    const TokenFacts facts = token_facts();
    if (!facts.in_container) {
        if (facts.integrity <= SECURITY_MANDATORY_LOW_RID)
            confinement.missing.push_back(
                "AppContainers are not available; the worker runs at low integrity");
        else
            confinement.missing.push_back(
                "AppContainers and low integrity are not available; the worker runs with the "
                "user's rights, in its job only");
    }
    return confinement;
}
