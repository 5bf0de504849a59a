// Every coordinate text of the number forms small enough to take whole,
// with a minus and without: one or two integer digits (so 0d too) and one to
// six decimals (2.4 x 10^8 texts), one integer digit and seven decimals
// (2 x 10^8), integer parts of three to five digits with fewer decimals, the
// short forms again with a blank after each ';', and printf's %e with one to
// four decimals and every exponent whose power of ten stays exact. Each is
// read by every kernel this processor runs and compared bit for bit with
// strtod's correctly rounded double cast to float, and with the general way.
// Prints how long each form took; exits 1 at the first difference.

#include <bit>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernels/line_kernel.h"
#include "mesh/listing_numbers.h"
#include "tests/support/kernel_names.h"
#include "tests/support/kernel_readers.h"

namespace {

// A text as a line holds it: a line feed after it, and room to read past
// it, which the line conversion needs.
struct text {
    char bytes[24 + 48];
    int size;
};

text make_text(bool negative, const std::string& integer, int fraction, int decimals,
               const std::string& exponent) {
    text t{};
    char* p = t.bytes;
    if (negative) *p++ = '-';
    for (const char c : integer)
        *p++ = c;
    *p++ = '.';
    for (int i = decimals - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    p += decimals;
    for (const char c : exponent)
        *p++ = c;
    t.size = static_cast<int>(p - t.bytes);
    *p = '\n';
    return t;
}

// One form: its integer parts, its count of decimals, what stands between
// the numbers, and its exponents (none, or each of them in turn).
struct form {
    std::string name;
    std::vector<std::string> integers;
    int decimals;
    std::string separator;
    std::vector<std::string> exponents;
};

std::uint32_t reference(const text& t) {
    double value = 0;
    std::from_chars(t.bytes, t.bytes + t.size, value);
    return std::bit_cast<std::uint32_t>(static_cast<float>(value));
}

std::uint32_t general(const text& t) {
    return std::bit_cast<std::uint32_t>(mesh::parse_line_decimal(t.bytes, t.bytes + t.size).value);
}

[[noreturn]] void differ(const char* kernel, const std::string& line, const text& t,
                         std::uint32_t got, std::uint32_t want) {
    std::printf("%s kernel differs on %.*s in line %s: %08x, not %08x\n", kernel, t.size, t.bytes,
                line.c_str(), got, want);
    std::exit(1);
}

// Every text of one form, three to a line; false at the first difference.
bool sweep(const std::vector<kernels::line_kernel>& kernels, const form& f) {
    int fractions = 1;
    for (int i = 0; i != f.decimals; ++i)
        fractions *= 10;
    // Laid out as the reader's buffer: readable before the line and well past it.
    std::vector<char> buffer(16 + 256 + 64, '\n');
    char* const first = buffer.data() + 16;
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t texts = 0;
    for (const bool negative : {false, true}) {
        for (const auto& integer : f.integers) {
            for (const auto& exponent : f.exponents) {
                for (int fraction = 0; fraction < fractions; fraction += 3) {
                    text t[3];
                    for (int i = 0; i != 3; ++i)
                        t[i] = make_text(negative, integer, (fraction + i) % fractions, f.decimals,
                                         exponent);
                    std::uint32_t want[3];
                    char* p = first;
                    for (int i = 0; i != 3; ++i) {
                        want[i] = reference(t[i]);
                        if (general(t[i]) != want[i])
                            differ("general", "", t[i], general(t[i]), want[i]);
                        if (i != 0) {
                            std::memcpy(p, f.separator.data(), f.separator.size());
                            p += f.separator.size();
                        }
                        std::memcpy(p, t[i].bytes, static_cast<std::size_t>(t[i].size));
                        p += t[i].size;
                    }
                    *p++ = ';';
                    *p++ = ',';
                    *p++ = '\r';
                    *p = '\n';
                    for (const auto k : kernels) {
                        mesh::vertex v{};
                        if (test_support::readers_of(k).vertex_line(first, first + 254, v) ==
                            nullptr) {
                            std::printf("%s kernel refused %.*s\n",
                                        std::string(test_support::kernel_name(k)).c_str(),
                                        static_cast<int>(p - first), first);
                            return false;
                        }
                        const std::uint32_t got[3] = {std::bit_cast<std::uint32_t>(v.x),
                                                      std::bit_cast<std::uint32_t>(v.y),
                                                      std::bit_cast<std::uint32_t>(v.z)};
                        for (int i = 0; i != 3; ++i) {
                            if (got[i] != want[i]) {
                                differ(std::string(test_support::kernel_name(k)).c_str(),
                                       std::string(first, p), t[i], got[i], want[i]);
                            }
                        }
                    }
                    texts += 3;
                }
            }
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::printf("%s: %llu texts in %.1f s\n", f.name.c_str(),
                static_cast<unsigned long long>(texts), took.count());
    return true;
}

// Every integer part of `digits` digits, leading zeros and all.
std::vector<std::string> integer_parts(int digits) {
    int count = 1;
    for (int i = 0; i != digits; ++i)
        count *= 10;
    std::vector<std::string> parts;
    for (int n = 0; n != count; ++n) {
        std::string part = std::to_string(n);
        parts.push_back(std::string(static_cast<std::size_t>(digits) - part.size(), '0') + part);
    }
    return parts;
}

std::vector<form> forms() {
    std::vector<std::string> up_to_two = integer_parts(1);
    for (const auto& two : integer_parts(2))
        up_to_two.push_back(two);
    const std::vector<std::string> plain = {""};
    // %e's exponents: two digits and a sign, each power of ten within 10^22
    // of the mantissa's.
    std::vector<std::string> exponents;
    for (int e = -18; e <= 22; ++e) {
        char text[8];
        std::snprintf(text, sizeof text, "e%c%02d", e < 0 ? '-' : '+', e < 0 ? -e : e);
        exponents.push_back(text);
    }
    std::vector<form> all;
    for (int d = 1; d <= 6; ++d)
        all.push_back({std::to_string(d) + " decimals after one or two integer digits", up_to_two,
                       d, ";", plain});
    all.push_back({"7 decimals after one integer digit", integer_parts(1), 7, ";", plain});
    for (int digits = 3; digits <= 5; ++digits) {
        for (int d = 1; d <= 6 - digits + 1; ++d) {
            all.push_back({std::to_string(d) + " decimals after " + std::to_string(digits) +
                               " integer digits",
                           integer_parts(digits), d, ";", plain});
        }
    }
    for (int d = 1; d <= 5; ++d)
        all.push_back({std::to_string(d) + " decimals after one or two integer digits, a blank "
                                           "after each ';'",
                       up_to_two, d, "; ", plain});
    for (int d = 1; d <= 4; ++d)
        all.push_back({std::to_string(d) + " decimals and an exponent (printf's %e)",
                       integer_parts(1), d, ";", exponents});
    return all;
}

}  // namespace

int main() {
    std::vector<kernels::line_kernel> kernels;
    for (const auto k : test_support::shortcut_kernels) {
        if (kernels::runs_here(k)) kernels.push_back(k);
    }
    const auto started = std::chrono::steady_clock::now();
    for (const auto& f : forms()) {
        if (!sweep(kernels, f)) return 1;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::printf("each text read by the general way and by the");
    for (const auto k : kernels)
        std::printf(" %s", std::string(test_support::kernel_name(k)).c_str());
    std::printf(" kernels: all bit-identical to strtod then float, in %.1f s\n", took.count());
    return 0;
}
