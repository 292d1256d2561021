#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "engine/settings_codec.h"
#include "platform/status.h"

// The engine's folder under the settings root, which holds the settings file; the uninstall
// mode removes exactly this folder.
inline constexpr const char* SETTINGS_FOLDER_NAME = "Zorv Wallpaper Changer";

// The settings file: read whole within a size bound, written in the order the engine took its
// copies, and, after a load that could not read it, moved aside as "<file>.bad" before the next
// write so that the user's hand edit is never overwritten.
//
// Thread-safe: writes are serialised by a mutex of its own, never the engine lock, so that a
// slow disk holds up nobody who needs the engine's fields.
class SettingsStore {
public:
    // Writes the file's text at a path; the result says why it failed.
    using Writer = std::function<Status(const std::string& path, const std::string& text)>;

    explicit SettingsStore(std::string path);

    const std::string& path() const { return path_; }
    // Whether there is a file at the path.
    bool exists() const;
    // The whole file; false with `error` set when it cannot be read or is too large to be one
    // of ours.
    bool read(std::string& text, std::string& error) const;
    // After a load that could not read the file (`loaded` false), the next write first moves it
    // aside; a load that read it cancels that.
    void note_load(bool loaded);
    // Writes `settings` unless a copy with a later `generation` has been written already: saves
    // may arrive out of order, and the file always ends with the latest state. Says on the
    // console whether it saved.
    void write(const EngineSettings& settings, std::uint64_t generation);

    // Replaces how the file's text is written (an atomic replace by default). Set before the
    // store is shared between threads.
    void set_writer(Writer writer) { writer_ = std::move(writer); }

private:
    std::string path_;
    Writer writer_;

    // Serialises the writes of the file.
    std::mutex save_mutex_;
    // Guarded by save_mutex_.
    std::uint64_t generation_written_ = 0;
    // Set when the file could not be read: the next write first moves it aside.
    bool keep_unreadable_file_ = false;
};

// The settings file's default writer: an atomic replace, flushed to disk.
Status replace_settings_file(const std::string& path, const std::string& text);
