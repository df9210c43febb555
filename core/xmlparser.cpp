/*
 * Scans XML text part by part: each Scan call classifies one piece (tag, text, comment, CDATA
 * section, declaration) and leaves its type, name, content and attributes in the m_cur fields
 * until the next call. m_next marks where the following part begins. m_srcBegin and m_srcEnd bound
 * the text being read at the moment, either the document or the replacement text of an entity, and
 * the entity stack saves and restores them around an expansion. Attributes and declarations sit in
 * name-sorted lists that are searched by halving. Unclosed constructs are not rejected but run to
 * the end of the text.
 */
#include "core/xmlparser.h"

#include "core/xmlscan.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cstdint>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace zirk::xmlscan;

namespace {

// First position at or after p holding a, b or the terminator. end, when
// known, is the position of the text's terminator; nothing past it is read.
inline P ScanFor(P p, P end, char16_t a, char16_t b)
{
#if defined(__SSE2__)
    // The fast path needs a known end: it loads only whole blocks of eight units that lie before
    // it, so no load reaches past the terminator.
    if (end) {
        const __m128i va = _mm_set1_epi16(short(a));
        const __m128i vb = _mm_set1_epi16(short(b));
        const __m128i zero = _mm_setzero_si128();
        while (end - p >= 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, va), _mm_cmpeq_epi16(v, vb)),
                                             _mm_cmpeq_epi16(v, zero));
            const int mask = _mm_movemask_epi8(hit);
            // The mask has two bits per code unit, hence the halving: a hit in unit 3 sets bits 6
            // and 7, the count of trailing zeros is 6, and the result is p + 3.
            if (mask)
                return p + (__builtin_ctz(unsigned(mask)) >> 1);
            p += 8;
        }
    }
#else
    (void)end;
#endif
    // Handles the last units short of a block, or the whole text when end is null. It relies on
    // the terminating 0 to stop.
    for (;;) {
        const char16_t u = U(p);
        if (u == a || u == b || u == 0)
            return p;
        ++p;
    }
}

// Index of the next ';' at or after from in s, -1 when none. Remembers the
// last answer so that a run of ampersands without a semicolon stays linear.
class TSemicolonFinder
{
public:
    explicit TSemicolonFinder(QStringView s) : m_s(s) {}
    qsizetype Next(qsizetype from)
    {
        // No semicolon lies between the start of the last search and its hit, so any position in
        // that span has the same answer. In "a&b&c;" the search from 2 finds 5, and the one from 4
        // returns 5 without scanning.
        if (from >= m_scanFrom && from <= m_found && m_scanFrom >= 0)
            return m_found < m_s.size() ? m_found : -1;
        m_scanFrom = from;
        m_found = m_s.indexOf(u';', from);
        // A failed search is stored as the text's size, so later positions fall into the
        // remembered span too and get -1 at once.
        if (m_found < 0)
            m_found = m_s.size();
        return m_found < m_s.size() ? m_found : -1;
    }

private:
    QStringView m_s;
    qsizetype m_scanFrom = -1;
    qsizetype m_found = -1;
};

// The UTF-16 text of a file's bytes: a byte-order mark decides, else UTF-8.
QString DecodeFileText(const QByteArray& bytes)
{
    // The mark itself is cut off, so it does not become part of the text. An encoding named in the
    // XML declaration plays no part in this choice.
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringDecoder::Utf16BE).decode(bytes.mid(2));
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    return QString::fromUtf8(bytes);
}

// Decides name starts outside ASCII. Two ranges are refused before the Unicode category is asked,
// a few code units are admitted regardless of it, and the category settles the rest. Surrogates
// arrive singly and belong to none of the listed categories, so a character above U+FFFF cannot
// begin a name.
bool NameStartSlow(char16_t c)
{
    if ((c >= 0x20DD && c <= 0x20E0) || (c >= 0xF900 && c <= 0xFFFE))
        return false;
    if ((c >= 0x02BB && c <= 0x02C1) || c == 0x0559 || c == 0x06E5 || c == 0x06E6)
        return true;
    switch (QChar::category(char32_t(c))) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Other:
    case QChar::Number_Letter:
        return true;
    default:
        return false;
    }
}

// Classes of ASCII code units.
enum : uint8_t {
    NameStartClass = 1,   // may begin an attribute or DTD name
    TagNameEnd = 2,       // ends an element name: white space, "/", ">", terminator
    AttrNameEnd = 4       // ends an attribute name: the same and "+", "="
};

