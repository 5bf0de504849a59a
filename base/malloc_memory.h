#pragma once

// Memory from malloc, so that running out of it is a state the caller
// reports ("Out of memory", or a failure it can clean up after) and never an
// exception: the library's nothrow new throws inside, and with memory truly
// out even that can end the process. Every buffer and state object of the
// tool's own is had this way.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace base {

struct malloc_free {
    void operator()(void* bytes) const noexcept { std::free(bytes); }
};

// `count` objects of a trivial type T, or none (then false).
template <class T>
class malloc_array {
  public:
    explicit malloc_array(std::size_t count) noexcept
        : items_(static_cast<T*>(std::malloc(count == 0 ? 1 : count * sizeof(T)))) {}

    T* get() const noexcept { return items_.get(); }
    explicit operator bool() const noexcept { return items_ != nullptr; }

  private:
    std::unique_ptr<T[], malloc_free> items_;
};

// One object of a trivial type T whose bytes are all zero, aligned as T
// asks, or none (then false). A large one takes fresh pages, which the
// system clears: no instruction of the tool's own zeroes them, and a page
// never written takes no memory.
template <class T>
class zeroed_object {
  public:
    zeroed_object() noexcept : bytes_(std::calloc(1, sizeof(T) + alignof(T))) {}

    T* get() const noexcept {
        const auto at = reinterpret_cast<std::uintptr_t>(bytes_.get());
        return at == 0 ? nullptr : reinterpret_cast<T*>((at + alignof(T) - 1) & ~(alignof(T) - 1));
    }

  private:
    std::unique_ptr<void, malloc_free> bytes_;
};

// A base for a class made with `new (std::nothrow)`, which then returns
// nullptr where malloc does.
struct malloc_allocated {
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
        return std::malloc(size);
    }
    static void operator delete(void* object) noexcept { std::free(object); }
};

}  // namespace base
