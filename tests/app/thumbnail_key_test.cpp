// The names the shared thumbnail cache gives pictures: the URI the desktops' file managers
// spell for a path, and the MD5 of it.
#include <gtest/gtest.h>

#include "app/thumbnails/thumbnail_key.h"

namespace {

TEST(ThumbnailKey, IsTheMd5OfTheUriThatGLibSpellsForThePath) {
    const std::pair<const char*, const char*> uris[] = {
        {"/home/jens/photos/me.png", "file:///home/jens/photos/me.png"},
        {"/a b/c#d?e%f.png", "file:///a%20b/c%23d%3Fe%25f.png"},
        {"/ü/(1)+[2],x=y@z~_-.jpg", "file:///%C3%BC/(1)+%5B2%5D,x=y@z~_-.jpg"},
        {"C:\\Users\\me\\a b.png", "file:///C:/Users/me/a%20b.png"},
    };
    for (const auto& [path, uri] : uris) EXPECT_EQ(thumbnail_uri(path), uri) << path;
    // The example of the thumbnail cache's own rules.
    EXPECT_EQ(thumbnail_cache_name("file:///home/jens/photos/me.png"),
              "c6ee772d9e49320e97ec29a7eb5b1697.png");
}

}  // namespace
