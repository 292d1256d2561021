#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/image.h"
#include "platform/status.h"
#include "platform/wallpaper.h"

// Desktops that take one picture for all their monitors together (GNOME's "spanned" option,
// pcmanfm-qt's whole-desktop wallpaper) get one picture per monitor as a single whole-desktop
// picture: each monitor's picture filled to its place in the box around all the monitors.

// How the copies of such pictures end (see fresh_copy.h): the setters tell by it that the
// desktop shows a picture we spanned, not one the user chose.
inline constexpr std::string_view spanned_suffix = ".spanned.jpg";

// Where the monitors lie in the box around all of them (`box` its size): the same places moved
// so that the box starts at 0,0, since monitors may start anywhere, also left of or above 0,0.
// Empty monitors take no room. Pure.
std::vector<Rect> places_in_box(std::span<const DisplayMonitor> monitors, Size& box);

// The whole-desktop picture as a JPEG file (quality 95): monitor i of `monitors` shows
// `image_paths[i % n]` filled and cropped at the centre; what no monitor covers is black. The
// pictures are decoded at the same time. Fails when a picture cannot be decoded or when there
// is no monitor.
Status make_spanned_image(std::span<const std::string> image_paths,
                          std::span<const DisplayMonitor> monitors, std::string& jpeg);

// Makes that picture and hands it over as a fresh copy ending in spanned_suffix.
Status with_spanned_image(std::span<const std::string> image_paths,
                          std::span<const DisplayMonitor> monitors,
                          const std::function<Status(const std::string& copy_path)>& hand_over);

// Whether `path` is a whole-desktop picture that with_spanned_image handed over.
bool is_spanned_copy(const std::string& path);
