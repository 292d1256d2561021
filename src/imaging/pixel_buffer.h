#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// Zero-filled memory for a picture's pixels (or the file it is decoded from), taken straight
// from the kernel and backed by huge pages where it allows: a wallpaper-sized buffer is tens of
// megabytes, and touching it 4 KiB page by page costs more than decoding the picture on some
// machines. Freed, it goes straight back to the kernel too, not into malloc's free lists.
class PixelBuffer {
public:
    PixelBuffer() = default;
    explicit PixelBuffer(std::size_t count);  // throws std::bad_alloc
    // `count` pixels at `data`, in memory that `owner` keeps (a worker's shared memory): taken
    // over as they are, not copied, and given back with `owner` when the buffer goes.
    static PixelBuffer adopt(std::uint32_t* data, std::size_t count, std::shared_ptr<void> owner);
    ~PixelBuffer();
    PixelBuffer(PixelBuffer&& other) noexcept;
    PixelBuffer& operator=(PixelBuffer&& other) noexcept;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    std::uint32_t* data() { return data_; }
    const std::uint32_t* data() const { return data_; }
    std::size_t size() const { return count_; }
    std::uint32_t* begin() { return data_; }
    std::uint32_t* end() { return data_ + count_; }
    const std::uint32_t* begin() const { return data_; }
    const std::uint32_t* end() const { return data_ + count_; }

private:
    void release();

    std::uint32_t* data_ = nullptr;
    std::size_t count_ = 0;
    std::size_t mapped_bytes_ = 0;
    std::shared_ptr<void> owner_;
};

// Pixels for a picture of `count` pixels, zero-filled (what Image::allocate takes): from the
// source set below when there is one and it agrees, else as PixelBuffer(count).
PixelBuffer take_pixels(std::size_t count);

// For a while, pictures' pixels may come from elsewhere: zorv-decode decodes straight into the
// program's shared memory. `source` is asked first and declines with an empty buffer; an empty
// function ends it. Process-wide: set and cleared while no other thread takes pixels.
void set_pixel_source(std::function<PixelBuffer(std::size_t count)> source);
