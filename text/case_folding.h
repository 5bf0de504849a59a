#pragma once

#include <string_view>

namespace text {

// Whether two UTF-8 names are the same name to a file system that ignores
// letter case, judged by simple case folding of the scripts whose folding is
// one to one and certain: ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic capitals. Every other character must match exactly, so an
// unknown folding (a final sigma, a dotless i, a sharp s) or malformed UTF-8
// answers false: a caller that is unsure keeps the name it was given.
bool names_fold_alike(std::string_view a, std::string_view b) noexcept;

}  // namespace text
