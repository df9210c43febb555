#include "core/utf16units.h"

namespace zirk::utf16 {

namespace {

// Units past ASCII set a bit of these.
constexpr quint64 HighBits = 0xFF80FF80FF80FF80ull;

// Not zero when one of four units is past ASCII or a capital letter.
quint64 NotLowerAscii(quint64 units)
{
    return (units & HighBits) | CapitalUnits(units);
}

}  // namespace

bool IsPlainAscii(QStringView text)
{
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = 0;
    quint64 any = 0;
    for (; i + 4 <= n; i += 4)
        any |= LoadUnits(p + i);
    if (any & HighBits)
        return false;
    for (; i < n; ++i) {
        if (p[i] >= 0x80)
            return false;
    }
    return true;
}

bool IsLowerAscii(QStringView text)
{
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    if (n < 4) {
        for (qsizetype i = 0; i < n; ++i) {
            if (p[i] >= 0x80 || (p[i] >= u'A' && p[i] <= u'Z'))
                return false;
        }
        return true;
    }
    // Whatever is found is gathered, with no branch per word; the last four
    // units are tested again with those before them.
    quint64 found = 0;
    for (qsizetype i = 0; i + 4 <= n; i += 4)
        found |= NotLowerAscii(LoadUnits(p + i));
    return (found | NotLowerAscii(LoadUnits(p + n - 4))) == 0;
}

}  // namespace zirk::utf16
