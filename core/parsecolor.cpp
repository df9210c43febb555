#include "core/parsecolor.h"

#include "core/xmlescape.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

struct NamedColour {
    const char* name;
    uint32_t value;
};

// The HTML/CSS extended colour keywords, sorted by name, values as $00BBGGRR.
constexpr NamedColour NamedColours[] = {
    {"aliceblue", 0x00FFF8F0},
    {"antiquewhite", 0x00D7EBFA},
    {"aqua", 0x00FFFF00},
    {"aquamarine", 0x00D4FF7F},
    {"azure", 0x00FFFFF0},
    {"beige", 0x00DCF5F5},
    {"bisque", 0x00C4E4FF},
    {"black", 0x00000000},
    {"blanchedalmond", 0x00CDEBFF},
    {"blue", 0x00FF0000},
    {"blueviolet", 0x00E22B8A},
    {"brown", 0x002A2AA5},
    {"burlywood", 0x0087B8DE},
    {"cadetblue", 0x00A09E5F},
    {"chartreuse", 0x0000FF7F},
    {"chocolate", 0x001E69D2},
    {"coral", 0x00507FFF},
    {"cornflowerblue", 0x00ED9564},
    {"cornsilk", 0x00DCF8FF},
    {"crimson", 0x003C14DC},
    {"cyan", 0x00FFFF00},
    {"darkblue", 0x008B0000},
    {"darkcyan", 0x008B8B00},
    {"darkgoldenrod", 0x000B86B8},
    {"darkgray", 0x00A9A9A9},
    {"darkgreen", 0x00006400},
    {"darkkhaki", 0x006BB7BD},
    {"darkmagenta", 0x008B008B},
    {"darkolivegreen", 0x002F6B55},
    {"darkorange", 0x00008CFF},
    {"darkorchid", 0x00CC3299},
    {"darkred", 0x0000008B},
    {"darksalmon", 0x007A96E9},
    {"darkseagreen", 0x008FBC8F},
    {"darkslateblue", 0x008B3D48},
    {"darkslategray", 0x004F4F2F},
    {"darkturquoise", 0x00D1CE00},
    {"darkviolet", 0x00D30094},
    {"deeppink", 0x009314FF},
    {"deepskyblue", 0x00FFBF00},
    {"dimgray", 0x00696969},
    {"dodgerblue", 0x00FF901E},
    {"firebrick", 0x002222B2},
    {"floralwhite", 0x00F0FAFF},
    {"forestgreen", 0x00228B22},
    {"fuchsia", 0x00FF00FF},
    {"gainsboro", 0x00DCDCDC},
    {"ghostwhite", 0x00FFF8F8},
    {"gold", 0x0000D7FF},
    {"goldenrod", 0x0020A5DA},
    {"gray", 0x00808080},
    {"green", 0x00008000},
    {"greenyellow", 0x002FFFAD},
    {"honeydew", 0x00F0FFF0},
    {"hotpink", 0x00B469FF},
    {"indianred", 0x005C5CCD},
    {"indigo", 0x0082004B},
    {"ivory", 0x00F0FFFF},
    {"khaki", 0x008CE6F0},
    {"lavender", 0x00FAE6E6},
    {"lavenderblush", 0x00F5F0FF},
    {"lawngreen", 0x0000FC7C},
    {"lemonchiffon", 0x00CDFAFF},
    {"lightblue", 0x00E6D8AD},
    {"lightcoral", 0x008080F0},
    {"lightcyan", 0x00FFFFE0},
    {"lightgoldenrodyellow", 0x00D2FAFA},
    {"lightgreen", 0x0090EE90},
    {"lightgrey", 0x00D3D3D3},
    {"lightpink", 0x00C1B6FF},
    {"lightsalmon", 0x007AA0FF},
    {"lightseagreen", 0x00AAB220},
    {"lightskyblue", 0x00FACE87},
    {"lightslategray", 0x00998877},
    {"lightsteelblue", 0x00DEC4B0},
    {"lightyellow", 0x00E0FFFF},
    {"lime", 0x0000FF00},
    {"limegreen", 0x0032CD32},
    {"linen", 0x00E6F0FA},
    {"magenta", 0x00FF00FF},
    {"maroon", 0x00000080},
    {"mediumaquamarine", 0x00AACD66},
    {"mediumblue", 0x00CD0000},
    {"mediumorchid", 0x00D355BA},
    {"mediumpurple", 0x00DB7093},
    {"mediumseagreen", 0x0071B33C},
    {"mediumslateblue", 0x00EE687B},
    {"mediumspringgreen", 0x009AFA00},
    {"mediumturquoise", 0x00CCD148},
    {"mediumvioletred", 0x008515C7},
    {"midnightblue", 0x00701919},
    {"mintcream", 0x00FAFFF5},
    {"mistyrose", 0x00E1E4FF},
    {"moccasin", 0x00B5E4FF},
    {"navajowhite", 0x00ADDEFF},
    {"navy", 0x00800000},
    {"oldlace", 0x00E6F5FD},
    {"olive", 0x00008080},
    {"olivedrab", 0x00238E6B},
    {"orange", 0x0000A5FF},
    {"orangered", 0x000045FF},
    {"orchid", 0x00D670DA},
    {"palegoldenrod", 0x00AAE8EE},
    {"palegreen", 0x0098FB98},
    {"paleturquoise", 0x00EEEEAF},
    {"palevioletred", 0x009370DB},
    {"papayawhip", 0x00D5EFFF},
    {"peachpuff", 0x00B9DAFF},
    {"peru", 0x003F85CD},
    {"pink", 0x00CBC0FF},
    {"plum", 0x00DDA0DD},
    {"powderblue", 0x00E6E0B0},
    {"purple", 0x00800080},
    {"red", 0x000000FF},
    {"rosybrown", 0x008F8FBC},
    {"royalblue", 0x00E16941},
    {"saddlebrown", 0x0013458B},
    {"salmon", 0x007280FA},
    {"sandybrown", 0x0060A4F4},
    {"seagreen", 0x00578B2E},
    {"seashell", 0x00EEF5FF},
    {"sienna", 0x002D52A0},
    {"silver", 0x00C0C0C0},
    {"skyblue", 0x00EBCE87},
    {"slateblue", 0x00CD5A6A},
    {"slategray", 0x00908070},
    {"snow", 0x00FAFAFF},
    {"springgreen", 0x007FFF00},
    {"steelblue", 0x00B48246},
    {"tan", 0x008CB4D2},
    {"teal", 0x00808000},
    {"thistle", 0x00D8BFD8},
    {"tomato", 0x004763FF},
    {"turquoise", 0x00D0E040},
    {"violet", 0x00EE82EE},
    {"wheat", 0x00B3DEF5},
    {"white", 0x00FFFFFF},
    {"whitesmoke", 0x00F5F5F5},
    {"yellow", 0x0000FFFF},
    {"yellowgreen", 0x0032CD9A},
};

