// Every coordinate text of the decimal forms small enough to take whole:
// one or two integer digits (so 0d too), with a minus or without, and one to
// six decimals (2.4 x 10^8 texts), and one integer digit with seven
// decimals (2 x 10^8); each read by every kernel this processor runs and
// compared bit for bit with strtod's correctly rounded double cast to
// float, and with the general way. Prints how long each form took; exits 1
// at the first difference.

#include <bit>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernels/line_kernel.h"
#include "kernels/testing.h"
#include "mesh/listing_numbers.h"

namespace {

struct text {
    char bytes[16];
    int size;
};

text make_text(bool negative, const char* integer, int fraction, int decimals) {
    text t{};
    char* p = t.bytes;
    if (negative) *p++ = '-';
    for (const char* q = integer; *q != '\0'; ++q)
        *p++ = *q;
    *p++ = '.';
    for (int i = decimals - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    t.size = static_cast<int>(p + decimals - t.bytes);
    return t;
}

std::uint32_t reference(const text& t) {
    double value = 0;
    std::from_chars(t.bytes, t.bytes + t.size, value);
    return std::bit_cast<std::uint32_t>(static_cast<float>(value));
}

std::uint32_t general(const text& t) {
    return std::bit_cast<std::uint32_t>(mesh::parse_decimal(t.bytes, t.bytes + t.size).value);
}

[[noreturn]] void differ(const char* kernel, const std::string& line, const text& t,
                         std::uint32_t got, std::uint32_t want) {
    std::printf("%s kernel differs on %.*s in line %s: %08x, not %08x\n", kernel, t.size, t.bytes,
                line.c_str(), got, want);
    std::exit(1);
}

// Every text of one form, three to a line; false at the first difference.
bool sweep(const std::vector<mesh::line_kernel>& kernels, const std::vector<std::string>& integers,
           int decimals) {
    int fractions = 1;
    for (int i = 0; i != decimals; ++i)
        fractions *= 10;
    // Laid out as the reader's buffer: readable before the line and well past it.
    std::vector<char> buffer(16 + 256 + 64, '\n');
    char* const first = buffer.data() + 16;
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t texts = 0;
    for (const bool negative : {false, true}) {
        for (const auto& integer : integers) {
            for (int fraction = 0; fraction < fractions; fraction += 3) {
                text t[3];
                for (int i = 0; i != 3; ++i)
                    t[i] =
                        make_text(negative, integer.c_str(), (fraction + i) % fractions, decimals);
                std::uint32_t want[3];
                char* p = first;
                for (int i = 0; i != 3; ++i) {
                    want[i] = reference(t[i]);
                    if (general(t[i]) != want[i])
                        differ("general", "", t[i], general(t[i]), want[i]);
                    std::memcpy(p, t[i].bytes, static_cast<std::size_t>(t[i].size));
                    p += t[i].size;
                    *p++ = ';';
                }
                *p++ = ',';
                *p++ = '\r';
                *p = '\n';
                for (const auto k : kernels) {
                    mesh::vertex v{};
                    if (mesh::testing::readers_of(k).vertex_line(first, first + 254, v) ==
                        nullptr) {
                        std::printf("%s kernel refused %.*s\n",
                                    std::string(mesh::kernel_name(k)).c_str(),
                                    static_cast<int>(p - first), first);
                        return false;
                    }
                    const std::uint32_t got[3] = {std::bit_cast<std::uint32_t>(v.x),
                                                  std::bit_cast<std::uint32_t>(v.y),
                                                  std::bit_cast<std::uint32_t>(v.z)};
                    for (int i = 0; i != 3; ++i) {
                        if (got[i] != want[i]) {
                            differ(std::string(mesh::kernel_name(k)).c_str(), std::string(first, p),
                                   t[i], got[i], want[i]);
                        }
                    }
                }
                texts += 3;
            }
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::printf("%d decimals after %s: %llu texts in %.1f s\n", decimals,
                integers.size() > 10 ? "one or two integer digits" : "one integer digit",
                static_cast<unsigned long long>(texts), took.count());
    return true;
}

}  // namespace

int main() {
    std::vector<mesh::line_kernel> kernels;
    for (const auto k : mesh::shortcut_kernels) {
        if (mesh::runs_here(k)) kernels.push_back(k);
    }
    std::vector<std::string> one_digit, up_to_two;
    for (int i = 0; i != 10; ++i)
        one_digit.push_back(std::to_string(i));
    up_to_two = one_digit;
    for (int i = 0; i != 100; ++i)
        up_to_two.push_back(
            std::string{static_cast<char>('0' + i / 10), static_cast<char>('0' + i % 10)});

    const auto started = std::chrono::steady_clock::now();
    for (int decimals = 1; decimals <= 6; ++decimals) {
        if (!sweep(kernels, up_to_two, decimals)) return 1;
    }
    if (!sweep(kernels, one_digit, 7)) return 1;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::printf("each text read by the general way and by the");
    for (const auto k : kernels)
        std::printf(" %s", std::string(mesh::kernel_name(k)).c_str());
    std::printf(" kernels: all bit-identical to strtod then float, in %.1f s\n", took.count());
    return 0;
}
