#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "system/copy_in_place.h"
#include "system/interruptions.h"
#include "system/read_back.h"
#include "system/replacement.h"
#include "text/temporary_name.h"

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace {

using platform::output_findings;
using platform::replacement_strategy;

// An old output that a rename may replace: every finding in its favour.
output_findings renamable() {
    output_findings findings;
    findings.exists = true;
    findings.place_known = true;
    findings.temporary_beside = true;
    findings.everything_kept = true;
    return findings;
}

struct strategy_case {
    const char* name;
    output_findings findings;
    replacement_strategy strategy;
};

TEST(choose_replacement, renames_only_where_the_rename_keeps_everything) {
    const auto with = [](auto change) {
        output_findings findings = renamable();
        change(findings);
        return findings;
    };
    const strategy_case cases[] = {
        {"new_output", output_findings{}, replacement_strategy::rename},
        {"old_output_all_kept", renamable(), replacement_strategy::rename},
        {"place_unknown", with([](output_findings& f) { f.place_known = false; }),
         replacement_strategy::copy_in_place},
        {"no_temporary_beside", with([](output_findings& f) { f.temporary_beside = false; }),
         replacement_strategy::copy_in_place},
        {"owner_or_attribute_refused", with([](output_findings& f) { f.everything_kept = false; }),
         replacement_strategy::copy_in_place},
        {"second_hard_link", with([](output_findings& f) { f.hard_links = 2; }),
         replacement_strategy::copy_in_place},
        {"links_hidden", with([](output_findings& f) { f.links_shown = false; }),
         replacement_strategy::copy_in_place},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::choose_replacement(c.findings), c.strategy) << c.name;
    }
    EXPECT_TRUE(platform::copy_when_rename_fails(renamable()));
    EXPECT_FALSE(platform::copy_when_rename_fails(output_findings{}));
}

struct name_case {
    const char* name;
    std::string target;
    std::size_t limit;
    std::string kept;  // what of the target starts the temporary's name
};

TEST(temporary_name, follows_the_target_and_fits_the_component_limit) {
    const std::string long_name(250, 'n');
    const name_case cases[] = {
        {"short", "cube.b3d", 255, "cube.b3d"},
        {"cut_to_fit", long_name, 255, std::string(247, 'n')},
        // A cut never leaves half of a UTF-8 character: "\xC3\xBC" is u-umlaut.
        {"cut_before_a_character", "ab\xC3\xBC", 11, "ab"},
    };
    for (const auto& c : cases) {
        char text[300] = {};
        c.target.copy(text, c.target.size());
        text::temporary_name<char> names(text, c.target.size(), sizeof text, 0, c.limit, 7);
        ASSERT_TRUE(names.ready()) << c.name;
        names.pick();
        const std::string made(text);
        EXPECT_EQ(made.size(), names.size()) << c.name;
        EXPECT_LE(made.size(), c.limit) << c.name;
        EXPECT_EQ(made.substr(0, c.kept.size() + 2), c.kept + ".~") << c.name;
        EXPECT_EQ(made.size(), c.kept.size() + 8) << c.name;
    }
}

TEST(temporary_name, draws_a_new_name_on_each_pick) {
    char text[64] = "cube.b3d";
    text::temporary_name<char> names(text, 8, sizeof text, 0, 255, 42);
    names.pick();
    const std::string first(text);
    names.pick();
    EXPECT_NE(std::string(text), first);
    EXPECT_EQ(std::string(text).substr(0, 10), "cube.b3d.~");
}