// Table built at compile time, so that classifying a unit costs one lookup and one mask. The
// terminator 0 carries both end classes, which is what stops the name loops at the end of the
// text.
struct TCharClasses
{
    uint8_t Flags[128] = {};
    constexpr TCharClasses()
    {
        for (int c = 'A'; c <= 'Z'; ++c)
            Flags[c] = NameStartClass;
        for (int c = 'a'; c <= 'z'; ++c)
            Flags[c] = NameStartClass;
        Flags[int(':')] = NameStartClass;
        Flags[int('_')] = NameStartClass;
        for (int c : {0, 9, 10, 13, 32, int('/'), int('>')})
            Flags[c] = TagNameEnd | AttrNameEnd;
        // These two end attribute names only; in "<a=b>" the element name is "a=b".
        Flags[int('+')] = AttrNameEnd;
        Flags[int('=')] = AttrNameEnd;
    }
};
constexpr TCharClasses CharClasses;

inline bool HasClass(char16_t c, uint8_t cls)
{
    // The bound guards the table index. Units from 128 up have no class, so inside a name they
    // simply continue it.
    return c < 128 && (CharClasses.Flags[c] & cls);
}

} // namespace

bool IsXmlNameStart(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 128)
        return CharClasses.Flags[u] & NameStartClass;
    return NameStartSlow(u);
}

