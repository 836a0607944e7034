/*
 * Builds the computers list by appending each row's four texts to one shared buffer and noting
 * their offsets; both list constructors go through add, and operator[] copies a row back out.
 */
#include "app/mainwindow/uirows.h"

namespace app {

uiRows::uiRows(std::initializer_list<uiRow> rows) {
    for (const uiRow& r : rows)
        add(r.ID, r.Title, r.Detail, r.State, r.Reach);
}

uiRows::uiRows(const std::vector<uiRow>& rows) {
    for (const uiRow& r : rows)
        add(r.ID, r.Title, r.Detail, r.State, r.Reach);
}

void uiRows::reserve(std::size_t rows, std::size_t bytes) {
    rows_.reserve(rows);
    text_.reserve(bytes);
}

void uiRows::add(std::string_view id, std::string_view title, std::string_view detail,
                 std::string_view state, int reach) {
    row r{};
    r.reach = reach;
    const std::string_view parts[] = {id, title, detail, state};
    for (int k = 0; k < 4; ++k) {
        // The start of one text is also the end of the one before. On an empty list, "a", "PC", ""
        // and "on" give the offsets 0, 1, 3, 3 and 5.
        r.at[k] = static_cast<std::uint32_t>(text_.size());
        text_ += parts[k];
    }
    r.at[4] = static_cast<std::uint32_t>(text_.size());
    rows_.push_back(r);
}

uiRow uiRows::operator[](std::size_t i) const {
    return {std::string(id(i)), std::string(title(i)), std::string(detail(i)),
            std::string(state(i)), reach(i)};
}

}  // namespace app
