// The computers list as the core hands it to the native window: every text
// of every row in one buffer, so that copying a list over, moving it to the
// main thread and freeing it cost a couple of allocations rather than a few
// for each of its thousand rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// One row as the native list shows it; Reach is 0 checking, 1 nearby,
// 2 online, 3 offline.
struct uiRow {
    std::string ID, Title, Detail, State;
    int Reach = 0;

    bool operator==(const uiRow&) const = default;
};

class uiRows {
  public:
    uiRows() = default;
    // Lists written out row by row (small lists, tests).
    uiRows(std::initializer_list<uiRow> rows);
    uiRows(const std::vector<uiRow>& rows);  // NOLINT(google-explicit-constructor)

    // Room for rows rows holding bytes bytes of text in all.
    void reserve(std::size_t rows, std::size_t bytes);
    void add(std::string_view id, std::string_view title, std::string_view detail,
             std::string_view state, int reach);

    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    // Views into this list, valid until it changes or goes; i < size().
    std::string_view id(std::size_t i) const { return part(i, 0); }
    std::string_view title(std::size_t i) const { return part(i, 1); }
    std::string_view detail(std::size_t i) const { return part(i, 2); }
    std::string_view state(std::size_t i) const { return part(i, 3); }
    int reach(std::size_t i) const { return rows_[i].reach; }
    // A copy of row i.
    uiRow operator[](std::size_t i) const;

    bool operator==(const uiRows&) const = default;

  private:
    struct row {
        std::uint32_t at[5];  // where each text starts; at[4] is where the last ends
        int reach;

        bool operator==(const row&) const = default;
    };
    std::string_view part(std::size_t i, int k) const {
        const row& r = rows_[i];
        return std::string_view(text_).substr(r.at[k], r.at[k + 1] - r.at[k]);
    }

    std::string text_;
    std::vector<row> rows_;
};

}  // namespace app
