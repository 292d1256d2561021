#include "platform/linux/sandbox/landlock_rules.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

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
    if (profile == WorkerProfile::fetch) {
        for (const char* path : fetch_readable) {
            // A folder this system does not have (/lib32, say) is left out.
            FileDescriptor folder(::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (folder.get() < 0) continue;
            PathBeneath rule{fs_read_file | fs_read_dir, folder.get()};
            if (::syscall(SYS_landlock_add_rule, ruleset.get(), rule_path_beneath, &rule, 0) != 0) {
                outcome.text = failure((std::string("cannot let the worker read ") + path).c_str());
                return outcome;
            }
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
