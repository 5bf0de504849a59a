/*
 * Runs text::names_fold_alike over a table of UTF-8 name pairs and compares each answer with the
 * one the table expects.
 */
#include "text/case_folding.h"

#include <gtest/gtest.h>

namespace {

struct folding_case {
    const char* a;
    const char* b;
    // False also stands for pairs that are merely unsure, such as "STRASSE" and "straße", not just
    // for names that plainly differ.
    bool alike;
};

class case_folding_rule : public testing::TestWithParam<folding_case> {};

TEST_P(case_folding_rule, folds_only_what_it_knows) {
    const folding_case& c = GetParam();
    EXPECT_EQ(text::names_fold_alike(c.a, c.b), c.alike);
    // Asked again with the names swapped, since the answer must not depend on which name comes
    // first.
    EXPECT_EQ(text::names_fold_alike(c.b, c.a), c.alike);
}

// "cube1.b3d" and "cubè.b3d" are both 9 bytes in UTF-8, so length alone cannot tell them apart. ×
// (U+00D7) and ÷ (U+00F7) lie 0x20 apart like the Latin-1 letter pairs around them, yet are no
// case pair.
INSTANTIATE_TEST_SUITE_P(
    names, case_folding_rule,
    testing::Values(folding_case{"Cube.b3d", "cUBE.B3D", true},
                    folding_case{"Würfel.b3d", "WÜRFEL.b3d", true},
                    folding_case{"Würfel.b3d", "Wärfel.b3d", false},
                    // A difference in length is never forgiven.
                    folding_case{"Würfel.b3d", "Würfel.b3d.old", false},
                    folding_case{"cube1.b3d", "cubè.b3d", false},
                    folding_case{"ŁÓDŹ", "łódź", true}, folding_case{"Ÿ", "ÿ", true},
                    folding_case{"ΚΥΒΟΣ", "κυβοσ", true},
                    folding_case{"МОСКВА Ё", "москва ё", true},
                    // Foldings that are not one to one stay unsure.
                    folding_case{"ΚΥΒΟΣ", "κυβος", false}, folding_case{"STRASSE", "straße", false},
                    folding_case{"İ", "i", false}, folding_case{"×", "÷", false},
                    // Malformed UTF-8 matches nothing, not even itself.
                    folding_case{"a\xC3", "a\xC3", false}, folding_case{"\xC0\xAF", "/", false}));

}  // namespace
