// The converter's system calls on a listing without its parsing: the floor
// of a run. Reads BASE.x in the same 64 KiB blocks, writes BYTES bytes in the
// same 256 KiB blocks to a nameless file beside BASE.b3d, starting each
// block's write-back as it goes, then syncs it, names it, renames it over
// BASE.b3d and syncs the folder, as a run does. Linux only.
//
//   mesh_convert_durable_calls BASE BYTES

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int fail(const char* what) {
    std::perror(what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: mesh_convert_durable_calls BASE BYTES\n", stderr);
        return 2;
    }
    const std::string base = argv[1];
    const auto bytes = static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10));
    const std::string listing_name = base + ".x", mesh_name = base + ".b3d";

    const int listing = open(listing_name.c_str(), O_RDONLY | O_CLOEXEC);
    if (listing < 0) return fail(listing_name.c_str());
    struct stat listing_stat {};
    if (fstat(listing, &listing_stat) != 0) return fail("fstat");
    const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int old_mesh = open(mesh_name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    const int mesh = open(".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
    if (folder < 0 || old_mesh < 0 || mesh < 0) return fail("open");

    std::vector<char> in(1 << 16), out(1 << 18);
    const auto listing_bytes = static_cast<std::size_t>(listing_stat.st_size);
    std::size_t read_so_far = 0, written = 0;
    for (;;) {
        const ssize_t got = read(listing, in.data(), in.size());
        if (got < 0) return fail("read");
        read_so_far += static_cast<std::size_t>(got);
        // Output falls due as the listing is read, a block at a time.
        const std::size_t due = got == 0
                                    ? bytes
                                    : static_cast<std::size_t>(static_cast<double>(bytes) *
                                                               static_cast<double>(read_so_far) /
                                                               static_cast<double>(listing_bytes));
        while (written < due && (due - written >= out.size() || got == 0)) {
            const std::size_t size = std::min(out.size(), bytes - written);
            if (write(mesh, out.data(), size) != static_cast<ssize_t>(size)) return fail("write");
            sync_file_range(mesh, static_cast<off_t>(written), static_cast<off_t>(size),
                            SYNC_FILE_RANGE_WRITE);
            written += size;
        }
        if (got == 0) break;
    }
    close(listing);
    if (fchmod(mesh, 0644) != 0 || fsync(mesh) != 0) return fail("fsync");
    const std::string fd_path = "/proc/self/fd/" + std::to_string(mesh);
    const std::string temporary = mesh_name + ".~durable";
    if (linkat(AT_FDCWD, fd_path.c_str(), folder, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return fail("linkat");
    if (renameat(folder, temporary.c_str(), folder, mesh_name.c_str()) != 0)
        return fail("renameat");
    if (fsync(folder) != 0) return fail("fsync");
    close(mesh);
    close(old_mesh);
    close(folder);
    std::printf("%zu listing bytes read, %zu mesh bytes written\n", read_so_far, written);
    return 0;
}
