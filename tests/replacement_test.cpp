#include <gtest/gtest.h>

#include <string>

#include "platform/replacement.h"
#include "platform/temporary_name.h"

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

}  // namespace
