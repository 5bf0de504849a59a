// The converter's system calls on a listing without its parsing: the floor
// of a run. Reads BASE.x in the same 64 KiB blocks, writes BYTES bytes in the
// same 256 KiB blocks to a nameless file beside BASE.b3d, starting each
// block's write-back as it goes, then syncs it, names it, renames it over
// BASE.b3d and syncs the folder, as a run does. Linux only.
//
//   mesh_convert_durable_calls BASE BYTES

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

// Nothing of the C++ library, and linked statically as the converter is:
// a floor that paid for loading a runtime would flatter the run against it.

namespace {

int fail(const char* what) {
    perror(what);
    return 1;
}

char in[1 << 16];
char out[1 << 18];

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fputs("usage: mesh_convert_durable_calls BASE BYTES\n", stderr);
        return 2;
    }
    const char* const base = argv[1];
    const auto bytes = static_cast<size_t>(strtoull(argv[2], nullptr, 10));
    char listing_name[4096], mesh_name[4096], temporary[4096];
    if (snprintf(listing_name, sizeof listing_name, "%s.x", base) >=
            static_cast<int>(sizeof listing_name) ||
        snprintf(mesh_name, sizeof mesh_name, "%s.b3d", base) >=
            static_cast<int>(sizeof mesh_name) ||
        snprintf(temporary, sizeof temporary, "%s.b3d.~durable", base) >=
            static_cast<int>(sizeof temporary)) {
        fputs("BASE is too long\n", stderr);
        return 2;
    }

    const int listing = open(listing_name, O_RDONLY | O_CLOEXEC);
    if (listing < 0) return fail(listing_name);
    struct stat listing_stat {};
    if (fstat(listing, &listing_stat) != 0) return fail("fstat");
    const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int old_mesh = open(mesh_name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    const int mesh = open(".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
    if (folder < 0 || old_mesh < 0 || mesh < 0) return fail("open");

    const auto listing_bytes = static_cast<size_t>(listing_stat.st_size);
    size_t read_so_far = 0, written = 0;
    for (;;) {
        const ssize_t got = read(listing, in, sizeof in);
        if (got < 0) return fail("read");
        read_so_far += static_cast<size_t>(got);
        // Output falls due as the listing is read, a block at a time.
        const size_t due = got == 0 ? bytes
                                    : static_cast<size_t>(static_cast<double>(bytes) *
                                                          static_cast<double>(read_so_far) /
                                                          static_cast<double>(listing_bytes));
        while (written < due && (due - written >= sizeof out || got == 0)) {
            const size_t size = bytes - written < sizeof out ? bytes - written : sizeof out;
            if (write(mesh, out, size) != static_cast<ssize_t>(size)) return fail("write");
            sync_file_range(mesh, static_cast<off_t>(written), static_cast<off_t>(size),
                            SYNC_FILE_RANGE_WRITE);
            written += size;
        }
        if (got == 0) break;
    }
    close(listing);
    if (fchmod(mesh, 0644) != 0 || fsync(mesh) != 0) return fail("fsync");
    char fd_path[32];
    snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", mesh);
    if (linkat(AT_FDCWD, fd_path, folder, temporary, AT_SYMLINK_FOLLOW) != 0) return fail("linkat");
    if (renameat(folder, temporary, folder, mesh_name) != 0) return fail("renameat");
    if (fsync(folder) != 0) return fail("fsync");
    close(mesh);
    close(old_mesh);
    close(folder);
    printf("%zu listing bytes read, %zu mesh bytes written\n", read_so_far, written);
    return 0;
}
