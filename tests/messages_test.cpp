#include "console/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "base/byte_stream.h"
#include "tests/support/memory_streams.h"

namespace {

// The one message that tells a user where to find their mesh gives both
// names whole, however long: a path of Windows's full length in UTF-8 is
// far longer than any line buffer.
TEST(messages, the_names_of_a_mesh_kept_apart_are_given_whole) {
    const std::string folder =
        "C:\\" + std::string(300, 'd') + "\\\xC3\xBC" + std::string(300, 'e');
    const std::string old_mesh = folder + "\\cube.b3d.~old123";
    const std::string new_mesh = folder + "\\cube.b3d.~new456";
    test_support::memory_sink out;
    console::write_cannot_write_moved_aside(
        out, "cube.b3d", std::make_error_code(std::errc::permission_denied), old_mesh, new_mesh);
    const std::string& text = out.bytes();
    EXPECT_TRUE(text.starts_with("Cannot write cube.b3d: ")) << text;
    EXPECT_TRUE(
        text.ends_with("; the old mesh is now " + old_mesh + " and the new one " + new_mesh + "\n"))
        << text.size() << " bytes";
    EXPECT_EQ(text.find('\n'), text.size() - 1);
}

}  // namespace