namespace copy_rules {

// Whether interruptions are held back now. On Windows the console's handler
// is held off by a lock: a thread of its own that tries for it must wait,
// and is let go, and joined, once the hold ends.
std::vector<std::thread> handlers_held_off;

bool interruptions_held_now() {
#if defined(_WIN32)
    const auto through = std::make_shared<std::atomic<bool>>(false);
    handlers_held_off.emplace_back([through] {
        const platform::interruptions_held as_the_handler_would;
        through->store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !through->load();
#else
    sigset_t now;
    sigemptyset(&now);
    ::sigprocmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, SIGINT) == 1 && sigismember(&now, SIGTERM) == 1 &&
           sigismember(&now, SIGHUP) == 1;
#endif
}

// An old output in memory whose calls fail where a row says.
class fake_old final : public platform::file_in_place {
  public:
    enum class step {
        none,
        lock,
        look,        // the look at the name fails
        moved,       // another run's rename put the file aside
        moved_late,  // the same, while the copy went on
        size,
        read,
        reserve,     // after growing the file, as a check after fallocate would
        write,       // half of it goes in before the room runs out
        first_byte,  // nothing goes in, and the restore is refused as well
        first_sync,
        cut,
        last_sync
    };

    fake_old(std::string bytes, step failing, int busy_tries = 0)
        : bytes_(std::move(bytes)), failing_(failing), busy_tries_(busy_tries) {}

    platform::lock_attempt try_lock() noexcept override {
        EXPECT_FALSE(changed_) << "locked again after a change";
        if (busy_tries_ != 0) {
            --busy_tries_;
            return {true, std::make_error_code(std::errc::resource_unavailable_try_again)};
        }
        if (fails(step::lock)) return {false, injected()};
        locked_ = true;
        return {};
    }
    void unlock() noexcept override { locked_ = false; }
    std::error_code still_at_its_name(bool& there) noexcept override {
        EXPECT_TRUE(locked_);
        if (fails(step::look)) return injected();
        there = !fails(step::moved) && !(fails(step::moved_late) && looks_++ != 0);
        return {};
    }
    std::error_code size(std::uint64_t& size) noexcept override {
        if (fails(step::size)) return injected();
        size = bytes_.size();
        return {};
    }
    std::error_code read_at(std::uint64_t at, char* into, std::size_t size) noexcept override {
        if (fails(step::read)) return injected();
        bytes_.copy(into, size, at);
        return {};
    }
    std::error_code write_at(std::uint64_t at, const char* bytes,
                             std::size_t size) noexcept override {
        changing();
        if (!restoring_ && fails(step::write)) {
            put(at, bytes, size / 2);
            restoring_ = true;
            return injected();
        }
        if (fails(step::first_byte)) {
            restoring_ = true;
            return injected();
        }
        if (restoring_ && broken_restore_) return injected();
        put(at, bytes, size);
        return {};
    }
    std::error_code make_room(std::uint64_t size, std::uint64_t old_size) noexcept override {
        changing();
        EXPECT_EQ(old_size, bytes_.size());
        if (size > bytes_.size()) bytes_.resize(size, '\0');
        if (fails(step::reserve)) return injected();
        return {};
    }
    std::error_code set_size(std::uint64_t size) noexcept override {
        changing();
        if (!restoring_ && fails(step::cut)) {
            restoring_ = true;
            return injected();
        }
        bytes_.resize(size, '\0');
        return {};
    }
    std::error_code sync() noexcept override {
        changing();
        ++syncs_;
        if (!restoring_ &&
            ((syncs_ == 1 && fails(step::first_sync)) || (syncs_ == 2 && fails(step::last_sync)))) {
            restoring_ = true;
            return injected();
        }
        return {};
    }

    ~fake_old() {
        for (auto& handler : handlers_held_off)
            handler.join();
        handlers_held_off.clear();
    }

    void break_the_restore() { broken_restore_ = true; }
    const std::string& bytes() const { return bytes_; }
    bool locked() const { return locked_; }
    bool changed() const { return changed_; }
    int busy_tries_left() const { return busy_tries_; }

    static std::error_code injected() {
        return std::make_error_code(std::errc::no_space_on_device);
    }

  private:
    bool fails(step s) const { return failing_ == s; }
    // Every change comes under the lock, with interruptions held back.
    void changing() {
        EXPECT_TRUE(locked_);
        EXPECT_TRUE(interruptions_held_now());
        changed_ = true;
    }
    void put(std::uint64_t at, const char* bytes, std::size_t size) {
        if (bytes_.size() < at + size) bytes_.resize(at + size, '\0');
        bytes_.replace(at, size, bytes, size);
    }

    std::string bytes_;
    step failing_;
    int busy_tries_;
    bool locked_ = false;
    bool changed_ = false;
    bool restoring_ = false;
    bool broken_restore_ = false;
    int syncs_ = 0;
    int looks_ = 0;
};

// The unit tests wait for no real lock: a few milliseconds stand for seconds.
constexpr platform::patience short_wait{std::chrono::milliseconds(40),
                                        std::chrono::milliseconds(1)};

platform::copy_result copy(fake_old& old, const std::string& mesh) {
    return platform::copy_in_place(old, mesh.data(), mesh.size(), short_wait);
}

struct failure_case {
    const char* name;
    fake_old::step failing;
    std::string old_bytes;
};

// Whatever step fails, the old file ends as it was, and says no more was lost.
TEST(copy_in_place, a_failing_step_leaves_the_old_bytes) {
    const std::string mesh = "the new mesh, twenty-nine b.";
    const std::string shorter = "old";
    const std::string longer(100, 'o');
    const failure_case cases[] = {
        {"lock", fake_old::step::lock, shorter},
        {"look_at_the_name", fake_old::step::look, shorter},
        {"size", fake_old::step::size, shorter},
        {"read", fake_old::step::read, longer},
        {"reserve_after_growing", fake_old::step::reserve, shorter},
        {"room_to_overwrite", fake_old::step::reserve, longer},
        {"write_into_a_shorter_file", fake_old::step::write, shorter},
        {"write_into_a_longer_file", fake_old::step::write, longer},
        {"first_sync", fake_old::step::first_sync, longer},
        {"cut_to_length", fake_old::step::cut, longer},
        {"last_sync_after_growing", fake_old::step::last_sync, shorter},
        {"last_sync_after_the_cut", fake_old::step::last_sync, longer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_old old(c.old_bytes, c.failing);
        const auto result = copy(old, mesh);
        EXPECT_EQ(result.failure, fake_old::injected());
        EXPECT_FALSE(result.old_damaged);
        EXPECT_FALSE(result.moved);
        EXPECT_EQ(old.bytes(), c.old_bytes);
        EXPECT_FALSE(old.locked());
    }
}

TEST(copy_in_place, puts_the_mesh_in_place_over_any_length) {
    const std::string mesh = "the new mesh";
    for (const std::string& before : {std::string(), std::string("old"), std::string(100, 'o')}) {
        fake_old old(before, fake_old::step::none);
        const auto result = copy(old, mesh);
        EXPECT_FALSE(result.failure);
        EXPECT_EQ(old.bytes(), mesh);
        EXPECT_FALSE(old.locked());
    }
}

// A restore that fails too must not be reported as if nothing had changed;
// a write that changed nothing must not be reported as damage.
TEST(copy_in_place, says_the_old_file_is_damaged_exactly_when_it_is) {
    const std::string mesh = "the new mesh";
    for (const auto failing : {fake_old::step::write, fake_old::step::first_byte}) {
        const bool changed_bytes = failing == fake_old::step::write;
        SCOPED_TRACE(changed_bytes ? "half written" : "nothing written");
        fake_old old(std::string(100, 'o'), failing);
        old.break_the_restore();
        const auto result = copy(old, mesh);
        EXPECT_EQ(result.failure, fake_old::injected());
        EXPECT_EQ(result.old_damaged, changed_bytes);
        EXPECT_EQ(old.bytes() == std::string(100, 'o'), !changed_bytes);
    }
}

// A file another run's rename put aside while this one waited for it is no
// longer the output: nothing goes into it, and the caller looks again.
TEST(copy_in_place, leaves_a_file_put_aside_untouched) {
    fake_old old("old", fake_old::step::moved);
    const auto result = copy(old, "the new mesh");
    EXPECT_TRUE(result.moved);
    EXPECT_FALSE(result.failure);
    EXPECT_FALSE(old.changed());
    EXPECT_EQ(old.bytes(), "old");
    EXPECT_FALSE(old.locked());
}

// A rename while the copy went on put the file aside with the mesh in it:
// the copy says so, for the caller to take the mesh to the name again.
TEST(copy_in_place, tells_of_a_file_put_aside_while_it_copied) {
    fake_old old("old", fake_old::step::moved_late);
    const auto result = copy(old, "the new mesh");
    EXPECT_TRUE(result.moved);
    EXPECT_FALSE(result.failure);
    EXPECT_EQ(old.bytes(), "the new mesh");
    EXPECT_FALSE(old.locked());
}

// Another run's copy ends in milliseconds: the lock is waited for.
TEST(copy_in_place, waits_for_a_lock_that_is_let_go) {
    const std::string mesh = "the new mesh";
    fake_old old("old", fake_old::step::none, 5);
    const auto result = copy(old, mesh);
    EXPECT_FALSE(result.failure);
    EXPECT_EQ(old.bytes(), mesh);
}

// A lock that is never let go ends the wait, and nothing is touched.
TEST(copy_in_place, gives_up_on_a_lock_held_for_good) {
    const std::string mesh = "the new mesh";
    fake_old old("old", fake_old::step::none, 1 << 30);
    const auto result = copy(old, mesh);
    EXPECT_EQ(result.failure, std::errc::resource_unavailable_try_again);
    EXPECT_EQ(old.bytes(), "old");
    EXPECT_FALSE(old.changed());
    EXPECT_GT(old.busy_tries_left(), 0);
}

}  // namespace copy_rules

namespace read_back_rules {

// A temporary whose reads return what a row says.
class fake_temporary final : public platform::positioned_reader {
  public:
    fake_temporary(std::string bytes, bool zeros_until_read_afresh)
        : bytes_(std::move(bytes)), zeros_(zeros_until_read_afresh) {}
    std::error_code read_at(std::uint64_t at, char* into, std::size_t size) noexcept override {
        if (zeros_ && !synced_) {
            std::fill(into, into + size, '\0');
        } else {
            bytes_.copy(into, size, at);
        }
        return {};
    }
    std::error_code sync() noexcept override { return {}; }
    std::error_code read_afresh() noexcept override {
        synced_ = true;
        return {};
    }
    std::string bytes_;

  private:
    bool zeros_;
    bool synced_ = false;
};

std::uint64_t checksum_of(const std::string& bytes, std::size_t piece) {
    platform::mesh_checksum sum;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        sum.add(bytes.data() + at, std::min(piece, bytes.size() - at));
    return sum.value();
}

// However the bytes were handed to it, the check is the same; a byte off,
// or zeros in place of the bytes, is not.
TEST(mesh_checksum, tells_the_mesh_whatever_its_pieces_and_no_other) {
    std::string mesh(200000, '\0');
    for (std::size_t i = 0; i != mesh.size(); ++i)
        mesh[i] = static_cast<char>(i * 7 + i / 251);
    const std::uint64_t whole = checksum_of(mesh, mesh.size());
    for (const std::size_t piece : {1u, 7u, 31u, 32u, 33u, 4096u, 65536u})
        EXPECT_EQ(checksum_of(mesh, piece), whole) << piece;
    for (const std::size_t at : {0u, 31u, 32u, 100000u, 199999u}) {
        std::string off = mesh;
        off[at] = static_cast<char>(off[at] ^ 1);
        EXPECT_NE(checksum_of(off, 4096), whole) << at;
    }
    EXPECT_NE(checksum_of(std::string(mesh.size(), '\0'), 4096), whole);
    EXPECT_NE(checksum_of(mesh + '\0', 4096), whole);
}

struct read_back_case {
    const char* name;
    std::string there;  // what the temporary holds
    bool zeros_until_read_afresh;
    bool matches;
};

TEST(read_back, takes_only_the_bytes_that_were_written) {
    const std::string mesh(100000, 'm');
    std::string other = mesh;
    other[5000] = 'x';
    const read_back_case cases[] = {
        {"as_written", mesh, false, true},
        {"zeros_until_read_afresh", mesh, true, true},
        {"other_bytes", other, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_temporary temporary(c.there, c.zeros_until_read_afresh);
        platform::mesh_in_memory memory;
        const auto failure =
            platform::read_back(temporary, mesh.size(), checksum_of(mesh, 4096), memory);
        if (c.matches) {
            EXPECT_FALSE(failure);
            EXPECT_EQ(std::string(memory.data(), memory.size()), mesh);
        } else {
            EXPECT_EQ(failure, std::errc::io_error);
        }
    }
}

}  // namespace read_back_rules

}  // namespace
