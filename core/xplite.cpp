#include "core/xplite.h"

#include "core/xmltag.h"

namespace {

inline char16_t AsciiLower(char16_t c)
{
    return c >= 'A' && c <= 'Z' ? char16_t(c + 32) : c;
}

QString AsciiLowered(QStringView s)
{
    QString out(s.size(), Qt::Uninitialized);
    QChar* d = out.data();
    for (qsizetype i = 0; i < s.size(); ++i)
        d[i] = QChar(AsciiLower(s[i].unicode()));
    return out;
}

// a equals lower (already in lower case) once a is lowered.
bool EqualsLowered(QStringView a, QStringView lower)
{
    if (a.size() != lower.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i].unicode()) != lower[i].unicode())
            return false;
    }
    return true;
}

bool ContainsLowered(QStringView a, QStringView lower)
{
    const qsizetype n = a.size(), m = lower.size();
    if (m == 0 || m > n)
        return false;
    const char16_t first = lower[0].unicode();
    for (qsizetype i = 0; i + m <= n; ++i) {
        if (AsciiLower(a[i].unicode()) != first)
            continue;
        qsizetype k = 1;
        while (k < m && AsciiLower(a[i + k].unicode()) == lower[k].unicode())
            ++k;
        if (k == m)
            return true;
    }
    return false;
}

} // namespace

QString WideRightStr(const QString& s, int n)
{
    if (n <= 0)
        return QString();
    return s.right(n);
}

QString WideLeftStr(const QString& s, int n)
{
    if (n <= 0)
        return QString();
    return s.left(n);
}

QString UnquoteValue(const QString& value)
{
    QString v = value.trimmed();
    for (QChar q : {QChar(u'"'), QChar(u'\'')}) {
        if (v.startsWith(q))
            v.remove(0, 1);
        if (v.endsWith(q))
            v.chop(1);
    }
    return v;
}

// ---------------------------------------------------------------------------

TXPMatch::TXPMatch() = default;
TXPMatch::~TXPMatch() = default;

void TXPMatch::ParseStep(const QString& stepText)
{
    const QString t = stepText.trimmed();
    const qsizetype n = t.size();
    QString name;
    bool nameFixed = false;
    qsizetype i = 1;   // past the leading "/"
    while (i < n) {
        const QChar c = t[i];
        if (c == u'[') {
            nameFixed = true;
            const qsizetype a = i + 2;   // past "[@"
            const qsizetype eq = t.indexOf(u'=', a);
            if (eq < 0) {
                // "[@attr]": a condition that always holds.
                qsizetype close = t.indexOf(u']', a);
                if (close < 0)
                    close = n;
                AddCondition(t.mid(a, close - a), QString());
                i = close + 1;
                continue;
            }
            qsizetype valueEnd = n - 1;
            if (eq + 1 < n) {
                const qsizetype q = t.indexOf(t[eq + 1], eq + 2);
                if (q >= 0)
                    valueEnd = q;
            }
            AddCondition(t.mid(a, eq - a), UnquoteValue(t.mid(eq + 1, valueEnd - eq)));
            const qsizetype close = t.indexOf(u']', valueEnd + 1);
            i = close < 0 ? n : close + 1;
            continue;
        }
        if (c == u'@') {
            nameFixed = true;
            qsizetype e = t.indexOf(u'@', i + 1);
            if (e < 0)
                e = n;
            AddCondition(t.mid(i + 1, e - i - 1), QString());
            i = e;
            continue;
        }
        if (!nameFixed)
            name += c;
        ++i;
    }
    FElementName = name;
    Prepare();
}

void TXPMatch::AddCondition(const QString& name, const QString& value)
{
    FConditions.AddAttr(name, value);
    Prepare();
}

TAttr* TXPMatch::Condition(int index) const
{
    if (index < 0 || index >= FConditions.Count())
        return nullptr;
    return FConditions.Attr(index);
}

void TXPMatch::Prepare()
{
    FName8 = FElementName.toUtf8();
    FAnyName = FElementName == u"*";
    FTests.clear();
    for (int i = 0; i < FConditions.Count(); ++i) {
        const TAttr* c = FConditions.Attr(i);
        TTest test;
        test.Name = c->Name.toUtf8();
        if (c->Value.isEmpty()) {
            test.Kind = TTest::Always;
        } else if (c->Value.endsWith(u'*')) {
            test.Value = AsciiLowered(QStringView(c->Value).chopped(1));
            test.Kind = test.Value.isEmpty() ? TTest::Never : TTest::Contains;
        } else {
            test.Value = AsciiLowered(c->Value);
            test.Kind = TTest::Equals;
        }
        FTests.push_back(std::move(test));
    }
}

bool TXPMatch::Selects(const TXMLTag& tag) const
{
    if (!FAnyName && tag.Name() != FName8)
        return false;
    for (const TTest& test : FTests) {
        switch (test.Kind) {
        case TTest::Always:
            continue;
        case TTest::Never:
            return false;
        case TTest::Equals:
            if (!EqualsLowered(tag.GetAttribute(test.Name), test.Value))
                return false;
            continue;
        case TTest::Contains:
            if (!ContainsLowered(tag.GetAttribute(test.Name), test.Value))
                return false;
            continue;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------

TXPLite::TXPLite() = default;

TXPLite::TXPLite(const QString& path)
{
    Compile(path);
}

TXPLite::~TXPLite() = default;

void TXPLite::Compile(const QString& path)
{
    FSteps.clear();
    const qsizetype n = path.size();
    if (n == 0)
        return;
    auto addStep = [this](const QString& text) {
        auto match = std::make_unique<TXPMatch>();
        match->ParseStep(text);
        const QString name = match->ElementName();
        FSteps.push_back({name, std::move(match)});
    };
    qsizetype start = 0;
    qsizetype i = 1;
    while (i < n) {
        const QChar c = path[i];
        if (c == u'"' || c == u'\'') {
            // A "/" inside a quoted value does not split steps.
            const qsizetype close = path.indexOf(c, i + 1);
            i = (close >= 0 ? close : i) + 1;
            continue;
        }
        if (c == u'/') {
            addStep(path.mid(start, i - start));
            start = i;
        }
        ++i;
    }
    addStep(path.mid(start));
}

bool TXPLite::Matches(const TXMLTag* tag) const
{
    if (FSteps.empty())
        return true;
    if (!tag)
        return false;
    return MatchFrom(*tag, 0);
}

bool TXPLite::MatchFrom(const TXMLTag& tag, size_t depth) const
{
    const TXPMatch& step = *FSteps[depth].Match;
    const bool last = depth + 1 == FSteps.size();
    if (depth == 0) {
        if (!step.Selects(tag))
            return false;
        return last || MatchFrom(tag, 1);
    }
    // Every selected child must match the rest of the path.
    bool selected = false;
    for (int i = 0; i < tag.ChildCount(); ++i) {
        const TXMLTag* child = tag.Child(i);
        if (!step.Selects(*child))
            continue;
        selected = true;
        if (last)
            return true;
        if (!MatchFrom(*child, depth + 1))
            return false;
    }
    return selected;
}
