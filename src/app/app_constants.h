/*
 * Gives the desktop program one place for its names, version and colours, as inline constants that
 * need no definition in a source file.
 */
#pragma once

// Program-wide constants of the desktop program.

inline constexpr const char* APP_TITLE = "Zorv Wallpaper Changer";
inline constexpr const wchar_t* my_app_id = L"Zorv.Wallpaper.Changer.v2";
// The name of the single-instance mutex on Windows.
inline constexpr const wchar_t* INSTANCE_KEY = L"Zorv.Wallpaper.Changer.v2.instance";
inline constexpr const char* CURRENT_VERSION = "2.0.0";
inline constexpr const char* APP_NAME = "Zorv_Wallpaper_Changer";
inline constexpr const char* DESKTOP_FILE_NAME = "zorv-wallpaper-changer";

// Palette.
inline constexpr const char* BG_COLOR = "#0F1113";
// A palette colour reaches the style sheet only through the table in style_sheet() of
// appearance.cpp, which replaces "@SIDEBAR_COLOR@" and its like; a new constant needs a row there
// too.
inline constexpr const char* SIDEBAR_COLOR = "#181D21";
inline constexpr const char* CARD_COLOR = "#20262B";
inline constexpr const char* SECONDARY_CARD = "#2A3138";
inline constexpr const char* ACCENT_CYAN = "#00F2FF";
inline constexpr const char* ACCENT_BLUE = "#007BFF";
inline constexpr const char* NEON_RED = "#FF3131";
inline constexpr const char* TEXT_SECONDARY = "#94A3B8";
inline constexpr const char* ACCENT_YELLOW = "#FFD60A";

// Fixed colours of single uses.
inline constexpr const char* STATUS_GREEN = "#10B981";
inline constexpr const char* STATUS_AMBER = "#F59E0B";
// A colour name, not hex digits: QColor takes both, a parser of "#RRGGBB" would not.
inline constexpr const char* STATUS_YELLOW = "yellow";
