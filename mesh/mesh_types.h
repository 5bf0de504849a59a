#pragma once

#include <cstdint>

namespace mesh {

// Vertex and face counts, and the vertex indices of a face.
using count = std::uint16_t;

struct vertex {
    float x;
    float y;
    float z;
};

// One triangle: the first three indices of a face line, in listing order.
struct face {
    count a;
    count b;
    count c;
};

}  // namespace mesh
