#pragma once
// UTF-16 texts read four units at a time: compared unit by unit in the
// order QString gives them, searched for a unit, and tested for plain or
// lower-case ASCII. For the hot loops that read keys where they lie.

#include <QStringView>
#include <QtGlobal>

#include <algorithm>
#include <cstring>

namespace zirk::utf16 {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the first unit of a word is its lowest");

// One in each of the four units of a word.
constexpr quint64 Lanes = 0x0001000100010001ull;

// The four units from p as one word, the first lowest.
inline quint64 LoadUnits(const char16_t* p)
{
    quint64 word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Of four ASCII units: 0x80 in the place of each capital letter. A unit
// reaches 0x80 with 0x3F added from 'A' on, and with 0x25 added from one
// past 'Z' on; sums of ASCII units carry into no other unit.
inline quint64 CapitalUnits(quint64 units)
{
    return (units + 0x3F * Lanes) & ~(units + 0x25 * Lanes) & (0x80 * Lanes);
}

// The order of a and b: -1, 0 or 1.
inline int CompareUnits(QStringView a, QStringView b)
{
    const char16_t* pa = a.utf16();
    const char16_t* pb = b.utf16();
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        const quint64 x = LoadUnits(pa + i);
        const quint64 y = LoadUnits(pb + i);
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

// The place of the first unit u in [from, to), or to.
inline qsizetype FindUnit(const char16_t* p, qsizetype from, qsizetype to, char16_t u)
{
    const quint64 pattern = Lanes * u;
    qsizetype i = from;
    for (; i + 4 <= to; i += 4) {
        const quint64 x = LoadUnits(p + i) ^ pattern;
        // The lowest lane found is exact.
        if (const quint64 hit = (x - Lanes) & ~x & (Lanes << 15))
            return i + __builtin_ctzll(hit) / 16;
    }
    for (; i < to; ++i) {
        if (p[i] == u)
            return i;
    }
    return to;
}

// Whether every unit is ASCII.
bool IsPlainAscii(QStringView text);
// Whether every unit is ASCII and none a capital letter (the text is its
// own lower case).
bool IsLowerAscii(QStringView text);

}  // namespace zirk::utf16
