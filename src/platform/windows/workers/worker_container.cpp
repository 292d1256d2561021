#include "platform/windows/workers/worker_container.h"

// After windows.h.
#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "platform/uninstall_steps.h"
#include "platform/windows/windows_text.h"

namespace {

const wchar_t* container_name(WorkerProfile profile) {
    return profile == WorkerProfile::fetch ? L"Zorv.Fetch" : L"Zorv.Decode";
}

// AppContainers came with Windows 8: the profile calls are looked up, not linked, so that a
// system without them (or one whose userenv.dll lacks them, as Wine's does) says so instead of
// refusing to load the program.
using CreateProfile = HRESULT(WINAPI*)(PCWSTR, PCWSTR, PCWSTR, PSID_AND_ATTRIBUTES, DWORD, PSID*);
using DeriveSid = HRESULT(WINAPI*)(PCWSTR, PSID*);

struct ContainerCalls {
    CreateProfile create = nullptr;
    DeriveSid derive = nullptr;
};

ContainerCalls container_calls() {
    HMODULE userenv = LoadLibraryExW(L"userenv.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!userenv) return {};
    return {reinterpret_cast<CreateProfile>(
                reinterpret_cast<void*>(GetProcAddress(userenv, "CreateAppContainerProfile"))),
            reinterpret_cast<DeriveSid>(reinterpret_cast<void*>(
                GetProcAddress(userenv, "DeriveAppContainerSidFromAppContainerName")))};
}

// A SID held in memory of our own, for the capabilities.
struct OwnedSid {
    std::unique_ptr<BYTE[]> bytes;
    PSID get() const { return bytes.get(); }
};

std::optional<OwnedSid> well_known_sid(WELL_KNOWN_SID_TYPE type) {
    DWORD size = SECURITY_MAX_SID_SIZE;
    OwnedSid sid{std::make_unique<BYTE[]>(size)};
    if (!CreateWellKnownSid(type, nullptr, sid.get(), &size)) return std::nullopt;
    return sid;
}

}  // namespace

const WorkerContainer* worker_container(WorkerProfile profile, std::string& why_not) {
    static std::mutex mutex;
    static std::map<WorkerProfile, WorkerContainer> made;
    static std::map<WorkerProfile, std::string> failed;
    static std::vector<OwnedSid> capability_sids;
    std::lock_guard guard(mutex);
    if (auto found = made.find(profile); found != made.end()) return &found->second;
    if (auto found = failed.find(profile); found != failed.end()) {
        why_not = found->second;
        return nullptr;
    }
    auto fail = [&](std::string why) -> const WorkerContainer* {
        failed[profile] = why;
        why_not = std::move(why);
        return nullptr;
    };
    static const ContainerCalls calls = container_calls();
    if (!calls.create || !calls.derive)
        return fail(
            "the system offers no AppContainers (userenv.dll has no "
            "CreateAppContainerProfile)");

    WorkerContainer container;
    if (profile == WorkerProfile::fetch) {
        // Outgoing connections to the internet; nothing else (no local network, no files).
        std::optional<OwnedSid> internet = well_known_sid(WinCapabilityInternetClientSid);
        if (!internet)
            return fail("cannot name the internetClient capability: " +
                        describe_win32_error(GetLastError()));
        container.capabilities.push_back({internet->get(), SE_GROUP_ENABLED});
        capability_sids.push_back(std::move(*internet));
    }
    const wchar_t* name = container_name(profile);
    PSID sid = nullptr;
    HRESULT result = calls.create(name, name, L"Zorv Wallpaper Changer's worker programs",
                                  container.capabilities.data(),
                                  static_cast<DWORD>(container.capabilities.size()), &sid);
    // Made on an earlier run: its SID follows from its name.
    if (result == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)) result = calls.derive(name, &sid);
    if (FAILED(result))
        return fail("cannot make the AppContainer " + to_utf8(name) + ": " +
                    describe_hresult(result));
    // Kept for the run of the program (FreeSid would give it back).
    container.sid = sid;
    return &made.emplace(profile, std::move(container)).first->second;
}

