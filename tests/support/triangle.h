#pragma once

// The small listing the end-to-end tests convert, its mesh and its console text.

#include <string>

#include "tests/support/hex.h"

namespace test_support {

inline const std::string prompt = "FileName (without .x):";

// Three vertices and one face; the bytes below were worked out by hand.
inline const std::string triangle =
    "3;\n"
    "0.000000;0.000000;0.000000;,\n"
    "1.000000;0.000000;0.000000;,\n"
    "0.000000;1.000000;0.000000;;\n"
    "\n"
    "1;\n"
    "3;0,1,2;;\n";

// The same as Windows writes it.
inline const std::string triangle_crlf =
    "3;\r\n0.000000;0.000000;0.000000;,\r\n1.000000;0.000000;0.000000;,\r\n"
    "0.000000;1.000000;0.000000;;\r\n\r\n1;\r\n3;0,1,2;;\r\n";

inline const std::string triangle_b3d =
    hex("0300"
        "00000000 00000000 00000000"
        "0000803f 00000000 00000000"
        "00000000 0000803f 00000000"
        "0100"
        "0000 0100 0200");

inline std::string converted(const std::string& output_name, const std::string& counts) {
    return prompt + "Writing out to: " + output_name + "\n" + counts + "Parsing complete\n";
}

inline const std::string triangle_run = converted("tri.b3d", "3 verticies\n1 polygons\n");

// Messages as the console shows them: standard output is in text mode on Windows.
inline std::string console_text(const std::string& lines) {
#if defined(_WIN32)
    std::string text;
    for (const char c : lines) {
        if (c == '\n') text += '\r';
        text += c;
    }
    return text;
#else
    return lines;
#endif
}

}  // namespace test_support
