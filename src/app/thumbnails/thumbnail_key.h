#pragma once

#include <string>

// How the shared thumbnail cache names a picture: by its URI, and a file named for that URI's
// MD5 digest.

// "file://" and the absolute path, '/'-separated, each byte other than letters, digits and
// "-_.!~*'()/:@&=+$," percent-encoded in upper-case hex, as GLib spells a file's URI (the
// desktops' file managers make the cache's names from those): "/a b/ü.png" is
// "file:///a%20b/%C3%BC.png". A Windows path "C:\a.png" is "file:///C:/a.png".
std::string thumbnail_uri(const std::string& absolute_path);

// The thumbnail's file name for `uri`: its MD5 digest in lower-case hex, and ".png".
std::string thumbnail_cache_name(const std::string& uri);
