#pragma once

#include <nlohmann/json.hpp>

// What zorv-fetch does for each task of its request. Each returns the result object, or throws
// (std::exception) when the request is malformed.
//
// "find": the online sources' choice of one picture (WallpaperScraper::find_wallpaper).
//   {"sources", "resolutions", "categories", "search_tags": [text], "shape": "landscape" |
//    "portrait", "gallery_host": text, "page_limits": limits, "peers": rule,
//    optional "passed_over": [text]}
//   -> {"url": text or null, "found_on_public_page": bool, "passed_over": n}
//   The addresses in "passed_over" are never offered; "passed_over" in the answer counts the
//   offers passed over for it.
// "download": one picture, its bytes written into descriptor "output".
//   {"url": text, "limits": limits, "peers": rule, "user_agent": text, "output": name}
//   -> {"bytes": n, "format": "JPEG"...} or {"failure": text, "refused": bool}
//   While the body comes, progress lines when its size is known, a few a second at most.
// "get": one small text file (the update check).
//   {"url": text, "limits": limits} -> {"status": n, "body": text} or {"failure": text}
nlohmann::json find_task(const nlohmann::json& request);
nlohmann::json download_task(const nlohmann::json& request);
nlohmann::json get_task(const nlohmann::json& request);
