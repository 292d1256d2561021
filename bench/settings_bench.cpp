// One settings save: encoding, writing beside, flushing to disk and renaming over the old file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/wallpaper_manager.h"

namespace {

void BM_SaveSettingsWithTenHistoryEntries(benchmark::State& state) {
    std::error_code no_temp;
    std::filesystem::path temp = std::filesystem::temp_directory_path(no_temp);
    if (no_temp) temp = "/tmp";
    std::string pattern = (temp / "zorv-bench-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so the string must be writable and holds the
    // directory's real name from here on.
    if (!::mkdtemp(pattern.data())) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    ::setenv("HOME", pattern.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (pattern + "/.cache").c_str(), 1);
    ::setenv("TMPDIR", pattern.c_str(), 1);
    // Silence the "Settings saved." lines while measuring; the report comes afterwards.
    std::fflush(stdout);
    int saved_stdout = ::dup(STDOUT_FILENO);
    int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    {
        // Built after the environment is set, so that what it reads there names the temporary
        // directory, and destroyed at the end of this block, while stdout is still silenced and
        // the directory still exists.
        WallpaperManager manager;
        // The history comes in as a settings file's does.
        EngineSettings settings = manager.snapshot().settings;
        for (int i = 0; i < 10; ++i)
            settings.history.push_back("https://images.example.org/images/wallpapers/a-long-name-" +
                                       std::to_string(i) + "-3840x2160.jpg");
        // The stream is a temporary, flushed and closed at the semicolon, before load_settings
        // reads the file.
        std::ofstream(manager.settings_path(), std::ios::binary) << encode_settings(settings, "\n");
        manager.load_settings();
        for (auto _ : state) manager.save_settings();
    }
    // What stdio still buffers must leave while the descriptor points at /dev/null; flushed after
    // the dup2, it would land in the report.
    std::fflush(stdout);
    ::dup2(saved_stdout, STDOUT_FILENO);
    ::close(saved_stdout);
    ::close(null_fd);
    std::filesystem::remove_all(pattern);
}
BENCHMARK(BM_SaveSettingsWithTenHistoryEntries)->Unit(benchmark::kMicrosecond);

// Works in memory with no manager and no file, on a history of the same length, so that the gap to
// the benchmark above is roughly the cost of the save around the encoding.
void BM_EncodeSettingsOnly(benchmark::State& state) {
    EngineSettings settings;
    settings.sources = {"https://wallpapers.example.org/"};
    for (int i = 0; i < 10; ++i)
        settings.history.push_back("https://images.example.org/images/wallpapers/a-long-name-" +
                                   std::to_string(i) + "-3840x2160.jpg");
    for (auto _ : state) benchmark::DoNotOptimize(encode_settings(settings, "\n"));
}
BENCHMARK(BM_EncodeSettingsOnly);

}  // namespace

BENCHMARK_MAIN();
