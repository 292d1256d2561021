/*
 * Puts new file contents in place through a temporary file and a rename, so that the target path
 * holds either its old content or the complete new one. Both atomic functions pass a fill callback
 * to write_beside_and_rename, which runs it on the temporary file and then flushes if asked,
 * closes and renames. A callback reports through its string, where empty means success. The rename
 * and the private folder need no temporary file and stand alone.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/posix/errno_text.h"
#include "platform/posix/file_descriptor.h"

namespace {

// write may take fewer bytes than offered: if 4 of 10 go out, the view shrinks to the other 6 and
// the loop goes on.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace

std::filesystem::path to_fs_path(std::string_view utf8) {
    return std::filesystem::path(utf8);
}

std::string from_fs_path(const std::filesystem::path& path) {
    return path.string();
}

namespace {

// Writes a new file beside `path` with `fill`, flushes it, and renames it over `path`.
template <class Fill>
Status write_beside_and_rename(const std::string& path, Durability durability, Fill fill) {
    std::string::size_type slash = path.rfind('/');
    // The temporary file must share the target's folder, since rename cannot cross file systems.
    // For "/a/b.png" the folder is "/a/" and the template "/a/.b.png.XXXXXX".
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = folder + "." + name + ".XXXXXX";

    // mkostemp writes the chosen letters into `temp` itself, so from here on it is the real name,
    // which the error texts, unlink and rename all need.
    FileDescriptor file(::mkostemp(temp.data(), O_CLOEXEC));
    if (file.get() < 0) return {describe_errno("cannot create", temp)};
    auto fail = [&](std::string error) {
        ::unlink(temp.c_str());
        return Status{std::move(error)};
    };
    if (std::string error = fill(file.get(), temp); !error.empty()) return fail(error);
    bool flush = durability == Durability::flushed;
    // The flush has to come before the rename, or a power cut could leave the target's name on
    // data that never reached the disk.
    if (flush && ::fsync(file.get()) != 0) return fail(describe_errno("cannot flush", temp));
    // Closed by hand before the rename, so that an error showing up only at close still leaves the
    // old target untouched.
    if (!file.close()) return fail(describe_errno("cannot close", temp));
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail(describe_errno("cannot rename over", path));
    if (flush) {
        // Make the rename itself durable; a failure here leaves a correct file, so it is not one.
        FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() >= 0) ::fsync(dir.get());
    }
    return {};
}

}  // namespace

Status replace_file_atomically(const std::string& path, std::string_view bytes,
                               Durability durability) {
    return write_beside_and_rename(path, durability, [&](int fd, const std::string& temp) {
        return write_all(fd, bytes) ? std::string() : describe_errno("cannot write", temp);
    });
}

Status copy_file_atomically(const std::string& source, const std::string& target,
                            Durability durability) {
    FileDescriptor input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (input.get() < 0) return {describe_errno("cannot open", source)};
    struct stat info {};
    // Asks the open descriptor and not the path, so the checked file is the one that gets read.
    if (::fstat(input.get(), &info) != 0) return {describe_errno("cannot read", source)};
    if (!S_ISREG(info.st_mode)) return {source + " is not a regular file"};

    return write_beside_and_rename(target, durability, [&](int fd, const std::string& temp) {
        char buffer[1 << 16];
        for (;;) {
            ssize_t got = ::read(input.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return describe_errno("cannot read", source);
            if (got == 0) break;
            if (!write_all(fd, std::string_view(buffer, static_cast<size_t>(got))))
                return describe_errno("cannot write", temp);
        }
        // Set after the last write, because each write would move the modification time again.
        const timespec times[2] = {info.st_atim, info.st_mtim};
        if (::futimens(fd, times) != 0) return describe_errno("cannot set the times of", temp);
        return std::string();
    });
}

Status move_file_replacing(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return {std::string("cannot rename ") + from + " to " + to + ": " + std::strerror(errno)};
    return {};
}

Status make_private_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {describe_errno("cannot create", path)};
    struct stat info {};
    // Not followed: a link planted in a shared folder must not lead us elsewhere.
    if (::lstat(path.c_str(), &info) != 0) return {describe_errno("cannot inspect", path)};
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return {path + " is not a folder of this user"};
    // Covers a folder that existed already: 0755 & 077 is 055, so its mode is cut down to 0700.
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        return {describe_errno("cannot close", path)};
    return {};
}
