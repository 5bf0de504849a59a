/*
 * Checks the bytes that mesh::mesh_writer hands to a sink: counts and indices take two bytes and
 * coordinates four, all little-endian, with nothing between them. Values go through a cursor and
 * counts through the writer itself, in file order. The output is compared after finish, which
 * reports any failure as an error code. The last test uses a sink that refuses every write to see
 * how a failure is kept.
 */
#include "mesh/mesh_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <string>

#include "base/byte_stream.h"
#include "tests/support/hex.h"
#include "tests/support/memory_streams.h"

namespace {

using test_support::hex;

// One value at a time, as a pass writes the lines it reads with care.
template <class T>
void write_one(mesh::mesh_writer& writer, const T& value) {
    // The cursor is closed again before returning, so write_count and finish are called with none
    // open.
    auto cursor = writer.open_cursor();
    writer.write(cursor, value);
    writer.close_cursor(cursor);
}

TEST(mesh_writer, writes_the_triangle_to_its_hand_checked_bytes) {
    test_support::memory_sink sink;
    mesh::mesh_writer writer(sink);
    writer.write_count(3);
    write_one(writer, mesh::vertex{0, 0, 0});
    write_one(writer, mesh::vertex{1, 0, 0});
    write_one(writer, mesh::vertex{0, 1, 0});
    writer.write_count(1);
    write_one(writer, mesh::face{0, 1, 2});
    EXPECT_FALSE(writer.finish());
    EXPECT_EQ(sink.bytes(), hex("0300"
                                "00000000 00000000 00000000"
                                "0000803f 00000000 00000000"
                                "00000000 0000803f 00000000"
                                "0100"
                                "0000 0100 0200"));
}

struct value_case {
    const char* name;
    float value;
    const char* bytes;
};

// The smallest subnormal has only its lowest bit set, so flushing it to zero would show. The last
// row's bit pattern yields the bytes 1a 0a 0d 0a, which a text-mode conversion could alter.
const value_case value_cases[] = {
    {"one", 1.0f, "0000803f"},
    {"negative_zero", -0.0f, "00000080"},
    {"infinity", std::numeric_limits<float>::infinity(), "0000807f"},
    {"negative_infinity", -std::numeric_limits<float>::infinity(), "000080ff"},
    {"smallest_subnormal", std::numeric_limits<float>::denorm_min(), "01000000"},
    {"line_feed_bytes_stay", std::bit_cast<float>(0x0a0d0a1au), "1a0a0d0a"},
};

void PrintTo(const value_case& c, std::ostream* out) {
    *out << c.name;
}

class coordinate_bytes : public testing::TestWithParam<value_case> {};

TEST_P(coordinate_bytes, little_endian_bit_for_bit) {
    test_support::memory_sink sink;
    mesh::mesh_writer writer(sink);
    write_one(writer, mesh::vertex{GetParam().value, 0, 0});
    EXPECT_FALSE(writer.finish());
    // No count was written first, so x sits at offset 0.
    EXPECT_EQ(sink.bytes().substr(0, 4), hex(GetParam().bytes));
}

INSTANTIATE_TEST_SUITE_P(cases, coordinate_bytes, testing::ValuesIn(value_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// 65535 reads the same in either byte order; 10 as 0a00 and 0x0102 as 0201 are what show the
// order.
TEST(mesh_writer, counts_and_indices_are_little_endian) {
    test_support::memory_sink sink;
    mesh::mesh_writer writer(sink);
    writer.write_count(65535);
    writer.write_count(10);
    write_one(writer, mesh::face{0x0a0d, 0x0102, 0x1a00});
    EXPECT_FALSE(writer.finish());
    EXPECT_EQ(sink.bytes(), hex("ffff 0a00 0d0a 0201 001a"));
}

TEST(mesh_writer, largest_mesh_passes_through_its_buffer_whole) {
    test_support::memory_sink sink;
    mesh::mesh_writer writer(sink);
    writer.write_count(65535);
    for (int i = 0; i != 65535; ++i)
        write_one(writer, mesh::vertex{static_cast<float>(i), -1, 2});
    writer.write_count(65535);
    for (int i = 0; i != 65535; ++i) {
        // The cast is needed because braces reject narrowing from int.
        const auto n = static_cast<mesh::count>(i);
        write_one(writer, mesh::face{n, n, n});
    }
    EXPECT_FALSE(writer.finish());
    const std::string& out = sink.bytes();
    // Stops the test on a short output, where the substr calls below could throw. The last vertex
    // starts at 2 + 12 * 65534, and its x, 65534.0f, has the bits 0x477ffe00.
    ASSERT_EQ(out.size(), 4u + 12u * 65535u + 6u * 65535u);
    // The last vertex and the last face, past many buffer flushes.
    EXPECT_EQ(out.substr(2 + 12 * 65534, 12), hex("00fe7f47 000080bf 00000040"));
    EXPECT_EQ(out.substr(out.size() - 6), hex("feff feff feff"));
}

class refusing_sink final : public base::byte_sink {
  public:
    std::error_code write(const char*, std::size_t) noexcept override {
        ++writes;
        return std::make_error_code(std::errc::no_space_on_device);
    }
    int writes = 0;
};

// The vertices come to 2000 * 12 = 24000 bytes against the 4096 given to the writer, so the sink
// is reached before finish. A single recorded write shows that neither the later vertices nor
// finish tried the sink again, and both calls report the same error.
TEST(mesh_writer, keeps_the_first_failure_and_writes_nothing_after_it) {
    refusing_sink sink;
    mesh::mesh_writer writer(sink, 4096);
    for (int i = 0; i != 2000; ++i)
        write_one(writer, mesh::vertex{1, 2, 3});
    EXPECT_EQ(writer.error(), std::errc::no_space_on_device);
    EXPECT_EQ(writer.finish(), std::errc::no_space_on_device);
    EXPECT_EQ(sink.writes, 1);
}

}  // namespace
