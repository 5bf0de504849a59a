/*
 * Passes gathered bytes to the sink when the next field won't fit or writing finishes.
 */
#include "mesh/mesh_writer.h"

#include <limits>

namespace mesh {

static_assert(std::numeric_limits<float>::is_iec559, "the file holds IEEE 754 binary32 values");

void mesh_writer::flush() noexcept {
    const auto used = static_cast<std::size_t>(next_ - buffer_.get());
    if (!error_ && used != 0)
        error_ = out_.write(reinterpret_cast<const char*>(buffer_.get()), used);
    // Rewound even after an error, so later fields still find room.
    next_ = buffer_.get();
}

std::error_code mesh_writer::finish() noexcept {
    flush();
    return error_;
}

}  // namespace mesh
