#pragma once
// UTF-16 texts compared unit by unit, in the order QString gives them, four
// units at a time: for the hot loops that compare keys where they lie.

#include <QStringView>
#include <QtGlobal>

#include <algorithm>
#include <cstring>

namespace zirk::utf16 {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the first differing unit is the lowest one of a word");

// The order of a and b: -1, 0 or 1.
inline int CompareUnits(QStringView a, QStringView b)
{
    const char16_t* pa = a.utf16();
    const char16_t* pb = b.utf16();
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        quint64 x;
        quint64 y;
        std::memcpy(&x, pa + i, sizeof x);
        std::memcpy(&y, pb + i, sizeof y);
        if (x != y) {
            const qsizetype at = i + __builtin_ctzll(x ^ y) / 16;
            return pa[at] < pb[at] ? -1 : 1;
        }
    }
    for (; i < n; ++i) {
        if (pa[i] != pb[i])
            return pa[i] < pb[i] ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// a == b: the same size and units.
inline bool SameUnits(QStringView a, QStringView b)
{
    return a.size() == b.size() &&
           (a.utf16() == b.utf16() || std::memcmp(a.utf16(), b.utf16(), size_t(a.size()) * sizeof(char16_t)) == 0);
}

}  // namespace zirk::utf16