struct Cache {
    QString text;
    uint32_t colour = 0;
    bool valid = false;
};

Cache& colourCache()
{
    static Cache cache;
    return cache;
}

std::optional<uint32_t> lookupName(const QString& s)
{
    if (s == QLatin1String("transparent"))
        return ColorNone;
    const QByteArray key = s.toLatin1();
    const auto* end = std::end(NamedColours);
    const auto* it = std::lower_bound(std::begin(NamedColours), end, key,
        [](const NamedColour& c, const QByteArray& k) { return std::strcmp(c.name, k.constData()) < 0; });
    if (it != end && key == it->name)
        return it->value;
    return std::nullopt;
}

// Trims characters at or below the blank, as the colour texts need.
QString trimBlank(const QString& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 0x20)
        ++b;
    while (e > b && s[e - 1].unicode() <= 0x20)
        --e;
    return s.mid(b, e - b);
}

uint32_t makeColour(uint32_t red, uint32_t green, uint32_t blue)
{
    return ColorPaletteFlag + blue * 0x10000 + green * 0x100 + red;
}

// A percentage as a channel value: p * 2.55 rounded half to even, computed
// exactly from the decimal digits ("50" gives 128, not 127).
int percentChannel(const QString& text)
{
    const QString s = text.trimmed();
    int i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        negative = s[i++] == u'-';
    qint64 mantissa = 0, scale = 1;
    bool digits = false, point = false, dropped = false;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c >= u'0' && c <= u'9') {
            digits = true;
            if (mantissa >= 100000000 || scale >= 100000000) {
                dropped |= c != u'0'; // beyond any effect but a tie-break
                if (!point)
                    mantissa = 100000000; // far above 100 %
                continue;
            }
            mantissa = mantissa * 10 + (c - u'0');
            if (point)
                scale *= 10;
        } else if (c == u'.' && !point) {
            point = true;
        } else {
            return 0; // not a number
        }
    }
    if (!digits || negative)
        return 0;
    const qint64 num = mantissa * 255, den = scale * 100;
    qint64 q = num / den;
    const qint64 r = num % den;
    if (2 * r > den || (2 * r == den && (dropped || q % 2 == 1)))
        ++q;
    return int(std::min<qint64>(q, 255));
}