Status let_container_read(const WorkerContainer& container, const std::wstring& folder) {
    // A per-user install folder (and a build folder) lets in its owner, SYSTEM and the
    // administrators only, and a container is none of them: without an entry of its own it
    // could not even load its program. The entry is for this container's SID alone (not for
    // ALL APPLICATION PACKAGES, which every Store app is), read and execute only, and inherited
    // by the files in the folder, so the worker's DLLs beside it are covered; it goes with the
    // folder when the program is removed. Once there it is not written again.
    static std::mutex mutex;
    static std::set<std::wstring> granted;
    std::lock_guard guard(mutex);
    std::wstring key =
        folder + L"|" + std::to_wstring(reinterpret_cast<std::uintptr_t>(container.sid));
    if (granted.count(key)) return {};

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS)
        return {"cannot read who may use " + to_utf8(folder) + ": " + describe_win32_error(error)};
    struct DescriptorEnd {
        PSECURITY_DESCRIPTOR descriptor;
        ~DescriptorEnd() { LocalFree(descriptor); }
    } descriptor_end{descriptor};

    constexpr DWORD wanted = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
    constexpr BYTE inherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    ACL_SIZE_INFORMATION size{};
    if (dacl && GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) {
        for (DWORD index = 0; index < size.AceCount; ++index) {
            void* entry = nullptr;
            if (!GetAce(dacl, index, &entry)) continue;
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
                (allowed->Header.AceFlags & inherited) == inherited &&
                (allowed->Mask & wanted) == wanted &&
                EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), container.sid)) {
                granted.insert(key);
                return {};
            }
        }
    }
    EXPLICIT_ACCESS_W access{};
    access.grfAccessPermissions = wanted;
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_GROUP;
    access.Trustee.ptstrName = static_cast<LPWSTR>(container.sid);
    PACL changed = nullptr;
    error = SetEntriesInAclW(1, &access, dacl, &changed);
    if (error != ERROR_SUCCESS)
        return {"cannot let the worker's container read " + to_utf8(folder) + ": " +
                describe_win32_error(error)};
    error = SetNamedSecurityInfoW(const_cast<LPWSTR>(folder.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr, changed, nullptr);
    LocalFree(changed);
    if (error != ERROR_SUCCESS)
        return {"cannot let the worker's container read " + to_utf8(folder) + ": " +
                describe_win32_error(error)};
    granted.insert(key);
    return {};
}

ScopedHandle low_integrity_token(std::string& error) {
    HANDLE own_raw = nullptr;
    if (!OpenProcessToken(
            GetCurrentProcess(),
            TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT,
            &own_raw)) {
        error = "cannot read this program's token: " + describe_win32_error(GetLastError());
        return {};
    }
    ScopedHandle own(own_raw);
    HANDLE restricted_raw = nullptr;
    if (!CreateRestrictedToken(own.get(), DISABLE_MAX_PRIVILEGE, 0, nullptr, 0, nullptr, 0, nullptr,
                               &restricted_raw)) {
        error = "cannot make a restricted token: " + describe_win32_error(GetLastError());
        return {};
    }
    ScopedHandle restricted(restricted_raw);
    // Low integrity: nothing of the user's at medium integrity (files, registry keys, other
    // processes, the windows of the desktop) can be written or sent to.
    SID_IDENTIFIER_AUTHORITY label_authority = SECURITY_MANDATORY_LABEL_AUTHORITY;
    PSID low = nullptr;
    if (!AllocateAndInitializeSid(&label_authority, 1, SECURITY_MANDATORY_LOW_RID, 0, 0, 0, 0, 0, 0,
                                  0, &low)) {
        error = "cannot name low integrity: " + describe_win32_error(GetLastError());
        return {};
    }
    TOKEN_MANDATORY_LABEL label{};
    label.Label.Sid = low;
    label.Label.Attributes = SE_GROUP_INTEGRITY;
    const BOOL set = SetTokenInformation(restricted.get(), TokenIntegrityLevel, &label,
                                         sizeof label + GetLengthSid(low));
    const DWORD code = GetLastError();
    FreeSid(low);
    if (!set) {
        error = "cannot lower the token's integrity: " + describe_win32_error(code);
        return {};
    }
    return restricted;
}

void remove_worker_containers() {
    HMODULE userenv = LoadLibraryExW(L"userenv.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!userenv) return;
    using DeleteProfile = HRESULT(WINAPI*)(PCWSTR);
    auto remove = reinterpret_cast<DeleteProfile>(
        reinterpret_cast<void*>(GetProcAddress(userenv, "DeleteAppContainerProfile")));
    if (!remove) return;
    for (WorkerProfile profile : {WorkerProfile::decode, WorkerProfile::fetch})
        (void)remove(container_name(profile));
}
