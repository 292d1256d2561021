#pragma once

#include <string>

// The small file steps that the engine's parts share. Paths are UTF-8.

// Creates the folder and its parents when missing; throws std::runtime_error naming the folder
// when that fails.
void create_folder(const std::string& folder);

// Whether anything is at `path`; false when that cannot be told.
bool file_exists(const std::string& path);

// Removes the file at `path`, if any; a failure is ignored.
void remove_file(const std::string& path);

// Random hexadecimal digits, for names that no other process picks.
std::string random_hex();
