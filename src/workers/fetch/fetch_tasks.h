#pragma once

#include <nlohmann/json.hpp>

// What zorv-fetch does for each task of its request. Each returns the result object, or throws
// (std::exception) when the request is malformed.
//
// "find": the online sources' choice of one picture (WallpaperScraper::find_wallpaper).
//   {"sources", "resolutions", "categories", "search_tags": [text], "shape": "landscape" |
//    "portrait", "gallery_host": text, "page_limits": limits, "peers": rule}
//   -> {"url": text or null, "found_on_public_page": bool}
// "download": one picture, its bytes written into descriptor "output".
//   {"url": text, "limits": limits, "peers": rule, "user_agent": text, "output": name}
//   -> {"bytes": n, "format": "JPEG"...} or {"failure": text, "refused": bool}
// "find_and_download": the choice and, when there is one, its download, in one run: what a
//   change cycle asks. The request of "find" with "download": {"limits", "user_agent",
//   "output"}; the download follows the rule for where the picture was found. Before it
//   starts, the console line "Downloading {url}..." says which picture it is.
//   -> the result of "find", with "download": the result of "download" when a url was found
// "links": every link of a page, as a browser resolves it (the developers' --links): of the
//   page at "url", or of the file in descriptor "input" whose address is "base". Each link is
//   said as a console line, the JSON object {"href", "url", "text"}; as many as one run may
//   say, the rest are counted.
//   -> {"links": n, "left_off": n} or {"failure": text}
// "get": one small text file (the update check).
//   {"url": text, "limits": limits} -> {"status": n, "body": text} or {"failure": text}
nlohmann::json find_task(const nlohmann::json& request);
nlohmann::json download_task(const nlohmann::json& request);
nlohmann::json find_and_download_task(const nlohmann::json& request);
nlohmann::json links_task(const nlohmann::json& request);
nlohmann::json get_task(const nlohmann::json& request);
