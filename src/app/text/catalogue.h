// The message catalogue: every text the user sees, in English and Russian,
// under one set of dotted keys.
#pragma once

#include <span>
#include <string_view>

#include "lang/lang.h"

namespace app {

// One key with its two texts. Texts are printf-style formats where they take
// values (%s %d %v %.1f, and %% only in texts always given values).
struct CatalogueRow {
    std::string_view Key;
    std::string_view En;
    std::string_view Ru;
};

// The rows, area by area. The program reads the tables below; the rows are
// kept for the tests, which check every text against the conventions.
std::span<const CatalogueRow> CatalogueRowsForTests();

// The two languages' tables, built from the rows on first use and never
// changed afterwards, so any thread may read them.
const lang::Table& EnglishCatalogue();
const lang::Table& RussianCatalogue();

}  // namespace app
