/*
 * Derives a picture's cache file name in two steps, spelling its path as a URI and then hashing
 * that URI's exact bytes, so a single character escaped differently leads to another file.
 */
#include "app/thumbnails/thumbnail_key.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <string_view>

std::string thumbnail_uri(const std::string& absolute_path) {
    static constexpr std::string_view kept_as_is = "-_.!~*'()/:@&=+$,";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    // "C:/a.png" gets its third slash here; "/a.png" brings its own.
    if (!absolute_path.starts_with('/') && !absolute_path.starts_with('\\')) uri += '/';
    for (char c : absolute_path) {
        // Unsigned, as a negative char would index hex out of bounds; 0xC3 becomes "%C3".
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            uri += '/';
        } else if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                   (byte >= '0' && byte <= '9') || kept_as_is.find(c) != std::string_view::npos) {
            uri += c;
        } else {
            uri += '%';
            uri += hex[byte >> 4];
            uri += hex[byte & 0xf];
        }
    }
    return uri;
}

std::string thumbnail_cache_name(const std::string& uri) {
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray(uri.data(), static_cast<qsizetype>(uri.size())), QCryptographicHash::Md5);
    // 16 digest bytes give 32 hex digits.
    return digest.toHex().toStdString() + ".png";
}
