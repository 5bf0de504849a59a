#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <utility>

#include "system/replacement.h"
#include "text/temporary_name.h"

namespace {

using platform::output_facts;
using platform::replacement_road;

// An old output that a rename may replace: every fact in its favour.
output_facts renamable() {
    output_facts facts;
    facts.exists = true;
    facts.place_known = true;
    facts.temporary_beside = true;
    facts.everything_kept = true;
    return facts;
}

struct road_case {
    const char* name;
    output_facts facts;
    replacement_road road;
};

TEST(road_for, renames_only_where_the_rename_keeps_everything) {
    const auto with = [](auto change) {
        output_facts facts = renamable();
        change(facts);
        return facts;
    };
    const road_case cases[] = {
        {"new_output", output_facts{}, replacement_road::rename},
        {"old_output_all_kept", renamable(), replacement_road::rename},
        {"place_unknown", with([](output_facts& f) { f.place_known = false; }),
         replacement_road::copy_in_place},
        {"no_temporary_beside", with([](output_facts& f) { f.temporary_beside = false; }),
         replacement_road::copy_in_place},
        {"owner_or_attribute_refused", with([](output_facts& f) { f.everything_kept = false; }),
         replacement_road::copy_in_place},
        {"second_hard_link", with([](output_facts& f) { f.hard_links = 2; }),
         replacement_road::copy_in_place},
        {"links_hidden", with([](output_facts& f) { f.links_shown = false; }),
         replacement_road::copy_in_place},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::road_for(c.facts), c.road) << c.name;
    }
    EXPECT_TRUE(platform::copy_after_failed_rename(renamable()));
    EXPECT_FALSE(platform::copy_after_failed_rename(output_facts{}));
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
        platform::temporary_name<char> names(text, c.target.size(), sizeof text, 0, c.limit, 7);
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
    platform::temporary_name<char> names(text, 8, sizeof text, 0, 255, 42);
    names.pick();
    const std::string first(text);
    names.pick();
    EXPECT_NE(std::string(text), first);
    EXPECT_EQ(std::string(text).substr(0, 10), "cube.b3d.~");
}

namespace copy_rules {

// An old output in memory whose calls fail where a row says.
class fake_old final : public platform::file_in_place {
  public:
    enum class step { none, lock, size, read, reserve, write, first_sync, cut, last_sync };

    fake_old(std::string bytes, step failing, int busy_tries = 0)
        : bytes_(std::move(bytes)), failing_(failing), busy_tries_(busy_tries) {}

    platform::lock_attempt try_lock() noexcept override {
        if (busy_tries_ != 0) {
            --busy_tries_;
            return {true, std::make_error_code(std::errc::resource_unavailable_try_again)};
        }
        if (fails(step::lock)) return {false, injected()};
        locked_ = true;
        return {};
    }
    void unlock() noexcept override { locked_ = false; }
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
        EXPECT_TRUE(locked_);
        if (!restoring_ && fails(step::write)) {
            // Half of it goes in before the room runs out.
            put(at, bytes, size / 2);
            restoring_ = true;
            return injected();
        }
        if (restoring_ && broken_restore_) return injected();
        put(at, bytes, size);
        return {};
    }
    std::error_code reserve(std::uint64_t size) noexcept override {
        if (fails(step::reserve)) return injected();
        if (size > bytes_.size()) bytes_.resize(size, '\0');
        return {};
    }
    std::error_code set_size(std::uint64_t size) noexcept override {
        if (!restoring_ && fails(step::cut)) {
            restoring_ = true;
            return injected();
        }
        bytes_.resize(size, '\0');
        return {};
    }
    std::error_code sync() noexcept override {
        ++syncs_;
        if (!restoring_ &&
            ((syncs_ == 1 && fails(step::first_sync)) || (syncs_ == 2 && fails(step::last_sync)))) {
            restoring_ = true;
            return injected();
        }
        return {};
    }

    void break_the_restore() { broken_restore_ = true; }
    const std::string& bytes() const { return bytes_; }
    bool locked() const { return locked_; }
    int busy_tries_left() const { return busy_tries_; }

    static std::error_code injected() {
        return std::make_error_code(std::errc::no_space_on_device);
    }

  private:
    bool fails(step s) const { return failing_ == s; }
    void put(std::uint64_t at, const char* bytes, std::size_t size) {
        if (bytes_.size() < at + size) bytes_.resize(at + size, '\0');
        bytes_.replace(at, size, bytes, size);
    }

    std::string bytes_;
    step failing_;
    int busy_tries_;
    bool locked_ = false;
    bool restoring_ = false;
    bool broken_restore_ = false;
    int syncs_ = 0;
};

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
        {"size", fake_old::step::size, shorter},
        {"read", fake_old::step::read, longer},
        {"reserve", fake_old::step::reserve, shorter},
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
        const auto result = platform::copy_in_place(old, mesh.data(), mesh.size());
        EXPECT_EQ(result.failure, fake_old::injected());
        EXPECT_FALSE(result.old_damaged);
        EXPECT_EQ(old.bytes(), c.old_bytes);
        EXPECT_FALSE(old.locked());
    }
}

TEST(copy_in_place, puts_the_mesh_in_place_over_any_length) {
    const std::string mesh = "the new mesh";
    for (const std::string& before : {std::string(), std::string("old"), std::string(100, 'o')}) {
        fake_old old(before, fake_old::step::none);
        const auto result = platform::copy_in_place(old, mesh.data(), mesh.size());
        EXPECT_FALSE(result.failure);
        EXPECT_EQ(old.bytes(), mesh);
        EXPECT_FALSE(old.locked());
    }
}

// A restore that fails too must not be reported as if nothing had changed.
TEST(copy_in_place, a_restore_that_fails_says_the_old_file_is_damaged) {
    const std::string mesh = "the new mesh";
    fake_old old(std::string(100, 'o'), fake_old::step::write);
    old.break_the_restore();
    const auto result = platform::copy_in_place(old, mesh.data(), mesh.size());
    EXPECT_EQ(result.failure, fake_old::injected());
    EXPECT_TRUE(result.old_damaged);
}

// Another run's copy ends in milliseconds: the lock is waited for.
TEST(copy_in_place, waits_for_a_lock_that_is_let_go) {
    const std::string mesh = "the new mesh";
    fake_old old("old", fake_old::step::none, 5);
    const auto result = platform::copy_in_place(old, mesh.data(), mesh.size());
    EXPECT_FALSE(result.failure);
    EXPECT_EQ(old.bytes(), mesh);
}

// A lock that is never let go ends the wait, and nothing is touched.
TEST(copy_in_place, gives_up_on_a_lock_held_for_good) {
    const std::string mesh = "the new mesh";
    fake_old old("old", fake_old::step::none, 1 << 30);
    const auto result = platform::copy_in_place(old, mesh.data(), mesh.size());
    EXPECT_EQ(result.failure, std::errc::resource_unavailable_try_again);
    EXPECT_EQ(old.bytes(), "old");
    EXPECT_GT(old.busy_tries_left(), 0);
}

}  // namespace copy_rules

}  // namespace
