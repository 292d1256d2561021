/*
 * Owns pixel memory that comes from one of three places: an anonymous mapping, the heap under the
 * address sanitizer, or memory adopted together with an owner. take_pixels asks the process-wide
 * source first and falls back to a buffer of its own. Moves empty the buffer they take from, and
 * release gives the memory back in the way that matches its origin.
 */
#include "imaging/pixel_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define ZORV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORV_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

#ifdef ZORV_ADDRESS_SANITIZER
// The sanitizer sees past the end of heap blocks, not of mappings: test builds use the heap.
constexpr bool use_heap = true;
#else
constexpr bool use_heap = false;
#endif

}  // namespace

PixelBuffer::PixelBuffer(std::size_t count) : count_(count) {
    if (count == 0) return;
    if constexpr (use_heap) {
        data_ = new std::uint32_t[count]();
        return;
    }
    // Rounded up to whole huge pages: 1920x1080 pixels are 8294400 bytes and take four, 8388608
    // bytes.
    std::size_t bytes = (count * sizeof(std::uint32_t) + huge_page - 1) / huge_page * huge_page;
    // Huge pages need an aligned start: map one huge page more and trim both ends.
    std::size_t mapped = bytes + huge_page;
    void* start =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED) throw std::bad_alloc();
    auto address = reinterpret_cast<std::uintptr_t>(start);
    // With a start at 3 MiB the aligned one is 4 MiB, and 1 MiB is trimmed at each end. With a
    // start already aligned, the whole spare huge page goes as the tail.
    std::uintptr_t aligned = (address + huge_page - 1) / huge_page * huge_page;
    if (aligned > address) ::munmap(start, aligned - address);
    std::size_t tail = address + mapped - (aligned + bytes);
    if (tail) ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    data_ = reinterpret_cast<std::uint32_t*>(aligned);
    mapped_bytes_ = bytes;
    ::madvise(data_, mapped_bytes_, MADV_HUGEPAGE);  // a hint: without it, plain pages
}

PixelBuffer PixelBuffer::adopt(std::uint32_t* data, std::size_t count,
                               std::shared_ptr<void> owner) {
    PixelBuffer buffer;
    buffer.data_ = data;
    buffer.count_ = count;
    buffer.owner_ = std::move(owner);
    return buffer;
}

namespace {

std::function<PixelBuffer(std::size_t count)>& pixel_source() {
    // Built on first use, so it does not depend on the order in which static objects are
    // initialised.
    static std::function<PixelBuffer(std::size_t count)> source;
    return source;
}

}  // namespace

PixelBuffer take_pixels(std::size_t count) {
    // A buffer of any other size than asked for counts as declined and is dropped.
    if (pixel_source() && count > 0)
        if (PixelBuffer given = pixel_source()(count); given.size() == count) return given;
    return PixelBuffer(count);
}

void set_pixel_source(std::function<PixelBuffer(std::size_t count)> source) {
    pixel_source() = std::move(source);
}

PixelBuffer::~PixelBuffer() {
    release();
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      count_(std::exchange(other.count_, 0)),
      mapped_bytes_(std::exchange(other.mapped_bytes_, 0)),
      owner_(std::move(other.owner_)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
    // Without this test, assigning a buffer to itself would release the pixels it is meant to
    // keep.
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        count_ = std::exchange(other.count_, 0);
        mapped_bytes_ = std::exchange(other.mapped_bytes_, 0);
        owner_ = std::move(other.owner_);
    }
    return *this;
}

void PixelBuffer::release() {
    // The owner is tested first because adopted memory came from neither new nor the mapping
    // above; a non-null owner_ is what marks it.
    if (owner_)
        owner_.reset();
    else if (data_ && use_heap)
        delete[] data_;
    else if (data_)
        ::munmap(data_, mapped_bytes_);
    data_ = nullptr;
    count_ = 0;
    mapped_bytes_ = 0;
}