// Compares by UTF-16 code unit, case-sensitively, with a prefix before the longer text ("ab"
// before "abc"). The lists are kept in this order, so inserting and searching have to go on
// sharing this function.
int CompareOrdinal(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t* pa = a.utf16();
    const char16_t* pb = b.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        if (pa[i] != pb[i])
            return pa[i] < pb[i] ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

// ---------------------------------------------------------------------------
// Lists

TNvpNode::~TNvpNode() = default;

TNvpList::~TNvpList() = default;

// First index whose name is not less than the wanted one, or the item count when all are less.
// With a, c, e and "c" wanted, mid 1 lowers hi to 1, mid 0 raises lo to 1, and the result is 1.
// The items must already be sorted.
size_t TNvpList::LowerBound(QStringView name) const
{
    size_t lo = 0, hi = m_items.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (CompareOrdinal(m_items[mid]->Name, name) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// A node with a name already present goes in front of its equals, so IndexOf finds the one added
// last. The node must not be null, as its name is read to find the place.
void TNvpList::Add(std::unique_ptr<TNvpNode> node)
{
    const size_t at = LowerBound(node->Name);
    m_items.insert(m_items.begin() + qsizetype(at), std::move(node));
}

int TNvpList::IndexOf(QStringView name) const
{
    const size_t at = LowerBound(name);
    if (at < m_items.size() && CompareOrdinal(m_items[at]->Name, name) == 0)
        return int(at);
    return -1;
}

TNvpNode* TNvpList::Node(QStringView name) const
{
    const int i = IndexOf(name);
    return i < 0 ? nullptr : m_items[size_t(i)].get();
}

// The caller becomes the owner of the node. The index is not checked here or in Delete, so the -1
// of a failed IndexOf must not be passed on.
std::unique_ptr<TNvpNode> TNvpList::Extract(int index)
{
    std::unique_ptr<TNvpNode> node = std::move(m_items[size_t(index)]);
    m_items.erase(m_items.begin() + index);
    return node;
}

void TNvpList::Delete(int index)
{
    m_items.erase(m_items.begin() + index);
}

void TNvpList::Clear()
{
    m_items.clear();
}

QString TAttrList::Value(QStringView name) const
{
    const TNvpNode* node = Node(name);
    return node ? node->Value : QString();
}

// The nodes move to m_spare for AddAttr to use again instead of being freed. A TAttr pointer kept
// from an earlier tag may therefore come to describe an attribute of a later one.
void TAttrList::Clear()
{
    m_views.clear();
    m_viewsOnly = false;
    if (m_items.empty())
        return;
    m_spare.insert(m_spare.end(), std::make_move_iterator(m_items.begin()),
                   std::make_move_iterator(m_items.end()));
    m_items.clear();
}

// Name and value are copied into the node, which then no longer depends on the scanned text as the
// views do.
TAttr* TAttrList::AddAttr(QStringView name, QStringView value)
{
    std::unique_ptr<TNvpNode> node;
    if (!m_spare.empty()) {
        node = std::move(m_spare.back());
        m_spare.pop_back();
    } else {
        node = std::make_unique<TAttr>();
    }
    auto* attr = static_cast<TAttr*>(node.get());
    // The node's buffers are reused from tag to tag.
    attr->Name.setUnicode(name.data(), name.size());
    attr->Value.setUnicode(value.data(), value.size());
    // A spare node still carries the origin and type of its former use, so both are set back.
    attr->Origin = TAttrOrigin::Document;
    attr->AttrType = TAttrType::Unknown;
    const size_t at = LowerBound(attr->Name);
    m_items.insert(m_items.begin() + qsizetype(at), std::move(node));
    return attr;
}

// Builds the nodes that a views-only Analyze left out; until then m_items is empty. AnalyzeTag
// needs them as soon as a value holds "&", because replaced values are written into nodes. The
// flag keeps a second call from adding everything twice.
void TAttrList::MakeNodes()
{
    if (!m_viewsOnly)
        return;
    m_viewsOnly = false;
    for (const TAttrView& v : m_views)
        AddAttr(v.Name, v.Value);
}

// Collects name and value pairs in three states and returns where it stopped: at ">", at the
// terminator, or at a unit that cannot begin a name. For the rest of a tag reading a="1" b='2'/>
// it stores two pairs and returns the "/", from which AnalyzeTag tells an empty tag. The views
// point into the scanned text and are good only while that text lives.
const QChar* TAttrList::Analyze(const QChar* pos, const QChar* end, bool viewsOnly)
{
    Clear();
    m_viewsOnly = viewsOnly;
    HasReferences = false;
    P p = pos;
    P nameBegin = nullptr;
    P nameEnd = nullptr;
    enum { ExpectName, ExpectEquals, ExpectQuote } state = ExpectName;
    for (;;) {
        const char16_t c = U(p);
        if (c == 0 || c == '>')
            return p;
        switch (state) {
        case ExpectName:
            if (IsWs(c)) {
                ++p;
                continue;
            }
            if (!IsXmlNameStart(QChar(c)))
                return p;
            nameBegin = p;
            do
                ++p;
            while (!HasClass(U(p), AttrNameEnd));
            nameEnd = p;
            state = ExpectEquals;
            break;
        case ExpectEquals:
            if (c == '=')
                state = ExpectQuote;
            // Steps over the "=" as well as white space in front of it.
            ++p;
            break;
        case ExpectQuote:
            if (c == '"' || c == '\'') {
                P v = p + 1;
                P e = v;
                bool amp = false;
                // The value ends at the quote mark that opened it, so the other kind, "<" and ">"
                // may stand inside. Stops at "&" only record that references need replacing.
                for (;;) {
                    e = ScanFor(e, end, c, '&');
                    if (U(e) != '&')
                        break;
                    amp = true;
                    ++e;
                }
                // Attributes beyond the limit are still scanned, since the end of the tag has to
                // be found, but they are not stored.
                if (int(m_views.size()) < MaxCount) {
                    m_views.push_back({QStringView(nameBegin, nameEnd), QStringView(v, e)});
                    if (!viewsOnly)
                        AddAttr(m_views.back().Name, m_views.back().Value);
                    HasReferences |= amp;
                }
                // An unclosed value leaves e on the terminator; staying there makes the next round
                // return.
                p = U(e) == c ? e + 1 : e;
                state = ExpectName;
            } else {
                ++p;
            }
            break;
        }
    }
}

TEntityStack::~TEntityStack() = default;

// Saves the position and bounds of the current text for Pop, and takes over the parser that owns
// an external text. The caller sets m_srcBegin and m_srcEnd to the new text only afterwards, or
// the wrong bounds would be saved.
void TEntityStack::Push(std::unique_ptr<TXmlParser> entityParser, const QChar* resumePosition,
                        const QString& text, const QString& name)
{
    TEntityStackNode node;
    node.Parser = std::move(entityParser);
    node.Encoding = m_owner->m_curEncoding;
    node.Resume = resumePosition;
    node.ResumeBegin = m_owner->m_srcBegin;
    node.ResumeEnd = m_owner->m_srcEnd;
    node.Text = text;
    node.Name = name;
    m_nodes.push_back(std::move(node));
    // The remembered semicolon belongs to the text being left. It is recognised by the text's
    // address alone, and a later text could be placed where a freed one was.
    m_owner->m_semiText = nullptr;
}

// Returns to the text that held the reference and gives the position behind it, or null when the
// stack is empty. The node is moved out first, so the entity's text is freed only when this method
// returns.
const QChar* TEntityStack::Pop()
{
    if (m_nodes.empty())
        return nullptr;
    TEntityStackNode node = std::move(m_nodes.back());
    m_nodes.pop_back();
    if (!node.Encoding.isEmpty())
        m_owner->m_curEncoding = node.Encoding;
    m_owner->m_srcBegin = node.ResumeBegin;
    m_owner->m_srcEnd = node.ResumeEnd;
    m_owner->m_semiText = nullptr;
    return node.Resume;
}

void TEntityStack::Clear()
{
    m_nodes.clear();
}

// Texts pushed without a name never count as a match.
bool TEntityStack::Contains(const QString& name) const
{
    for (const auto& n : m_nodes) {
        if (!n.Name.isEmpty() && n.Name == name)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Parser

TXmlParser::TXmlParser() : m_entityStack(this)
{
    Clear();
}

TXmlParser::~TXmlParser()
{
    Clear();
}

// Drops the document, the declarations and the scan state. The loading methods all begin with it,
// so a failed LoadFromFile leaves an empty parser on which Scan returns false.
void TXmlParser::Clear()
{
    m_docHold = QString();
    m_docBegin = nullptr;
    m_docEnd = nullptr;
    m_bufferSize = 0;
    m_sourceName.clear();
    m_xmlVersion.clear();
    m_encoding.clear();
    m_standalone = false;
    m_rootName.clear();
    m_dtdEnd = nullptr;
    m_dtdSource = nullptr;
    m_dtdSeen = false;
    // A caller that wants this off has to say so after loading, not before. AttrViews, by
    // contrast, keeps its value.
    Normalize = true;
    if (m_elements.Count())
        m_elements.Clear();
    if (m_entities.Count())
        m_entities.Clear();
    if (m_parEntities.Count())
        m_parEntities.Clear();
    if (m_notations.Count())
        m_notations.Clear();
    m_entityStack.Clear();
    m_curEncoding.clear();
    // The expansion budget covers everything since the last load; StartScan does not refill it.
    m_expanded = 0;
    m_activeNames.clear();
    m_semiText = nullptr;
    m_srcBegin = nullptr;
    m_srcEnd = nullptr;
    m_next = nullptr;
    m_curPartType = TPartType::None;
    m_curName = QStringView();
    m_curContent = QStringView();
    m_curStart = nullptr;
    m_curFinal = nullptr;
    m_curAttr.Clear();
}

// Keeps raw pointers only: the text must outlive the scan and have a 0 at begin + length, where
// m_docEnd points. A null m_next makes Scan begin at the start.
void TXmlParser::ArmBuffer(const QChar* begin, qsizetype length)
{
    m_docBegin = begin;
    m_docEnd = begin + length;
    m_srcBegin = begin;
    m_srcEnd = m_docEnd;
    m_next = nullptr;
    m_semiText = nullptr;
}

bool TXmlParser::LoadFromBuffer(const QString& text)
{
    Clear();
    // This member keeps the characters alive, which is why the pointers are taken from it and not
    // from the argument.
    m_docHold = text;
    ArmBuffer(m_docHold.constData(), m_docHold.size());
    // Size in bytes with the terminator: "abc" gives (3 + 1) * 2 = 8.
    m_bufferSize = (m_docHold.size() + 1) * qsizetype(sizeof(QChar));
    m_sourceName = QStringLiteral("<MEM>");
    return true;
}

void TXmlParser::SetBuffer(const QString& text)
{
    Clear();
    m_docHold = text;
    ArmBuffer(m_docHold.constData(), m_docHold.size());
    m_sourceName = QStringLiteral("<REFERENCE>");
}

bool TXmlParser::LoadFromFile(const QString& fileName)
{
    Clear();
    const QFileInfo info(fileName);
    if (!info.isFile() || info.size() > MaxFileSize)
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Asking for one byte above the limit reveals a file that has grown since its size was
    // checked, while one of exactly MaxFileSize still loads.
    const QByteArray bytes = file.read(MaxFileSize + 1);
    if (bytes.size() > MaxFileSize)
        return false;
    m_docHold = DecodeFileText(bytes);
    ArmBuffer(m_docHold.constData(), m_docHold.size());
    m_bufferSize = (m_docHold.size() + 1) * qsizetype(sizeof(QChar));
    m_sourceName = fileName;
    return true;
}

// Rewinds to the start of the loaded text; entity and element declarations already gathered stay
// in force.
void TXmlParser::StartScan()
{
    ClearPart();
    m_curAttr.Clear();
    m_entityStack.Clear();
    ResetPositions();
}

void TXmlParser::ResetPositions()
{
    m_entityStack.Clear();
    m_srcBegin = m_docBegin;
    m_srcEnd = m_docEnd;
    m_next = nullptr;
    m_curStart = nullptr;
    m_curFinal = nullptr;
}

void TXmlParser::ClearPart()
{
    m_curTagMalformed = false;
    m_curPartType = TPartType::None;
    m_curName = QStringView();
    m_curContent = QStringView();
}

QString TXmlParser::CurContent() const
{
    // When the content is the whole assembled text, returning that string shares its buffer
    // instead of copying the characters.
    if (m_curContent.data() == m_contentText.constData() && m_curContent.size() == m_contentText.size())
        return m_contentText;
    return m_curContent.toString();
}

// Moves to the next part and returns false at the end of the document. m_next then stays on the
// terminator, so further calls return false as well until a rewind or a new load.
bool TXmlParser::Scan()
{
    if (!m_docBegin)
        return false;
    for (;;) {
        P start = m_next ? m_next : m_docBegin;
        if (!m_next) {
            m_srcBegin = m_docBegin;
            m_srcEnd = m_docEnd;
        }
        // The end of an entity's text is not the end of the document. Several nested texts can end
        // at the same place, hence a loop and not a single Pop.
        while (U(start) == 0 && m_entityStack.Count() > 0) {
            start = m_entityStack.Pop();
            if (!start)
                break;
        }
        if (!start || U(start) == 0) {
            m_entityStack.Clear();
            m_srcBegin = m_docBegin;
            m_srcEnd = m_docEnd;
            ClearPart();
            m_curStart = m_docEnd;
            // The final position lies one before the start, which marks an empty part.
            m_curFinal = m_docEnd - 1;
            m_next = m_docEnd;
            return false;
        }
        m_curStart = start;
        m_curFinal = start;
        ClearPart();
        const char16_t second = U(start) == '<' ? U(start + 1) : 0;
        // The order of the tests matters: "<?xml" has to come before the general "<?". A "<!" that
        // opens none of the known constructs falls through to AnalyzeTag, where its name keeps the
        // "!".
        if (U(start) != '<')
            AnalyzeText(start);
        else if (second != '?' && second != '!')
            AnalyzeTag(start);
        else if (StartsWith(start, "<?xml"))
            AnalyzeProlog(start);
        else if (U(start + 1) == '?')
            AnalyzePI(start);
        else if (StartsWith(start, "<!--"))
            AnalyzeComment(start);
        else if (StartsWith(start, "<!DOCTYPE"))
            AnalyzeDoctype(start);
        else if (StartsWith(start, "<![CDATA["))
            AnalyzeCData(start);
        else
            AnalyzeTag(start);
        // Text can come out empty, for instance when it is a lone ampersand without a semicolon.
        // Callers see such a part only with Normalize off.
        if (m_curPartType == TPartType::Content && Normalize && m_curContent.isEmpty())
            continue;
        return true;
    }
}

void TXmlParser::AnalyzeProlog(const QChar* start)
{
    m_curPartType = TPartType::XmlDecl;
    m_curAttr.Analyze(start + 5);
    const QString encoding = m_curAttr.Value(u"encoding");
    // A declaration inside an entity's text must not overwrite what the document said about
    // itself, so there only the current encoding changes.
    if (m_entityStack.Count() == 0) {
        m_xmlVersion = m_curAttr.Value(u"version");
        m_encoding = encoding;
        m_standalone = m_curAttr.Value(u"standalone") == u"yes";
    }
    m_curEncoding = encoding.isEmpty() ? QStringLiteral("UTF-8") : encoding;
    P q = FindSeqOrEnd(start + 5, "?>");
    // m_curFinal is the last unit of the part. When the closing sequence is missing, q stands on
    // the terminator and the part ends just before it, so m_next never passes the end of the text.
    m_curFinal = U(q) ? q + 1 : q - 1;
    m_next = m_curFinal + 1;
}

// For "<?a b?>" the name is "a" and the content " b", with its leading space. The same stretch is
// also read as attributes, for instructions written in that style.
void TXmlParser::AnalyzePI(const QChar* start)
{
    m_curPartType = TPartType::PI;
    P t = start + 2;
    P te = t;
    for (;;) {
        const char16_t c = U(te);
        if (IsWs(c) || c == '>' || c == '?' || c == 0)
            break;
        ++te;
    }
    m_curName = QStringView(t, te);
    P q = FindSeqOrEnd(te, "?>");
    m_curContent = QStringView(te, q);
    m_curAttr.Analyze(te);
    m_curFinal = U(q) ? q + 1 : q - 1;
    m_next = m_curFinal + 1;
}

void TXmlParser::AnalyzeComment(const QChar* start)
{
    m_curPartType = TPartType::Comment;
    P q = FindSeqOrEnd(start + 4, "-->");
    // In "<!--x-->" the closing sequence is found at 5, so the part ends at 7 and m_next is 8. The
    // comment's text is not put into m_curContent.
    m_curFinal = U(q) ? q + 2 : q - 1;
    m_next = m_curFinal + 1;
}

void TXmlParser::AnalyzeCData(const QChar* start)
{
    m_curPartType = TPartType::CData;
    P b = start + 9;
    P q = FindSeqOrEnd(b, "]]>");
    // The content is a view of the source exactly as written; no reference in it is replaced.
    m_curContent = QStringView(b, q);
    m_curFinal = U(q) ? q + 2 : q - 1;
    m_next = m_curFinal + 1;
}

void TXmlParser::AnalyzeTag(const QChar* start)
{
    m_curPartType = TPartType::StartTag;
    P p = start + 1;
    if (U(p) == '/') {
        m_curPartType = TPartType::EndTag;
        ++p;
    }
    P nameBegin = p;
    while (!HasClass(U(p), TagNameEnd))
        ++p;
    m_curName = QStringView(nameBegin, p);
    const bool declared = m_elements.Count() > 0;
    // Plain views are enough only while no element is declared, because default values and
    // declared types need nodes to be written into.
    P stop = m_curAttr.Analyze(p, m_srcEnd, AttrViews && !declared);
    P gt = FindCharOrEnd(stop, '>');
    // In <a "x"/> the attribute list stops at the quote mark, which sets this flag; the "/" before
    // the ">" still makes it an empty tag.
    m_curTagMalformed = U(stop) != '/' && U(stop) != '>' && U(stop) != 0;
    // Whether the tag is empty is told by its end, also when something that
    // is not an attribute stopped the list early.
    if (U(stop) == '/' || (m_curTagMalformed && U(gt) == '>' && gt > stop && U(gt - 1) == '/'))
        m_curPartType = TPartType::EmptyTag;
    m_curFinal = U(gt) ? gt : gt - 1;
    m_next = m_curFinal + 1;
    // Attributes on an end tag are collected, but their references are not resolved and no
    // defaults are added.
    if (m_curPartType == TPartType::EndTag)
        return;
    if (m_curAttr.HasReferences)
        m_curAttr.MakeNodes();
    // Defaults go in before the values are replaced, so references inside a default value are
    // resolved too.
    if (declared)
        ApplyAttrDefaults();
    if (declared || m_curAttr.HasReferences)
        ReplaceAttrValues();
}

// Brings the tag's attributes in line with the declaration of its element. A missing attribute is
// added only if the declaration supplies a value; one that is present gets its declared type, and
// a fixed value replaces what was written. Undeclared elements are left alone.
void TXmlParser::ApplyAttrDefaults()
{
    const TElemDef* elem = m_elements.Node(m_curName);
    if (!elem)
        return;
    for (int i = 0; i < elem->Count(); ++i) {
        const auto* def = static_cast<const TAttrDef*>(elem->Item(i));
        const int at = m_curAttr.IndexOf(def->Name);
        if (at < 0) {
            if ((def->DefaultType == TAttrDefault::Value || def->DefaultType == TAttrDefault::Fixed)
                && m_curAttr.Count() < m_curAttr.MaxCount) {
                // The added attribute exists as a node only; m_views still lists just what the tag
                // contained.
                TAttr* attr = m_curAttr.AddAttr(def->Name, def->Value);
                attr->Origin = TAttrOrigin::Default;
                attr->AttrType = def->AttrType;
            }
            continue;
        }
        TAttr* attr = m_curAttr.Attr(at);
        if (def->DefaultType == TAttrDefault::Implied) {
            attr->Origin = TAttrOrigin::Implied;
        } else if (def->DefaultType == TAttrDefault::Fixed) {
            attr->Origin = TAttrOrigin::Fixed;
            attr->Value = def->Value;
        }
        attr->AttrType = def->AttrType;
    }
}

// Resolves "&#...;" and leaves other references as they are. In "a&#65;b" the "&#" is at 1 and the
// semicolon at 5, so the number read is "65" and copying goes on at 6. Without a further semicolon
// the rest is kept unchanged.
QString ReplaceCharacterReferences(const QString& v)
{
    if (!v.contains(u"&#"))
        return v;
    QString out;
    out.reserve(v.size());
    TSemicolonFinder semis(v);
    qsizetype i = 0;
    while (i < v.size()) {
        const qsizetype amp = v.indexOf(u"&#", i);
        if (amp < 0)
            break;
        const qsizetype semi = semis.Next(amp + 2);
        if (semi < 0)
            break;
        out += QStringView(v).mid(i, amp - i);
        const QStringView ref = QStringView(v).mid(amp + 2, semi - amp - 2);
        qint64 n = 0;
        const bool hexForm = ref.startsWith(u'x') || ref.startsWith(u'X');
        if ((hexForm && ReadHex(ref.mid(1), &n)) || ReadRefNumber(ref, &n))
            AppendCodePoint(out, n);
        else
            out += hexForm ? QChar(u'\0') : QChar(u' ');
        i = semi + 1;
    }
    out += QStringView(v).mid(i);
    return out;
}

void TXmlParser::ReplaceAttrValues()
{
    for (int i = 0; i < m_curAttr.Count(); ++i) {
        TAttr* attr = m_curAttr.Attr(i);
        if (attr->Value.contains(u'&')) {
            // Entities come first because their text may itself hold numeric references, which the
            // second step then resolves.
            QString v = ReplaceGeneralEntities(attr->Value, 0);
            attr->Value = ReplaceCharacterReferences(v);
        }
        // Only a declared type other than CDATA allows trimming. Without a declaration the type is
        // Unknown and outer white space stays.
        if (attr->AttrType != TAttrType::Unknown && attr->AttrType != TAttrType::CData)
            attr->Value = attr->Value.trimmed();
    }
}

// Guards both ways of expanding: texts on the stack (content) and m_activeNames (attribute
// values). It refuses too deep a nesting, an entity inside itself, directly or through others, and
// a total beyond MaxExpansion. The extra 1 per entity makes even an empty one use up budget.
bool TXmlParser::MayExpand(const QString& name, qsizetype length) const
{
    if (m_entityStack.Count() + int(m_activeNames.size()) >= MaxEntityDepth)
        return false;
    if (m_entityStack.Contains(name))
        return false;
    for (const QString& n : m_activeNames) {
        if (n == name)
            return false;
    }
    return m_expanded + length + 1 <= MaxExpansion;
}

QString TXmlParser::ExternalEntityText(const TEntityDef* def)
{
    std::unique_ptr<TXmlParser> ext = LoadExternalEntity(def->SystemId, def->PublicId, def->NotationName);
    if (!ext || !ext->DocBuffer())
        return QString();
    // Copied, because the parser that owns the buffer is destroyed on return.
    return QString(ext->DocBuffer(), ext->DocEnd() - ext->DocBuffer());
}

// Expands entity references in an attribute value, recursively. With a = "x&b;" and b = "y", the
// value "1&a;2" becomes "1xy2", and m_expanded grows by 5 and then by 2.
QString TXmlParser::ReplaceGeneralEntities(QStringView value, int depth)
{
    QString out;
    out.reserve(value.size());
    TSemicolonFinder semis(value);
    qsizetype i = 0;
    while (i < value.size()) {
        const qsizetype amp = value.indexOf(u'&', i);
        if (amp < 0)
            break;
        const qsizetype semi = semis.Next(amp + 1);
        if (semi < 0)
            break;
        out += value.mid(i, amp - i);
        const QStringView ref = value.mid(amp + 1, semi - amp - 1);
        // Moved on before the cases are told apart, so each of them continues behind the
        // semicolon.
        i = semi + 1;
        QChar ch;
        if (PredefinedEntity(ref, &ch)) {
            out += ch;
            continue;
        }
        const auto* def = ref.startsWith(u'#') ? nullptr
                                               : static_cast<const TEntityDef*>(m_entities.Node(ref));
        if (def) {
            const QString name = ref.toString();
            const QString text = def->SystemId.isEmpty() ? def->Value
                                 : MayExpand(name, 0)    ? ExternalEntityText(def)
                                                         : QString();
            // The length is known only now, so the budget is checked again with it. An empty
            // internal entity is replaced by nothing, whereas an external one without text leaves
            // its reference standing.
            if ((def->SystemId.isEmpty() || !text.isEmpty()) && MayExpand(name, text.size())) {
                m_expanded += text.size() + 1;
                // The name is active only during its own recursion: the same entity may follow
                // itself in a value but not contain itself.
                m_activeNames.push_back(name);
                out += ReplaceGeneralEntities(text, depth + 1);
                m_activeNames.pop_back();
                continue;
            }
        }
        // A reference that was not resolved is copied as written, with "&" and ";".
        out += value.mid(amp, semi + 1 - amp);
    }
    out += value.mid(i);
    return out;
}

// Reads text up to the next "<" or the end of the outermost source. Without references the content
// is a view of the source; otherwise it is assembled in m_contentText. An entity's text becomes
// the new source instead of being pasted in, so markup inside it is scanned as markup: with e =
// "x<b/>", "1&e;2" gives the text "1x", the empty tag b and the text "2".
void TXmlParser::AnalyzeText(const QChar* start)
{
    m_curPartType = TPartType::Content;
    P p = start;
    P run = start;
    bool assembled = false;
    for (;;) {
        p = ScanFor(p, m_srcEnd, '<', '&');
        const char16_t c = U(p);
        if (c == '<')
            break;
        if (c == 0) {
            if (m_entityStack.Count() == 0)
                break;
            // Reached when the part began inside an entity's text, after a tag there, and met no
            // reference; the buffer still holds older content.
            if (!assembled) {
                m_contentText.clear();
                assembled = true;
            }
            m_contentText.append(run, p - run);
            P resume = m_entityStack.Pop();
            if (!resume) {
                run = p;
                break;
            }
            p = run = resume;
            continue;
        }
        if (!assembled) {
            // Room for the rest of this run of text, so that appending does
            // not reallocate piece by piece.
            P end = p;
            // start and end can be subtracted because they lie in the same text: every switch of
            // source sets assembled first.
            while ((end = ScanFor(end, m_srcEnd, '<', '&')), U(end) == '&')
                ++end;
            m_contentText = QString();
            m_contentText.reserve(end - start + 16);
            assembled = true;
        }
        m_contentText.append(run, p - run);
        // The reference runs to the next ';' of this text, wherever it is.
        if (m_semiText != m_srcBegin || p + 1 < m_semiFrom || p + 1 > m_semiAt) {
            // Searches again only for another text or a position outside the remembered span. If
            // no semicolon is left, m_semiAt is the terminator, and later ampersands in this text
            // are settled without a new scan.
            m_semiText = m_srcBegin;
            m_semiFrom = p + 1;
            m_semiAt = FindCharOrEnd(p + 1, ';');
        }
        P semi = m_semiAt;
        if (U(semi) != ';') {
            // No semicolon at all: the ampersand is dropped.
            p = run = p + 1;
            continue;
        }
        const QStringView ref(p + 1, semi);
        // Set before the cases below, so each continues behind the reference, and an expansion
        // saves this p as the place to resume.
        p = run = semi + 1;
        QChar ch;
        if (ref.startsWith(u'#')) {
            qint64 n = 0;
            const QStringView num = ref.mid(1);
            const bool hexForm = num.size() > 1 && (num[0] == u'x' || num[0] == u'X');
            if ((hexForm && ReadHex(num.mid(1), &n)) || ReadRefNumber(num, &n))
                AppendCodePoint(m_contentText, n);
            else
                m_contentText += u' ';
            continue;
        }
        if (PredefinedEntity(ref, &ch)) {
            m_contentText += ch;
            continue;
        }
        const auto* def = static_cast<const TEntityDef*>(m_entities.Node(ref));
        if (def) {
            const QString name = ref.toString();
            if (def->SystemId.isEmpty()) {
                if (def->Value.isEmpty())
                    continue;
                if (MayExpand(name, def->Value.size())) {
                    m_expanded += def->Value.size() + 1;
                    // Push has to run before the bounds change, since it saves the present ones.
                    // The new source is the text held by the stack's top entry, so it lasts until
                    // that entry is popped.
                    m_entityStack.Push(nullptr, p, def->Value, name);
                    m_srcBegin = m_entityStack.TopText();
                    m_srcEnd = m_entityStack.TopTextEnd();
                    p = run = m_srcBegin;
                    continue;
                }
            } else if (MayExpand(name, 0)) {
                std::unique_ptr<TXmlParser> ext =
                    LoadExternalEntity(def->SystemId, def->PublicId, def->NotationName);
                if (ext && ext->DocBuffer() && MayExpand(name, ext->DocEnd() - ext->DocBuffer())) {
                    m_expanded += (ext->DocEnd() - ext->DocBuffer()) + 1;
                    // Taken before ext is moved away. The pointers stay good, as the stack then
                    // owns the same parser object and its buffer.
                    P text = ext->DocBuffer();
                    P textEnd = ext->DocEnd();
                    m_entityStack.Push(std::move(ext), p, QString(), name);
                    m_srcBegin = text;
                    m_srcEnd = textEnd;
                    p = run = text;
                    continue;
                }
            }
        }
        // Anything else: the name itself.
        m_contentText += ref;
    }
    if (assembled) {
        m_contentText.append(run, p - run);
        // A view of the buffer, so it holds only until m_contentText is next changed.
        m_curContent = m_contentText;
    } else {
        m_curContent = QStringView(start, p);
    }
    // After an expansion, m_curStart and m_curFinal may point into different texts, so they do not
    // always bound one stretch of characters.
    m_curFinal = p - 1;
    m_next = p;
}
