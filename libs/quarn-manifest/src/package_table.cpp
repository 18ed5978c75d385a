/*
 * Recovers the order in which a TOML table was written by sorting its entries on source position,
 * since toml++ keeps them sorted by key.
 */
#include "package_table.hpp"

#include <algorithm>

namespace quarn::manifest::detail {

std::vector<std::pair<std::string_view, const toml::node*>> in_file_order(const toml::table& t) {
    struct Item {
        toml::source_position where;
        std::string_view key;
        const toml::node* node;
    };
    std::vector<Item> items;
    items.reserve(t.size());
    for (auto&& [k, v] : t) items.push_back({k.source().begin ? k.source().begin : v.source().begin, k.str(), &v});
    // Stable, so entries whose positions compare equal stay in the table's own key order.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.where < b.where; });
    std::vector<std::pair<std::string_view, const toml::node*>> out;
    out.reserve(items.size());
    for (const Item& i : items) out.emplace_back(i.key, i.node);
    return out;
}

}  // namespace quarn::manifest::detail
