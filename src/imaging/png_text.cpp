/*
 * Reads and inserts PNG text chunks by byte offsets alone. Reading hops from chunk to chunk by the
 * stored lengths and does not verify checksums. Adding copies the signature and header chunk,
 * builds the new chunks with their checksums, then appends the rest of the file unchanged.
 */
#include "imaging/png_text.h"

#include <array>
#include <cstring>

namespace {

constexpr std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Each byte is widened before its shift, since a byte of 0x80 or more moved up 24 bits does not
// fit a signed int. 00 00 01 02 gives 258.
std::uint32_t big_endian_word(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

void append_word(std::string& out, std::uint32_t word) {
    for (int shift : {24, 16, 8, 0}) out += static_cast<char>((word >> shift) & 0xff);
}

// The CRC-32 of PNG chunks (and of zlib, gzip and Ethernet).
std::uint32_t chunk_crc(std::string_view bytes) {
    // Built on the first call and kept: entry n is the remainder of the byte n after eight shifts,
    // so the loop below takes a whole byte per step.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> made{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            made[n] = c;
        }
        return made;
    }();
    std::uint32_t crc = 0xffffffffu;
    for (char c : bytes) crc = table[(crc ^ static_cast<std::uint8_t>(c)) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

}  // namespace

std::optional<std::vector<PngText>> read_png_texts(std::span<const std::uint8_t> file) {
    if (file.size() < 8 || std::memcmp(file.data(), png_signature, 8) != 0) return std::nullopt;
    std::vector<PngText> texts;
    // `at` stands on a chunk's length field at the start of each round.
    std::size_t at = 8;
    while (at < file.size()) {
        // Length, type, data, CRC.
        if (file.size() - at < 12) return std::nullopt;
        const std::uint32_t length = big_endian_word(file.data() + at);
        // Compared by subtraction, which the check above keeps from going below zero; adding 12 to
        // a huge length could wrap where size_t has 32 bits.
        if (length > file.size() - at - 12) return std::nullopt;
        const std::string_view type(reinterpret_cast<const char*>(file.data() + at + 4), 4);
        const auto* data = reinterpret_cast<const char*>(file.data() + at + 8);
        if (type == "IEND") return texts;
        if (type == "tEXt") {
            std::string_view chunk(data, length);
            std::size_t end = chunk.find('\0');
            // A tEXt chunk without the zero that ends its keyword is passed over, and reading goes
            // on.
            if (end != std::string_view::npos)
                texts.emplace_back(std::string(chunk.substr(0, end)),
                                   std::string(chunk.substr(end + 1)));
        }
        at += std::size_t{length} + 12;
    }
    return std::nullopt;  // no IEND: the file was cut short
}

std::optional<std::string> add_png_texts(std::string_view png, std::span<const PngText> texts) {
    // The signature, then IHDR: 4 bytes of length (13), its type, 13 bytes, its CRC.
    constexpr std::size_t header_end = 8 + 4 + 4 + 13 + 4;
    // The size test comes first because the others read fixed offsets: the length at 8, the type
    // at 12.
    if (png.size() < header_end || std::memcmp(png.data(), png_signature, 8) != 0 ||
        png.substr(12, 4) != "IHDR" ||
        big_endian_word(reinterpret_cast<const std::uint8_t*>(png.data()) + 8) != 13)
        return std::nullopt;
    std::string out(png.substr(0, header_end));
    for (const auto& [keyword, text] : texts) {
        // One bad keyword gives up the whole result, including chunks already added.
        if (keyword.empty() || keyword.size() > 79 || keyword.find('\0') != std::string::npos)
            return std::nullopt;
        // The type is part of `chunk` because the checksum covers it, while the length field
        // counts the data alone, hence the minus 4. "Title" with "Sea" makes 13 bytes and a length
        // of 9.
        std::string chunk = "tEXt" + keyword;
        chunk += '\0';
        chunk += text;
        append_word(out, static_cast<std::uint32_t>(chunk.size() - 4));
        out += chunk;
        append_word(out, chunk_crc(chunk));
    }
    out += png.substr(header_end);
    return out;
}
