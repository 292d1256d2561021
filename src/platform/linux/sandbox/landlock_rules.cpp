#include "platform/linux/sandbox/landlock_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/posix/file_descriptor.h"

// The kernel's Landlock interface, written out here: the build machine's headers (Debian 12's
// know ABI 2) may be older than the kernel the workers run on, and the workers use whatever
// that kernel offers.
namespace {

constexpr unsigned create_ruleset_version = 1U << 0;
constexpr int rule_path_beneath = 1;

// Filesystem rights, with the ABI that brought each.
constexpr std::uint64_t fs_read_file = 1ULL << 2;
constexpr std::uint64_t fs_read_dir = 1ULL << 3;
constexpr std::uint64_t fs_abi1_all = (1ULL << 13) - 1;  // execute, write_file .. make_sym
constexpr std::uint64_t fs_refer = 1ULL << 13;           // ABI 2
constexpr std::uint64_t fs_truncate = 1ULL << 14;        // ABI 3
constexpr std::uint64_t fs_ioctl_dev = 1ULL << 15;       // ABI 5
// Network rights (ABI 4).
constexpr std::uint64_t net_bind_tcp = 1ULL << 0;
constexpr std::uint64_t net_connect_tcp = 1ULL << 1;
// Scopes (ABI 6).
constexpr std::uint64_t scope_abstract_unix_socket = 1ULL << 0;
constexpr std::uint64_t scope_signal = 1ULL << 1;

struct RulesetAttributes {
    std::uint64_t handled_access_fs = 0;
    std::uint64_t handled_access_net = 0;
    std::uint64_t scoped = 0;
};

struct PathBeneath {
    std::uint64_t allowed_access;
    std::int32_t parent_fd;
} __attribute__((packed));

long create_ruleset(const RulesetAttributes* attributes, std::size_t size, unsigned flags) {
    return ::syscall(SYS_landlock_create_ruleset, attributes, size, flags);
}

// The rights this program knows that `abi` offers. An ABI newer than the ones written here
// gets these too: its new rights stay unhandled until they are added here.
std::uint64_t filesystem_rights(int abi) {
    std::uint64_t rights = fs_abi1_all;
    if (abi >= 2) rights |= fs_refer;
    if (abi >= 3) rights |= fs_truncate;
    if (abi >= 5) rights |= fs_ioctl_dev;
    return rights;
}

// What zorv-fetch reads: the resolver's and TLS's settings and certificates under /etc (and
// the certificates they link to), and the libraries that NSS and TLS load at run time.
constexpr const char* fetch_readable[] = {
    "/etc", "/usr/share/ca-certificates", "/usr/lib", "/lib", "/lib64", "/lib32", "/libx32",
};

#ifdef ZORV_SANITIZER_BUILD
// The file that "suppressions=" names in $LSAN_OPTIONS (options apart by ':', ' ' or ',').
std::string leak_suppressions_file() {
    const char* options = std::getenv("LSAN_OPTIONS");
    if (!options) return {};
    std::string text = options;
    const std::string key = "suppressions=";
    for (std::size_t at = 0; (at = text.find(key, at)) != std::string::npos; at += key.size()) {
        if (at != 0 && text.find_first_of(": ,", at - 1) != at - 1) continue;
        std::size_t start = at + key.size();
        return text.substr(start, text.find_first_of(": ,", start) - start);
    }
    return {};
}
#endif

std::string failure(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

int landlock_abi() {
    long abi = create_ruleset(nullptr, 0, create_ruleset_version);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

LandlockOutcome apply_landlock(WorkerProfile profile) {
    LandlockOutcome outcome;
    long abi = create_ruleset(nullptr, 0, create_ruleset_version);
    if (abi <= 0) {
        outcome.kind = LandlockOutcome::Kind::missing;
        outcome.text = errno == EOPNOTSUPP
                           ? "Landlock is not available (the kernel has it turned off)"
                           : "Landlock is not available (the kernel does not offer it)";
        return outcome;
    }
    RulesetAttributes attributes;
    attributes.handled_access_fs = filesystem_rights(static_cast<int>(abi));
    // An older kernel takes only the fields it knows.
    std::size_t size = sizeof attributes.handled_access_fs;
    if (abi >= 4) {
        attributes.handled_access_net =
            profile == WorkerProfile::decode ? net_bind_tcp | net_connect_tcp : net_bind_tcp;
        size += sizeof attributes.handled_access_net;
    }
    if (abi >= 6) {
        attributes.scoped = scope_abstract_unix_socket | scope_signal;
        size += sizeof attributes.scoped;
    }
    FileDescriptor ruleset(static_cast<int>(create_ruleset(&attributes, size, 0)));
    if (ruleset.get() < 0) {
        outcome.text = failure("cannot make the Landlock rule set");
        return outcome;
    }
    std::vector<const char*> readable;
    if (profile == WorkerProfile::fetch)
        readable.assign(std::begin(fetch_readable), std::end(fetch_readable));
#ifdef ZORV_SANITIZER_BUILD
    // LeakSanitizer's check at exit reads /proc/self/task, /proc/self/maps and only then its
    // suppressions file.
    readable.push_back("/proc");
    std::string suppressions = leak_suppressions_file();
    if (!suppressions.empty()) readable.push_back(suppressions.c_str());
#endif
    for (const char* path : readable) {
        // A path this system does not have (/lib32, say) is left out.
        FileDescriptor opened(::open(path, O_PATH | O_CLOEXEC));
        struct stat status;
        if (opened.get() < 0 || ::fstat(opened.get(), &status) != 0) continue;
        // A file takes only the rights of a file.
        PathBeneath rule{S_ISDIR(status.st_mode) ? fs_read_file | fs_read_dir : fs_read_file,
                         opened.get()};
        if (::syscall(SYS_landlock_add_rule, ruleset.get(), rule_path_beneath, &rule, 0) != 0) {
            outcome.text = failure((std::string("cannot let the worker read ") + path).c_str());
            return outcome;
        }
    }
    if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) {
        outcome.text = failure("cannot apply the Landlock rule set");
        return outcome;
    }
    outcome.kind = LandlockOutcome::Kind::applied;
    outcome.abi = static_cast<int>(abi);
    return outcome;
}
