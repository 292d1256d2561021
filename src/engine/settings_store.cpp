/*
 * Moves the settings file's text between the disk and the engine. Reading hands back the whole
 * text or a reason; the engine decodes it and reports through note_load whether that worked, and
 * the report decides what the next write does with the file already there. Each write brings a
 * copy of the settings with its generation number, and one mutex covers the report, the number and
 * the write itself.
 */
#include "engine/settings_store.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "engine/file_steps.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace {

// A settings file is a few kilobytes; anything this large is not one of ours.
constexpr std::uintmax_t SETTINGS_FILE_MAX_BYTES = std::uintmax_t{8} * 1024 * 1024;

}  // namespace

Status replace_settings_file(const std::string& path, const std::string& text) {
    return replace_file_atomically(path, text);
}

SettingsStore::SettingsStore(std::string path)
    : path_(std::move(path)), writer_(replace_settings_file) {}

bool SettingsStore::exists() const {
    return file_exists(path_);
}

bool SettingsStore::read(std::string& text, std::string& error) const {
    std::filesystem::path fs_path = to_fs_path(path_);
    std::error_code size_error;
    std::uintmax_t size = std::filesystem::file_size(fs_path, size_error);
    if (size_error) {
        error = "cannot read " + path_ + ": " + size_error.message();
        return false;
    }
    // The size is asked before opening, so that a huge file is refused without being read into
    // memory.
    if (size > SETTINGS_FILE_MAX_BYTES) {
        error = path_ + " is larger than 8 MiB";
        return false;
    }
    std::ifstream file(fs_path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path_ + ": " + std::strerror(errno);
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) {
        error = "cannot read " + path_;
        return false;
    }
    return true;
}

// Takes the mutex that writes hold, so it waits for a running write. It has to come before the
// next save, which otherwise goes by the previous load.
void SettingsStore::note_load(bool loaded) {
    std::lock_guard guard(save_mutex_);
    keep_unreadable_file_ = !loaded;
}

void SettingsStore::write(const EngineSettings& settings, std::uint64_t generation) {
    std::lock_guard guard(save_mutex_);
    // Saves may arrive out of order; the file always ends with the latest state.
    if (generation <= generation_written_) return;
    // Recorded before the write, whatever becomes of it: even after a failed write an older copy
    // is dropped. Generations must start above 0, the initial value.
    generation_written_ = generation;
    if (keep_unreadable_file_) {
        // The user's hand edit may be worth more than our defaults: move it aside, never over.
        std::string kept = path_ + ".bad";
        std::error_code error;
        std::filesystem::rename(to_fs_path(path_), to_fs_path(kept), error);
        if (error && file_exists(path_))
            console_line("Could not keep the unreadable settings file as " + kept + ": " +
                         error.message());
        else if (!error)
            console_line("The unreadable settings file was kept as " + kept);
        keep_unreadable_file_ = false;
    }
    Status status = writer_(path_, encode_settings(settings, text_line_end()));
    if (status.ok())
        console_line("Settings saved.");
    else
        console_line("Failed to save settings: " + status.error);
}
