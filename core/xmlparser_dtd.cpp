// The DTD half of the XML parser: the DOCTYPE and its declarations,
// parameter entities, and the external entities they load.
#include "core/xmlparser.h"

#include "core/xmlscan.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

using namespace zirk::xmlscan;

namespace {

// The literal must be plain ASCII. The size is checked before each unit, so the view needs no
// terminator, and a view shorter than the literal gives false.
inline bool ViewStartsWith(QStringView v, const char* lit)
{
    qsizetype i = 0;
    for (; *lit; ++lit, ++i) {
        if (i >= v.size() || v[i].unicode() != char16_t(uchar(*lit)))
            return false;
    }
    return true;
}

// Small tokenizer over the body of a DTD declaration.
class TDeclReader
{
public:
    // The reader keeps a view, not a copy, so the text must outlive it. The position never passes
    // the end of the view, which lets a declaration be cut off anywhere.
    explicit TDeclReader(QStringView s) : m_s(s) {}
    void SkipWs()
    {
        while (m_i < m_s.size() && IsWs(m_s[m_i].unicode()))
            ++m_i;
    }
    bool AtEnd() const { return m_i >= m_s.size(); }
    // Gives a NUL at the end, so callers can compare the result with a quote or parenthesis
    // without testing AtEnd first.
    QChar Peek() const { return AtEnd() ? QChar() : m_s[m_i]; }
    void Skip(qsizetype n = 1) { m_i = std::min(m_s.size(), m_i + n); }
    bool Keyword(const char* kw)
    {
        if (ViewStartsWith(m_s.mid(m_i), kw)) {
            m_i += qsizetype(qstrlen(kw));
            return true;
        }
        return false;
    }
    // Takes everything up to white space or a delimiter without checking which characters a name
    // may hold: "a(x|y)" gives "a". When a delimiter or the end stands here the result is empty
    // and the position does not move, so a caller that loops must stop on an empty name.
    QString Name()
    {
        const qsizetype b = m_i;
        while (m_i < m_s.size()) {
            const char16_t c = m_s[m_i].unicode();
            if (IsWs(c) || c == '(' || c == ')' || c == '"' || c == '\'' || c == '>' || c == '|'
                || c == ',')
                break;
            ++m_i;
        }
        return m_s.mid(b, m_i - b).toString();
    }
    // A quoted literal without its quotes; false when no quote stands here.
    bool Literal(QStringView* out)
    {
        if (AtEnd() || (Peek() != u'"' && Peek() != u'\''))
            return false;
        const QChar q = Peek();
        const qsizetype b = m_i + 1;
        // With the closing quote missing, the literal runs to the end of the body, and the clamp
        // below keeps the position from going one past it.
        qsizetype e = m_s.indexOf(q, b);
        if (e < 0)
            e = m_s.size();
        *out = m_s.mid(b, e - b);
        m_i = std::min(m_s.size(), e + 1);
        return true;
    }
    // A parenthesised group, parentheses included.
    QString Group()
    {
        const qsizetype b = m_i;
        // Ends at the first closing parenthesis, which suits the lists of attribute values and
        // notations read with it. Without one, the group takes the rest of the body.
        qsizetype e = m_s.indexOf(u')', b);
        m_i = e < 0 ? m_s.size() : e + 1;
        return m_s.mid(b, m_i - b).toString();
    }
    QStringView Rest() const { return m_s.mid(m_i); }

private:
    QStringView m_s;
    qsizetype m_i = 0;
};

// Brings differently spaced declarations to one form, so that "( a | b )" and "(a|b)" are stored
// alike and can be tested by their first characters.
QString WithoutWhiteSpace(QStringView s)
{
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        if (!IsWs(c.unicode()))
            out += c;
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// Declaration lists

TElemDef* TElemList::Node(QStringView name) const
{
    // The binary search relies on the order that Get keeps by inserting at the lower bound; both
    // must use the same comparison.
    auto it = std::lower_bound(m_items.begin(), m_items.end(), name,
                               [](const std::unique_ptr<TElemDef>& d, QStringView n) {
                                   return CompareOrdinal(d->Name, n) < 0;
                               });
    if (it != m_items.end() && CompareOrdinal((*it)->Name, name) == 0)
        return it->get();
    return nullptr;
}

// The list owns its definitions through pointers, so a returned definition stays where it is when
// later insertions move the items. It is valid until Clear.
TElemDef* TElemList::Get(const QString& name, bool* created)
{
    auto it = std::lower_bound(m_items.begin(), m_items.end(), QStringView(name),
                               [](const std::unique_ptr<TElemDef>& d, QStringView n) {
                                   return CompareOrdinal(d->Name, n) < 0;
                               });
    if (it != m_items.end() && CompareOrdinal((*it)->Name, name) == 0) {
        if (created)
            *created = false;
        return it->get();
    }
    auto def = std::make_unique<TElemDef>();
    def->Name = name;
    TElemDef* raw = def.get();
    // Inserting at the position the search found keeps the list sorted by name and free of
    // duplicates.
    m_items.insert(it, std::move(def));
    if (created)
        *created = true;
    return raw;
}

// Reads until a quote or the terminator, so pos must point into zero-terminated text. A keyword
// with no literal after it counts as no external id: Final stays at pos, which is how callers
// recognise it.
TExternalID::TExternalID(const QChar* pos)
{
    Final = pos;
    const bool system = StartsWith(pos, "SYSTEM");
    const bool pub = !system && StartsWith(pos, "PUBLIC");
    if (!system && !pub)
        return;
    auto literal = [](P p, QString* out) -> P {
        p = SkipWs(p);
        const char16_t q = U(p);
        if (q != '"' && q != '\'')
            return nullptr;
        P e = FindCharOrEnd(p + 1, q);
        *out = QString(p + 1, e - (p + 1));
        // Steps over the closing quote, but stays on the terminator when the quote is missing, so
        // Final never passes the end of the text.
        return U(e) == q ? e + 1 : e;
    };
    // Both keywords are six characters long, so one offset serves SYSTEM and PUBLIC.
    P p = pos + 6;
    if (system) {
        if (P e = literal(p, &SystemId))
            Final = e;
        return;
    }
    P e = literal(p, &PublicId);
    if (!e)
        return;
    // Set before the second literal is tried, because PUBLIC may stand with its public id alone;
    // SystemId is then empty and Final lies after the first literal.
    Final = e;
    if (P e2 = literal(e, &SystemId))
        Final = e2;
}

template <class Expand>
TXmlParser::TParExpansion TXmlParser::ExpandParEntity(const QString& name, Expand expand)
{
    // The percent sign keeps parameter entities apart from general entities of the same name in
    // the list of active names.
    const QString key = u'%' + name;
    const auto* def = static_cast<const TEntityDef*>(m_parEntities.Node(name));
    // Asked with length 0 before the text is fetched, so that no external file is opened for an
    // entity that may not expand at all. The real length is tested once the text is known.
    if (!def || !MayExpand(key, 0))
        return TParExpansion::Unknown;
    // A copy is held on purpose: expand may read declarations that replace this very entity and
    // free def, while the text is still being scanned. Do not use def after expand has been
    // called.
    const QString text = def->SystemId.isEmpty() ? def->Value : ExternalEntityText(def);
    if (!MayExpand(key, text.size()))
        return TParExpansion::Refused;
    // The extra unit makes even an empty entity cost something, so a long run of references to it
    // still uses up the budget.
    m_expanded += text.size() + 1;
    // The name is active only while expand runs. Nested expansions push and pop in turn, so the
    // last entry is this one again when it is removed.
    m_activeNames.push_back(key);
    expand(text);
    m_activeNames.pop_back();
    return TParExpansion::Done;
}

// ---------------------------------------------------------------------------
// DTD

void TXmlParser::ReportDtd(TDtdElementRec::TKind kind, const QChar* start, const QChar* final,
                           const QString& name, const QString& message)
{
    // Start and Final point into the text being read, which may be an entity's text or an external
    // DTD that is freed soon after. An override of DtdPartFound must copy what it wants to keep.
    TDtdElementRec rec;
    rec.Kind = kind;
    rec.Start = start;
    rec.Final = final;
    rec.Name = name;
    rec.Message = message;
    DtdPartFound(rec);
}

void TXmlParser::DtdPartFound(const TDtdElementRec&)
{
}

// Finds the closing ">" of a DOCTYPE without reading its declarations. Quoted text is jumped over,
// and between the brackets so are comments, so in [<!ENTITY a "]>">]> only the last two characters
// close anything. When the text ends first, the result is the last unit before the terminator, so
// that the caller's step of one lands on the terminator.
const QChar* TXmlParser::SkipDoctype(const QChar* pos)
{
    P p = pos;
    bool subset = false;
    for (;;) {
        const char16_t c = U(p);
        if (c == 0)
            return p - 1;
        if (c == '"' || c == '\'') {
            P e = FindCharOrEnd(p + 1, c);
            p = U(e) ? e + 1 : e;
            continue;
        }
        if (subset) {
            if (StartsWith(p, "<!--")) {
                P e = FindSeqOrEnd(p + 4, "-->");
                p = U(e) ? e + 3 : e;
                continue;
            }
            if (c == ']')
                subset = false;
        } else if (c == '[') {
            subset = true;
        } else if (c == '>') {
            return p;
        }
        ++p;
    }
}

void TXmlParser::AnalyzeDoctype(const QChar* start)
{
    m_curPartType = TPartType::Doctype;
    // Addresses are only comparable within one text, hence the test of m_dtdSource. Taking the
    // stored end keeps a second scan from reading and reporting the declarations again.
    if (m_dtdEnd && m_dtdSource == m_srcBegin && m_dtdEnd >= start) {
        // The declaration was read before: the part ends where it ended.
        m_curFinal = m_dtdEnd;
        m_next = m_curFinal + 1;
        return;
    }
    if (!ProcessDtd || m_dtdSeen) {
        // Passed over: it declares nothing and loads nothing.
        m_curFinal = SkipDoctype(start + 9);
        m_next = m_curFinal + 1;
        return;
    }
    // Set before any declaration is read, so a further DOCTYPE is passed over.
    m_dtdSeen = true;
    P p = SkipWs(start + 9);
    if (IsXmlNameStart(*p)) {
        // The bracket ends the name too, since "<!DOCTYPE a[" needs no space before the subset.
        P b = p;
        while (!IsWs(U(p)) && U(p) != '>' && U(p) != '[' && U(p) != 0)
            ++p;
        m_rootName = QString(b, p - b);
    }
    p = SkipWs(p);
    if (StartsWith(p, "SYSTEM") || StartsWith(p, "PUBLIC")) {
        const TExternalID ext(p);
        // Final equal to p means a keyword without a literal; the keyword is stepped over so that
        // the loop below does not report it as unexpected text.
        p = ext.Final == p ? p + 6 : ext.Final;
        // The external subset is read before the internal one. A later declaration replaces an
        // earlier one of the same name, so the document's own declarations win over those of the
        // file.
        if (std::unique_ptr<TXmlParser> dtd = LoadExternalEntity(ext.SystemId, ext.PublicId, QString())) {
            if (dtd->DocBuffer()) {
                // Starts at the first "<!", passing over anything before it, such as a text
                // declaration. ReadSubset runs on this parser, so the declarations land in its own
                // lists as copies, and dtd only has to live until the reading is done.
                P first = FindSeqOrEnd(dtd->DocBuffer(), "<!");
                ReadSubset(first, false, 1);
            }
        }
    }
    P final = nullptr;
    for (;;) {
        p = SkipWs(p);
        const char16_t c = U(p);
        if (c == '[') {
            p = ReadSubset(p + 1, true, 0);
            if (U(p) == ']')
                ++p;
            continue;
        }
        if (c == '>') {
            final = p;
            break;
        }
        if (c == 0) {
            // At the end of the text the part ends on the last unit, so that m_next becomes the
            // terminator and not the position after it.
            final = p - 1;
            break;
        }
        P b = p;
        while (U(p) && !IsWs(U(p)) && U(p) != '[' && U(p) != '>')
            ++p;
        ReportDtd(TDtdElementRec::Error, b, p - 1, QString(), QStringLiteral("unexpected text"));
    }
    m_curFinal = final;
    m_next = final + 1;
    m_dtdEnd = final;
    m_dtdSource = m_srcBegin;
}

// Reads declarations until the terminator, or until "]" when topLevel is set, and returns that
// position without consuming it. Entity texts and external subsets pass false, as they have no
// closing bracket. Every branch that goes on must move p forward, or the loop would not end.
const QChar* TXmlParser::ReadSubset(const QChar* pos, bool topLevel, int depth)
{
    P p = pos;
    for (;;) {
        p = SkipWs(p);
        const char16_t c = U(p);
        if (c == 0)
            return p;
        if (c == ']') {
            if (topLevel)
                return p;
            ReportDtd(TDtdElementRec::Error, p, p, QString(), QStringLiteral("unexpected ]"));
            ++p;
            continue;
        }
        if (StartsWith(p, "<!--")) {
            P e = FindSeqOrEnd(p + 4, "-->");
            // Final is the last unit of the comment: e + 2 is the ">" of "-->". For an unclosed
            // comment it is the unit before the terminator, so final + 1 is the right place to go
            // on in both cases.
            P final = U(e) ? e + 2 : e - 1;
            ReportDtd(TDtdElementRec::Comment, p, final);
            p = final + 1;
            continue;
        }
        if (StartsWith(p, "<?")) {
            P e = FindSeqOrEnd(p + 2, "?>");
            P final = U(e) ? e + 1 : e - 1;
            ReportDtd(TDtdElementRec::PI, p, final);
            p = final + 1;
            continue;
        }
        if (StartsWith(p, "<!")) {
            p = ReadDeclaration(p, depth);
            continue;
        }
        if (c == '%' && IsXmlNameStart(p[1])) {
            P b = p + 1;
            P e = b;
            while (U(e) && U(e) != ';' && !IsWs(U(e)) && U(e) != '<' && U(e) != '%')
                ++e;
            if (U(e) == ';') {
                const QString name = QString(b, e - b);
                // The entity's text is read as declarations of its own, so a declaration begun
                // inside it cannot be completed by what follows the reference.
                const auto expansion = ExpandParEntity(name, [&](const QString& text) {
                    ReadSubset(text.constData(), false, depth + 1);
                });
                if (expansion == TParExpansion::Unknown) {
                    ReportDtd(TDtdElementRec::Error, p, e, name,
                              QStringLiteral("parameter entity not expanded"));
                }
                p = e + 1;
                continue;
            }
        }
        // The first unit is taken unconditionally. It may be a "<" or "%" that begins nothing
        // known, and the loop below stops at those, so without this step the same place would be
        // read forever.
        P b = p;
        ++p;
        while (U(p) && U(p) != '<' && U(p) != '%' && U(p) != ']')
            ++p;
        ReportDtd(TDtdElementRec::Error, b, p - 1, QString(), QStringLiteral("unexpected text"));
    }
}

// The end is found in the raw text, before parameter references are replaced, so a ">" inside an
// entity's text cannot close the declaration. Returns the position after the ">", or the
// terminator when there is none.
const QChar* TXmlParser::ReadDeclaration(const QChar* start, int depth)
{
    // The declaration runs to the first '>' outside quotes.
    P q = start + 2;
    while (U(q) && U(q) != '>') {
        const char16_t c = U(q);
        if (c == '"' || c == '\'') {
            P e = FindCharOrEnd(q + 1, c);
            q = U(e) ? e + 1 : e;
            continue;
        }
        ++q;
    }
    P final = U(q) ? q : q - 1;
    P next = U(q) ? q + 1 : q;
    // Each keyword length passed in matches the keyword just tested, which holds no quote or ">",
    // so q cannot lie before the start of the body. The expanded string is a temporary that lives
    // until the called reader returns; readers must copy what they store.
    auto body = [&](int keywordLength) {
        return ExpandParRefs(QStringView(start + keywordLength, q), depth);
    };
    if (StartsWith(start, "<!ELEMENT"))
        ReadElementDecl(body(9), start, final);
    else if (StartsWith(start, "<!ATTLIST"))
        ReadAttListDecl(body(9), start, final);
    else if (StartsWith(start, "<!ENTITY"))
        ReadEntityDecl(body(8), start, final, depth);
    else if (StartsWith(start, "<!NOTATION"))
        ReadNotationDecl(body(10), start, final);
    else
        ReportDtd(TDtdElementRec::Error, start, final, QString(), QStringLiteral("unknown declaration"));
    return next;
}

// Replaces parameter references outside quotes. Quoted literals pass unchanged, because
// ReplaceEntityLiteral treats those of entity values by different rules. A "%" followed by white
// space, as in "<!ENTITY % p", begins no reference and is copied for ReadEntityDecl to see.
QString TXmlParser::ExpandParRefs(QStringView body, int depth)
{
    if (!body.contains(u'%'))
        return body.toString();
    QString out;
    out.reserve(body.size());
    qsizetype i = 0;
    const qsizetype n = body.size();
    while (i < n) {
        const QChar c = body[i];
        if (c == u'"' || c == u'\'') {
            qsizetype e = body.indexOf(c, i + 1);
            e = e < 0 ? n : e + 1;
            out += body.mid(i, e - i);
            i = e;
            continue;
        }
        if (c == u'%' && i + 1 < n && IsXmlNameStart(body[i + 1])) {
            qsizetype e = i + 1;
            while (e < n && body[e] != u';' && !IsWs(body[e].unicode()) && body[e] != u'%'
                   && body[e] != u'"' && body[e] != u'\'')
                ++e;
            if (e < n && body[e] == u';') {
                const QString name = body.mid(i + 1, e - i - 1).toString();
                const auto expansion = ExpandParEntity(name, [&](const QString& text) {
                    // The blanks keep the entity's text from joining its neighbours: with a
                    // standing for "x", "%a;b" becomes " x b", two names instead of one.
                    out += u' ';
                    out += ExpandParRefs(text, depth + 1);
                    out += u' ';
                });
                if (expansion == TParExpansion::Done) {
                    i = e + 1;
                    continue;
                }
            }
        }
        // Also reached with the "%" of a reference that was not expanded, which therefore stays in
        // the body as written.
        out += c;
        ++i;
    }
    return out;
}

QString TXmlParser::ReplaceEntityLiteral(QStringView literal, int depth)
{
    // Parameter references are expanded at once, character references replaced;
    // general references stay for the point of use.
    QString out;
    out.reserve(literal.size());
    qsizetype i = 0;
    const qsizetype n = literal.size();
    while (i < n) {
        const QChar c = literal[i];
        if (c == u'%' && i + 1 < n && IsXmlNameStart(literal[i + 1])) {
            const qsizetype e = literal.indexOf(u';', i + 1);
            if (e > 0) {
                const QString name = literal.mid(i + 1, e - i - 1).toString();
                // No blanks are added here, since the text becomes part of a value. The outcome is
                // not looked at: a reference that cannot be expanded leaves nothing in the value.
                ExpandParEntity(name, [&](const QString& text) {
                    out += ReplaceEntityLiteral(text, depth + 1);
                });
                i = e + 1;
                continue;
            }
        }
        if (c == u'&' && i + 1 < n && literal[i + 1] == u'#') {
            const qsizetype e = literal.indexOf(u';', i + 2);
            if (e > 0) {
                const QStringView ref = literal.mid(i + 2, e - i - 2);
                qint64 v = 0;
                const bool hexForm = ref.size() > 1 && (ref[0] == u'x' || ref[0] == u'X');
                // For "&#x41;" the hexadecimal reader gets "41" and yields 65, the same as
                // "&#65;". A number that cannot be read becomes a blank.
                if ((hexForm && ReadHex(ref.mid(1), &v)) || ReadRefNumber(ref, &v))
                    AppendCodePoint(out, v);
                else
                    out += u' ';
                // Goes on behind the semicolon without reading the new character again, so
                // "&#38;#60;" yields the text "&#60;", which is itself a reference for the point
                // of use.
                i = e + 1;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

void TXmlParser::ReadElementDecl(QStringView body, const QChar* start, const QChar* final)
{
    TDeclReader r(body);
    r.SkipWs();
    const QString name = r.Name();
    if (name.isEmpty()) {
        ReportDtd(TDtdElementRec::Error, start, final, QString(), QStringLiteral("element without name"));
        return;
    }
    // An attribute list may have created this definition already. Filling in the existing one
    // keeps the attributes declared so far.
    TElemDef* def = m_elements.Get(name);
    def->Definition = WithoutWhiteSpace(r.Rest());
    if (def->Definition == u"EMPTY")
        def->ElemType = TElemType::Empty;
    else if (def->Definition.startsWith(u"(#PCDATA"))
        def->ElemType = TElemType::Mixed;
    else if (def->Definition.startsWith(u'('))
        def->ElemType = TElemType::Children;
    else
        def->ElemType = TElemType::Any;
    ReportDtd(TDtdElementRec::Element, start, final, name);
}

// Reads triples of name, type and default until the body is used up, as in "a (x|y) 'x' b CDATA
// #IMPLIED". On an error it stops there, but the attributes already added stay declared.
void TXmlParser::ReadAttListDecl(QStringView body, const QChar* start, const QChar* final)
{
    TDeclReader r(body);
    r.SkipWs();
    const QString elemName = r.Name();
    if (elemName.isEmpty()) {
        ReportDtd(TDtdElementRec::Error, start, final, QString(), QStringLiteral("attribute list without element"));
        return;
    }
    bool created = false;
    // The list may precede the element's own declaration. The element is then created with any
    // content allowed, until ReadElementDecl sets its type.
    TElemDef* elem = m_elements.Get(elemName, &created);
    if (created)
        elem->ElemType = TElemType::Any;
    static const struct
    {
        const char* Keyword;
        TAttrType Type;
    } types[] = {{"CDATA", TAttrType::CData},       {"IDREFS", TAttrType::IdRefs},
                 {"IDREF", TAttrType::IdRef},       {"ID", TAttrType::Id},
                 {"ENTITIES", TAttrType::Entities}, {"ENTITY", TAttrType::Entity},
                 {"NMTOKENS", TAttrType::NmTokens}, {"NMTOKEN", TAttrType::NmToken},
                 {"NOTATION", TAttrType::Notation}};
    for (;;) {
        r.SkipWs();
        if (r.AtEnd())
            break;
        auto def = std::make_unique<TAttrDef>();
        def->Name = r.Name();
        if (def->Name.isEmpty()) {
            ReportDtd(TDtdElementRec::Error, start, final, elemName, QStringLiteral("bad attribute list"));
            return;
        }
        r.SkipWs();
        if (r.Peek() == u'(') {
            def->TypeDef = WithoutWhiteSpace(r.Group());
            def->AttrType = TAttrType::Enumeration;
        } else {
            def->TypeDef = r.Name();
            for (const auto& t : types) {
                // The whole word is compared, so the order of the table does not matter; a type
                // that is not listed stays Unknown with its spelling kept in TypeDef.
                if (def->TypeDef == QLatin1StringView(t.Keyword)) {
                    def->AttrType = t.Type;
                    break;
                }
            }
            if (def->AttrType == TAttrType::Notation) {
                r.SkipWs();
                if (r.Peek() == u'(')
                    def->Notations = WithoutWhiteSpace(r.Group());
            }
        }
        r.SkipWs();
        QStringView literal;
        if (r.Keyword("#REQUIRED")) {
            def->DefaultType = TAttrDefault::Required;
        } else if (r.Keyword("#IMPLIED")) {
            def->DefaultType = TAttrDefault::Implied;
        } else if (r.Keyword("#FIXED")) {
            def->DefaultType = TAttrDefault::Fixed;
            r.SkipWs();
            if (r.Literal(&literal))
                def->Value = literal.toString();
        } else if (r.Literal(&literal)) {
            def->DefaultType = TAttrDefault::Value;
            def->Value = literal.toString();
        } else {
            ReportDtd(TDtdElementRec::Error, start, final, elemName, QStringLiteral("bad attribute default"));
            return;
        }
        // The old declaration has to go first: Add accepts equal names, and the list would
        // otherwise hold both.
        const int old = elem->IndexOf(def->Name);
        if (old >= 0)
            elem->Delete(old);
        elem->Add(std::move(def));
    }
    ReportDtd(TDtdElementRec::AttList, start, final, elemName);
}

void TXmlParser::ReadEntityDecl(QStringView body, const QChar* start, const QChar* final, int depth)
{
    TDeclReader r(body);
    r.SkipWs();
    bool parameter = false;
    if (r.Peek() == u'%') {
        parameter = true;
        r.Skip();
        // The name of a parameter entity is separated from the "%" by white space, which Name
        // would take as its end and return nothing.
        r.SkipWs();
    }
    auto def = std::make_unique<TEntityDef>();
    def->Name = r.Name();
    if (def->Name.isEmpty()) {
        ReportDtd(TDtdElementRec::Error, start, final, QString(), QStringLiteral("entity without name"));
        return;
    }
    r.SkipWs();
    QStringView literal;
    if (r.Literal(&literal)) {
        def->Value = ReplaceEntityLiteral(literal, depth);
    } else {
        // TExternalID needs zero-terminated text, which a view does not promise. ext.Final points
        // into this copy, so rest must stay alive while tail reads on from there.
        const QString rest = r.Rest().toString();
        const TExternalID ext(rest.constData());
        if (ext.Final == rest.constData()) {
            ReportDtd(TDtdElementRec::Error, start, final, def->Name, QStringLiteral("entity without value"));
            return;
        }
        def->SystemId = ext.SystemId;
        def->PublicId = ext.PublicId;
        TDeclReader tail(QStringView(ext.Final, rest.constData() + rest.size()));
        tail.SkipWs();
        if (tail.Keyword("NDATA")) {
            tail.SkipWs();
            def->NotationName = tail.Name();
        }
    }
    // Copied because def is handed to the list before the report is made.
    const QString name = def->Name;
    TNvpList& list = parameter ? m_parEntities : m_entities;
    const int old = list.IndexOf(name);
    // A later declaration replaces the earlier one. This may free an entity whose text is being
    // read right now, which is why ExpandParEntity works on its own copy of the text.
    if (old >= 0)
        list.Delete(old);
    list.Add(std::move(def));
    ReportDtd(parameter ? TDtdElementRec::ParEntity : TDtdElementRec::Entity, start, final, name);
}

// Unlike an entity, a notation without an external id is accepted: both ids stay empty and it is
// still added and reported.
void TXmlParser::ReadNotationDecl(QStringView body, const QChar* start, const QChar* final)
{
    TDeclReader r(body);
    r.SkipWs();
    auto def = std::make_unique<TNotationDef>();
    def->Name = r.Name();
    if (def->Name.isEmpty()) {
        ReportDtd(TDtdElementRec::Error, start, final, QString(), QStringLiteral("notation without name"));
        return;
    }
    r.SkipWs();
    const QString rest = r.Rest().toString();
    const TExternalID ext(rest.constData());
    def->PublicId = ext.PublicId;
    def->SystemId = ext.SystemId;
    const QString name = def->Name;
    const int old = m_notations.IndexOf(name);
    if (old >= 0)
        m_notations.Delete(old);
    m_notations.Add(std::move(def));
    ReportDtd(TDtdElementRec::Notation, start, final, name);
}

std::unique_ptr<TXmlParser> TXmlParser::LoadExternalEntity(const QString& systemId, const QString&,
                                                           const QString&)
{
    // A text in memory (a received stanza, a message body) never names files.
    if (systemId.isEmpty() || m_sourceName.isEmpty() || m_sourceName.startsWith(u'<'))
        return nullptr;
    QString id = systemId;
    // Backslashes become slashes so that an id written in Windows style works as a path.
    id.replace(u'\\', u'/');
    // A relative id is resolved against the directory of the document, not the working directory:
    // for a document /d/a.xml, "x/b.dtd" becomes /d/x/b.dtd.
    const QString path = QDir::isAbsolutePath(id) ? id : QFileInfo(m_sourceName).absolutePath() + u'/' + id;
    auto parser = std::make_unique<TXmlParser>();
    // Must be set before loading, so that the size limit of this parser also holds for the
    // entity's file.
    parser->MaxFileSize = MaxFileSize;
    if (!parser->LoadFromFile(path))
        return nullptr;
    return parser;
}
