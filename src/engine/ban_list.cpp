/*
 * Keeps a list of banned addresses in memory and mirrors it to a text file, one address per line.
 * The list lives twice: a vector holds the order for the file and for display, a set answers
 * lookups, and both change together under mutex_. Changes take a numbered text snapshot under that
 * lock and write it after releasing it, so lookups do not wait for the disk. A second lock,
 * write_mutex_, puts the writes in sequence.
 */
#include "engine/ban_list.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/file_steps.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace {

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool valid_utf8(std::string_view text) {
    // Decodes one character per round and checks its value. The bytes E2 82 AC give 2, then 2 * 64
    // + 2 = 130, then 130 * 64 + 44 = 8364, which is U+20AC and passes.
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length;
        std::uint32_t code;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // A character cut off by the end of the text is refused before its missing bytes are read.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by length: the smallest value that needs that many bytes. C0 80 decodes to 0,
        // below 0x80, and is refused as overlong.
        constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

}  // namespace

// Returns the reason an address cannot be a line of the file, or an empty string if it can. Both
// load() and add() ask here, so what add() accepts also passes when it is read back.
std::string BanList::line_problem(const std::string& address) {
    if (address.empty()) return "it is empty";
    if (address.size() > max_address_bytes)
        return "it is longer than " + std::to_string(max_address_bytes) + " bytes";
    if (!valid_utf8(address)) return "it is not valid UTF-8";
    // A line break inside an address would split it into two entries. The cast matters where char
    // is signed: UTF-8 bytes from 0x80 up would be negative and count as below 0x20.
    if (std::any_of(address.begin(), address.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return "it holds a control character";
    return {};
}

// Everything is gathered in locals and moved in under the lock at the end, so other threads see
// either the old list or the complete new one.
void BanList::load() {
    std::vector<std::string> order;
    std::unordered_set<std::string> banned;
    bool unreadable = false;
    const std::filesystem::path fs_path = to_fs_path(path_);
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(fs_path, error);
    if (error) {
        // A file that does not exist is no error: the list is simply empty.
        if (file_exists(path_))
            console_line("Could not read the list of pictures never to show again (" + path_ +
                         "): " + error.message());
    } else if (size > max_file_bytes) {
        console_line("The list of pictures never to show again (" + path_ +
                     ") is larger than 4 MiB and was not read; it will be kept as " + path_ +
                     ".bad.");
        // Makes the next write() deal with the existing file before it puts the new list in its
        // place.
        unreadable = true;
    } else {
        std::ifstream file(fs_path, std::ios::binary);
        std::string text(std::istreambuf_iterator<char>(file), {});
        if (!file && !file.eof()) {
            console_line("Could not read the list of pictures never to show again (" + path_ +
                         ").");
        }
        std::size_t line_number = 0;
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            // The last line may lack a line break; start then lands past the end of the text and
            // the loop stops.
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            start = end + 1;
            ++line_number;
            // The file is opened in binary mode, so the \r of a Windows line ending is still
            // there.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            const std::string where =
                "Skipped line " + std::to_string(line_number) + " of " + path_ + ": ";
            if (std::string problem = line_problem(line); !problem.empty()) {
                console_line(where + problem + ".");
                continue;
            }
            if (order.size() >= max_addresses) {
                console_line(where + "the list holds " + std::to_string(max_addresses) +
                             " addresses already.");
                continue;
            }
            // A repeated address keeps its first position. The set takes a copy, which leaves the
            // line free to be moved into the vector.
            if (banned.insert(line).second) order.push_back(std::move(line));
        }
    }
    std::lock_guard guard(mutex_);
    order_ = std::move(order);
    banned_ = std::move(banned);
    keep_unreadable_file_ = unreadable;
}

bool BanList::contains(const std::string& address) const {
    std::lock_guard guard(mutex_);
    return banned_.count(address) != 0;
}

std::vector<std::string> BanList::addresses() const {
    std::lock_guard guard(mutex_);
    return order_;
}

std::vector<std::string> BanList::without_banned(const std::vector<std::string>& candidates) const {
    std::vector<std::string> allowed;
    // Locked once for the whole pass, so all candidates are judged against the same state of the
    // list; their order is kept.
    std::lock_guard guard(mutex_);
    for (const std::string& candidate : candidates)
        if (banned_.count(candidate) == 0) allowed.push_back(candidate);
    return allowed;
}

// The caller must hold mutex_; this method does not lock it.
std::string BanList::text_locked() const {
    std::string text;
    for (const std::string& address : order_) {
        text += address;
        text += text_line_end();
    }
    return text;
}

Status BanList::add(const std::string& address) {
    if (std::string problem = line_problem(address); !problem.empty())
        return {"cannot keep \"" + address +
                "\" in the list of pictures never to show again: " + problem};
    std::string text;
    std::uint64_t generation;
    {
        std::lock_guard guard(mutex_);
        // An address already banned counts as success and causes no write, even when the list is
        // full.
        if (!banned_.insert(address).second) return {};
        if (order_.size() >= max_addresses) {
            // The insert above doubled as the duplicate test, so it is undone here to keep the set
            // and the vector equal.
            banned_.erase(address);
            return {"the list of pictures never to show again holds " +
                    std::to_string(max_addresses) + " addresses already"};
        }
        order_.push_back(address);
        text = text_locked();
        // Numbered under the same lock that covers the snapshot, so a higher number always means a
        // newer list.
        generation = ++generation_;
    }
    return write(text, generation);
}

Status BanList::remove(const std::string& address) {
    std::string text;
    std::uint64_t generation;
    {
        std::lock_guard guard(mutex_);
        if (banned_.erase(address) == 0) return {};
        std::erase(order_, address);
        text = text_locked();
        generation = ++generation_;
    }
    return write(text, generation);
}

// Must be called without mutex_ held, since it takes that lock itself, after write_mutex_. If
// snapshots 1 and 2 arrive as 2, 1, then 1 is dropped and reported as success: snapshot 2 was
// taken later and already includes that change.
Status BanList::write(const std::string& text, std::uint64_t generation) {
    std::lock_guard guard(write_mutex_);
    // Writes may arrive out of order; the file always ends with the latest list.
    if (generation <= generation_written_) return {};
    generation_written_ = generation;
    bool keep_aside;
    {
        std::lock_guard list_guard(mutex_);
        // Read and cleared in one step, so only the first write after such a load takes the branch
        // below.
        keep_aside = std::exchange(keep_unreadable_file_, false);
    }
    if (keep_aside) {
        // A file we could not read may be worth more to its owner than our list: moved aside,
        // never overwritten.
        const std::string kept = path_ + ".bad";
        if (Status moved = move_file_replacing(path_, kept); moved.ok())
            console_line("The unreadable list of pictures never to show again was kept as " + kept);
        else
            console_line(
                "Could not keep the unreadable list of pictures never to show again "
                "as " +
                kept + ": " + moved.error);
    }
    return replace_file_atomically(path_, text);
}
