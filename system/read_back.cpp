/*
 * Sums a mesh in blocks of 32 bytes and compares that sum with one taken earlier when a temporary
 * is read back. Bytes may come in pieces of any size, since an unfinished block waits in the
 * object for the next piece, so the cuts do not change the sum. On success the bytes read stay in
 * the caller's memory.
 */
#include "system/read_back.h"

#include <cstring>

namespace platform {

void mesh_checksum::mix(const char* block) noexcept {
    // Four lanes, so that the multiplications do not wait on one another.
    for (std::size_t lane = 0; lane != 4; ++lane) {
        std::uint64_t word;
        std::memcpy(&word, block + 8 * lane, sizeof word);
        const std::uint64_t h = lanes_[lane] ^ word;
        // An odd multiplier and a rotation lose no bits, so two different words never bring the
        // same lane to the same state.
        lanes_[lane] = ((h << 29) | (h >> 35)) * 0x9E3779B97F4A7C15ull;
    }
}

void mesh_checksum::add(const char* bytes, std::size_t size) noexcept {
    size_ += size;
    if (pending_size_ != 0) {
        // With 20 bytes pending and 50 coming, 12 fill the block, 32 are mixed straight from the
        // input and 6 wait.
        const std::size_t taken = size < 32 - pending_size_ ? size : 32 - pending_size_;
        std::memcpy(pending_ + pending_size_, bytes, taken);
        pending_size_ += taken;
        bytes += taken;
        size -= taken;
        if (pending_size_ != 32) return;
        mix(pending_);
        pending_size_ = 0;
    }
    for (; size >= 32; bytes += 32, size -= 32)
        mix(bytes);
    std::memcpy(pending_, bytes, size);
    pending_size_ = size;
}

std::uint64_t mesh_checksum::value() const noexcept {
    // Finishing a copy lets more bytes be added later. The size in the result tells zeros at the
    // mesh's end from the padding.
    mesh_checksum last = *this;
    std::memset(last.pending_ + pending_size_, 0, 32 - pending_size_);
    last.mix(last.pending_);
    return last.lanes_[0] ^ (last.lanes_[1] * 3) ^ (last.lanes_[2] * 5) ^ (last.lanes_[3] * 7) ^
           size_;
}

std::error_code read_back(positioned_reader& temporary, std::uint64_t size, std::uint64_t written,
                          mesh_in_memory& memory) noexcept {
    for (int attempt = 0; attempt != 2; ++attempt) {
        if (attempt != 0) {
            memory.clear();
            if (const auto failure = temporary.read_afresh()) return failure;
        }
        // Read straight into memory: a block on the stack would not fit a
        // small stack limit.
        char* const into = memory.extend(static_cast<std::size_t>(size));
        if (into == nullptr) return std::make_error_code(std::errc::not_enough_memory);
        if (const auto failure = temporary.read_at(0, into, static_cast<std::size_t>(size)))
            return failure;
        mesh_checksum read;
        read.add(into, static_cast<std::size_t>(size));
        if (read.value() == written) return {};
    }
    return std::make_error_code(std::errc::io_error);
}

}  // namespace platform
