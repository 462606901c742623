// Invariant checker of the debug record database: the ordering rules of its lists and trees.
// Each check returns an empty text when the rule holds, else what breaks it.
#pragma once

#include "objfiles/debuginfo/debug_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace debugcheck {

using namespace objfiles;

inline bool line_before(const DebugLine& a, const DebugLine& b) {
    return a.address <= b.address;
}
inline bool address_before(const DebugAddress& a, const DebugAddress& b) {
    return static_cast<std::int32_t>(a.address) <= static_cast<std::int32_t>(b.address);
}
inline bool symbol_before(const DebugSymbol& a, const DebugSymbol& b) {
    return a.name.compare(b.name) < 0;
}

// A list: links agree both ways, first and last are its ends, the order holds.
template <class R, class Before> std::string check_list(const DebugStore<R>& s, Before before) {
    const R* prev = nullptr;
    std::size_t n = 0;
    for (const R* r = s.first; r; prev = r, r = r->next) {
        if (r->prev != prev) return "previous link broken at record " + std::to_string(n);
        if (prev && !before(*prev, *r)) return "order broken at record " + std::to_string(n);
        if (++n > s.records.size()) return "list longer than the store";
    }
    if (s.last != prev) return "last field is not the list's end";
    return {};
}

// The in-order walk of a tree (recursion is fine here: the checker walks small trees).
template <class R> void in_order(const R* r, std::vector<const R*>& out, int depth, int& height) {
    if (!r) return;
    if (depth + 1 > height) height = depth + 1;
    in_order(r->prev, out, depth + 1, height);
    out.push_back(r);
    in_order(r->next, out, depth + 1, height);
}

// A tree: first empty, in-order walk in order, height floor(log2 n) + 1.
template <class R, class Before>
std::string check_tree(const DebugStore<R>& s, Before before, std::size_t count) {
    if (s.first) return "first field set while the store is a tree";
    std::vector<const R*> walk;
    int height = 0;
    in_order(s.root, walk, 0, height);
    if (walk.size() != count) return "tree holds " + std::to_string(walk.size()) + " records";
    for (std::size_t i = 1; i < walk.size(); ++i)
        if (!before(*walk[i - 1], *walk[i])) return "tree order broken at record " + std::to_string(i);
    int expected = 0;
    for (std::size_t n = count; n; n >>= 1)
        ++expected;
    if (height != expected)
        return "tree height " + std::to_string(height) + ", expected " + std::to_string(expected);
    return {};
}

// Every same-name chain: one name, no list links on chain records, scope sizes ascending (the order at
// insertion: a reader that writes a stored symbol's scope afterwards, as the IEEE-695 debug part does at
// a block end, may leave a chain out of that order, so `scopes` can be off).
inline std::string check_chains(const DebugSymbol* head_of_list, bool tree, bool scopes = true) {
    std::vector<const DebugSymbol*> heads;
    if (tree) {
        int h = 0;
        in_order(head_of_list, heads, 0, h);
    } else {
        for (const DebugSymbol* s = head_of_list; s; s = s->next)
            heads.push_back(s);
    }
    for (const DebugSymbol* h : heads) {
        for (const DebugSymbol* t = h; t->same_name_next; t = t->same_name_next) {
            const DebugSymbol* u = t->same_name_next;
            if (u->name != h->name) return "chain of " + h->name + " holds " + u->name;
            if (u->prev || u->next) return "chain record of " + h->name + " has list links";
            if (scopes && static_cast<std::int32_t>(t->scope_end - t->scope_start) >
                              static_cast<std::int32_t>(u->scope_end - u->scope_start))
                return "chain of " + h->name + " not ascending by scope";
        }
    }
    return {};
}

// The whole database, as lists (during a load) or as trees (after one).
inline std::string check_database(const DebugDatabase& db, bool trees, bool chain_scopes = true) {
    std::size_t chained = 0;
    for (const DebugSymbol& s : db.symbols.records)
        if (s.same_name_next) ++chained;
    const std::size_t heads = db.symbols.records.size() - chained;
    std::string e;
    if (trees) {
        if (!(e = check_tree(db.lines, line_before, db.lines.records.size())).empty()) return "lines: " + e;
        if (!(e = check_tree(db.symbols, symbol_before, heads)).empty()) return "symbols: " + e;
        if (!(e = check_tree(db.addresses, address_before, db.addresses.records.size())).empty())
            return "addresses: " + e;
        return check_chains(db.symbols.root, true, chain_scopes);
    }
    if (!(e = check_list(db.lines, line_before)).empty()) return "lines: " + e;
    if (!(e = check_list(db.symbols, symbol_before)).empty()) return "symbols: " + e;
    if (!(e = check_list(db.addresses, address_before)).empty()) return "addresses: " + e;
    std::size_t listed = 0;
    for (const DebugSymbol* s = db.symbols.first; s; s = s->next)
        ++listed;
    if (listed != heads)
        return "symbols: list holds " + std::to_string(listed) + " of " + std::to_string(heads);
    return check_chains(db.symbols.first, false, chain_scopes);
}

} // namespace debugcheck
