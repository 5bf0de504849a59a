#include "system/posix/attributes.h"

#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/malloc_memory.h"

namespace platform::posix {

namespace {

#if defined(__linux__)
// Every extended attribute of `from` but its capability, the access list
// among them, and none that `from` lacks (a folder's default list), onto
// `to`. False where the system refuses one.
bool copy_attributes(int from, int to) noexcept {
    constexpr std::size_t room = 64 * 1024;  // the most the system holds
    const base::malloc_array<char> lists(3 * room);
    if (!lists) return false;
    char* const names = lists.get();
    char* const own = names + room;
    char* const value = own + room;
    bool kept = true;
    ssize_t listed = ::flistxattr(from, names, room);
    ssize_t own_listed = ::flistxattr(to, own, room);
    if (listed < 0 && (errno == ENOTSUP || errno == ENOSYS)) listed = 0;
    if (own_listed < 0 && (errno == ENOTSUP || errno == ENOSYS)) own_listed = 0;
    kept = listed >= 0 && own_listed >= 0;
    const auto has = [](const char* list, ssize_t size, std::string_view name) {
        for (const char* at = list; at < list + size; at += std::strlen(at) + 1) {
            if (name == at) return true;
        }
        return false;
    };
    for (const char* at = own; kept && at < own + own_listed; at += std::strlen(at) + 1) {
        if (!has(names, listed, at)) kept = ::fremovexattr(to, at) == 0;
    }
    for (const char* at = names; kept && at < names + listed; at += std::strlen(at) + 1) {
        // A capability makes a program of the file: any write clears it, and
        // the set-user-ID bit beside it is dropped on every road.
        if (std::string_view(at) == "security.capability") continue;
        const ssize_t size = ::fgetxattr(from, at, value, room);
        if (size < 0) {
            kept = false;
            break;
        }
        // A label the system gave the new file already (SELinux's) need not be set.
        char* const same = value + room / 2;
        if (static_cast<std::size_t>(size) <= room / 2 &&
            ::fgetxattr(to, at, same, room / 2) == size &&
            std::memcmp(same, value, static_cast<std::size_t>(size)) == 0)
            continue;
        kept = ::fsetxattr(to, at, value, static_cast<std::size_t>(size), 0) == 0;
    }
    return kept;
}
#else
bool copy_attributes(int, int) noexcept {
    return true;
}
#endif

}  // namespace

bool give_old_attributes(int temporary, int old_file, const struct stat& old) noexcept {
    if (::fchmod(temporary, old.st_mode & 0777) != 0) return false;
    if (!copy_attributes(old_file, temporary)) return false;
    struct stat now;
    if (::fstat(temporary, &now) != 0) return false;
    if (now.st_uid == old.st_uid && now.st_gid == old.st_gid) return true;
    return ::fchown(temporary, old.st_uid, old.st_gid) == 0;
}

}  // namespace platform::posix