int plainChannel(const QString& text)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok, 10);
    if (!ok)
        return 0;
    return int(std::clamp<qint64>(v, 0, 255));
}

int channel(QString part)
{
    const qsizetype pc = part.indexOf(u'%');
    if (pc >= 0) {
        part.remove(pc, 1);
        return percentChannel(part);
    }
    return plainChannel(part);
}

} // namespace

bool ParseRgbColor(const QString& Rest, uint32_t& Colour)
{
    const qsizetype open = Rest.indexOf(u'(');
    const qsizetype close = Rest.indexOf(u')');
    if (open < 0 || close < 0)
        return false;
    QString inner = close > open ? Rest.mid(open + 1, close - open - 1) : QString();
    inner = inner.left(255).trimmed();

    // Each part takes the text before the next comma; without a comma it is
    // empty and the whole text stays for the next part.
    QString parts[3];
    QString rest = inner;
    for (int k = 0; k < 2; ++k) {
        const qsizetype comma = rest.indexOf(u',');
        if (comma < 0)
            continue;
        parts[k] = rest.left(comma).trimmed();
        rest = rest.mid(comma + 1);
    }
    parts[2] = rest.trimmed();

    Colour = makeColour(uint32_t(channel(parts[0])), uint32_t(channel(parts[1])), uint32_t(channel(parts[2])));
    return true;
}

bool ParseColorText(const QString& Text, bool RequireHash, uint32_t& Colour)
{
    Cache& cache = colourCache();
    QString s = trimBlank(Text).toLower();
    if (cache.valid && s == cache.text) {
        Colour = cache.colour;
        return true;
    }
    const QString key = s;

    if (!s.isEmpty() && !s.startsWith(u'#') && !s.contains(QLatin1String("rgb("))) {
        if (const auto named = lookupName(s)) {
            Colour = *named;
            cache = {key, Colour, true};
            return true;
        }
    }

    uint32_t value = 0;
    const qsizetype rgb = s.indexOf(QLatin1String("rgb"));
    if (rgb >= 0) {
        if (!ParseRgbColor(s.mid(rgb + 3), value))
            return false;
    } else {
        if (s.contains(u'#')) {
            qsizetype hash;
            while ((hash = s.indexOf(u'#')) >= 0)
                s.remove(0, hash + 1);
        } else if (RequireHash) {
            return false;
        }
        s = trimBlank(s);
        if (s.size() <= 3) {
            QString doubled;
            for (QChar c : s)
                doubled += QString(2, c);
            s = doubled;
        }
        if (s.isEmpty() || s.size() > 8)
            return false;
        uint32_t n = 0;
        for (QChar c : s) {
            const int d = HexDigit(c.unicode());
            if (d < 0)
                return false;
            n = n * 16 + uint32_t(d);
        }
        value = makeColour((n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF);
    }
    Colour = value;
    cache = {key, Colour, true};
    return true;
}

void ClearColorCache()
{
    colourCache() = Cache{};
}
