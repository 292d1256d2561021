#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/status.h"

// UTF-8 text <-> native paths (wide on Windows).
std::filesystem::path to_fs_path(std::string_view utf8);
std::string from_fs_path(const std::filesystem::path& path);

// Whether a replacing file is flushed to disk before it takes the old one's place. After a crash
// an unflushed replace may have left an empty file (the rename reached the disk before the
// data): fine for a scratch file that the next change rewrites, never for settings.
enum class Durability { flushed, unflushed };

// Replaces the file at `path` with `bytes` so that a reader, a crash or a kill at any moment
// sees either the old file whole or the new one whole: the bytes go to a new file in the same
// folder, are flushed to disk, and that file is renamed over `path`. On Windows the rename is
// retried for about half a second while another program (an indexer, an antivirus) holds the
// target open. On failure the new file is removed and `path` is untouched.
Status replace_file_atomically(const std::string& path, std::string_view bytes,
                               Durability durability = Durability::flushed);

// Copies the file at `source` over `target` in the same way, whole or not at all, keeping the
// source's modification and access times. The source must be a regular file (or a link to one).
Status copy_file_atomically(const std::string& source, const std::string& target,
                            Durability durability = Durability::flushed);

// Renames `from` over `to` in one step, replacing a file there (same folder or volume). On Windows
// retried like the replace above while another program holds `to` open. On failure both files
// are as they were.
Status move_file_replacing(const std::string& from, const std::string& to);

// Makes `path` a folder that only the current user can change, creating it when missing. On
// POSIX a folder that exists already must belong to the user and be closed to others (a shared
// temporary folder lets anyone create a name first); on Windows the user's own temporary folder
// is private already. Fails, touching nothing it does not own, when that cannot be had.
Status make_private_folder(const std::string& path);
