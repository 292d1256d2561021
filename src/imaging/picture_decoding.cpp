/*
 * Decodes the image files in parallel, each into its own slot; both vectors get their full length
 * before a thread starts, so no element moves while it is being written.
 */
#include "imaging/picture_decoding.h"

#include <algorithm>
#include <thread>

#include "imaging/image_decoder.h"
#include "imaging/image_scaler.h"

Status decode_pictures(std::span<const std::string> image_paths, std::span<const Rect> monitors,
                       std::vector<Image>& pictures) {
    std::size_t count = std::min(image_paths.size(), monitors.size());
    pictures.clear();
    pictures.resize(count);
    std::vector<Status> results(count);
    auto decode = [&](std::size_t i) {
        results[i] =
            decode_image_file(image_paths[i], wanted_size(i, count, monitors), pictures[i]);
    };
    {
        // Each thread writes only its own picture and result; this one takes the first.
        std::vector<std::jthread> helpers;
        for (std::size_t i = 1; i < count; ++i) helpers.emplace_back(decode, i);
        if (count > 0) decode(0);
    }
    // Leaving the block above joined the helpers, so each result is final here.
    for (Status& result : results)
        if (!result.ok()) return result;
    return {};
}
