#pragma once

namespace console {

// One run of the tool: asks for a base name on standard input, converts
// `<base>.x` into `<base>.b3d` and reports on standard output. Returns the
// exit status: 0 when the mesh was written or the listing was not found,
// 1 when the listing ended early or the output could not be written.
int conversion_run() noexcept;

}  // namespace console
