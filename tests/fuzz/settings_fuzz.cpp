// The settings decoder on any text; what it accepts is written and read back to the same
// settings (the file keeps the last ten history entries).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/settings_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    DecodedSettings first = decode_settings(text, EngineSettings{});
    if (!first.settings) return 0;
    EngineSettings expected = *first.settings;
    if (expected.history.size() > HISTORY_FILE_LIMIT)
        expected.history.erase(expected.history.begin(),
                               expected.history.end() - HISTORY_FILE_LIMIT);
    for (std::string_view line_end : {"\n", "\r\n"}) {
        DecodedSettings again =
            decode_settings(encode_settings(*first.settings, line_end), EngineSettings{});
        if (!again.settings || !again.ignored_keys.empty()) std::abort();
        if (!(*again.settings == expected)) std::abort();
    }
    return 0;
}
