/*
 * Wraps filesystem and random-number steps for the engine: a failed folder creation becomes an
 * exception, while the existence check and the removal swallow their errors.
 */
#include "engine/file_steps.h"

#include <filesystem>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/files.h"

void create_folder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(to_fs_path(folder), error);
    // A folder that already exists sets no error, so repeated calls succeed.
    if (error) throw std::runtime_error("cannot create folder " + folder + ": " + error.message());
}

bool file_exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(to_fs_path(path), error);
}

void remove_file(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(to_fs_path(path), ignored);
}

std::string random_hex() {
    std::random_device device;
    std::ostringstream text;
    // Neither number is padded, so the length of the text varies.
    text << std::hex << device() << device();
    return text.str();
}
