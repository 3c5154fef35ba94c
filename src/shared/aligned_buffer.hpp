// SPDX-License-Identifier: MIT
// A fixed-size byte buffer on a page boundary.
//
// The copy moves every byte of the image through such buffers. The kernel
// copies between the page cache and a buffer several times faster when the
// buffer starts on a cache-line boundary (measured: a read into a buffer 16
// bytes off a line ran at a quarter of the speed), and the allocator only
// promises 16 bytes; a page boundary settles it for every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

namespace fwsealcode::shared {

class AlignedBuffer {
  public:
    static constexpr std::size_t kAlignment = 4096;

    explicit AlignedBuffer(std::size_t size)
        : data_(static_cast<std::uint8_t*>(::operator new (size, std::align_val_t{kAlignment}))),
          size_(size) {}
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    ~AlignedBuffer() { ::operator delete (data_, std::align_val_t{kAlignment}); }

    std::span<std::uint8_t> bytes() { return {data_, size_}; }

  private:
    std::uint8_t* data_;
    std::size_t size_;
};

}  // namespace fwsealcode::shared
