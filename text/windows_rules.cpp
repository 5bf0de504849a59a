/*
 * Judges and rewrites Windows paths purely as text, without asking the system whether anything
 * exists. Lengthening a drive or UNC path and then showing it gives back the same text, while a
 * path in the device namespace passes through both unchanged. The shown path may be a view of the
 * input or of the buffer, so both must outlive it.
 */
#include "text/windows_rules.h"

#include "text/utf.h"

namespace text {

namespace {

char16_t upper(char16_t c) noexcept {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

}  // namespace

// `C:\a\com1 .txt` narrows to `com1 .txt`, then `com1 `, then `com1`, which matches. A path that
// ends in a separator leaves an empty name, which is no device.
bool is_device_name(std::u16string_view path) noexcept {
    const std::size_t slash = path.find_last_of(u"\\/");
    std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    // Windows passes over an extension, and blanks before it, when it looks for a device.
    name = name.substr(0, name.find(u'.'));
    while (!name.empty() && name.back() == u' ')
        name.remove_suffix(1);
    const auto starts = [&](std::u16string_view device) {
        if (name.size() < device.size()) return false;
        for (std::size_t i = 0; i != device.size(); ++i) {
            if (upper(name[i]) != device[i]) return false;
        }
        return true;
    };
    // The exact length turns the prefix test into a whole match, so `CONSOLE` is not taken for
    // `CON`.
    if (name.size() == 3)
        return starts(u"CON") || starts(u"PRN") || starts(u"AUX") || starts(u"NUL");
    const bool numbered = name.size() == 4 && name[3] >= u'1' && name[3] <= u'9';
    return numbered && (starts(u"COM") || starts(u"LPT"));
}

bool is_device_path(std::u16string_view full) noexcept {
    if (!full.starts_with(u"\\\\.\\")) return false;
    full.remove_prefix(4);
    // A file stands below the device's own name, after a separator.
    const std::size_t separator = full.find(u'\\');
    // A lone trailing separator still means the device itself: `\\.\C:\` is one, `\\.\C:\a` is
    // not.
    return separator == std::u16string_view::npos || separator + 1 == full.size();
}

std::size_t extended_length_path(std::u16string_view full, char16_t* to,
                                 std::size_t capacity) noexcept {
    std::u16string_view prefix = u"\\\\?\\";
    // Tested before the plain `\\` case, which these forms would match too.
    if (full.starts_with(u"\\\\?\\") || full.starts_with(u"\\\\.\\")) {
        prefix = u"";
    } else if (full.starts_with(u"\\\\")) {
        prefix = u"\\\\?\\UNC";
        full.remove_prefix(1);  // the UNC form keeps one of the two leading backslashes
    }
    if (capacity < prefix.size() + full.size()) return no_room;
    std::size_t size = prefix.copy(to, prefix.size());
    size += full.copy(to + size, full.size());
    return size;
}

std::u16string_view shown_path(std::u16string_view extended, char16_t* buffer,
                               std::size_t capacity) noexcept {
    // Tested before the shorter `\\?\`, which would leave `UNC\server\a`.
    if (extended.starts_with(u"\\\\?\\UNC\\")) {
        extended.remove_prefix(8);
        if (capacity < extended.size() + 2) return {};
        buffer[0] = u'\\';
        buffer[1] = u'\\';
        const std::size_t size = 2 + extended.copy(buffer + 2, extended.size());
        return {buffer, size};
    }
    if (extended.starts_with(u"\\\\?\\")) extended.remove_prefix(4);
    return extended;
}

}  // namespace text
