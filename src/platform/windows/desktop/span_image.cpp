#include "platform/windows/desktop/span_image.h"

#include "platform/windows/desktop/picture_worker_windows.h"

std::wstring span_image_path(const std::wstring& first_full_path) {
    std::size_t folder_end = first_full_path.find_last_of(L"\\/");
    std::wstring folder =
        folder_end == std::wstring::npos ? L"" : first_full_path.substr(0, folder_end + 1);
    return folder + L"daily_wallpaper_changer_span.jpg";
}

// The pictures are decoded, laid out and encoded by zorv-decode, never in this process.
Status compose_span_image(std::span<const std::string> image_paths,
                          std::span<const DisplayMonitor> monitors,
                          const std::string& output_path) {
    return compose_span_in_worker(image_paths, monitors, output_path);
}
