#pragma once
// Pull parser over a zero-terminated UTF-16 text: hands out the declaration,
// comments, processing instructions, the DOCTYPE, tags, content and CDATA
// one part at a time. It builds no tree and checks no well-formedness.

#include <QString>
#include <QStringView>

#include <memory>
#include <vector>

class TXmlParser;

// Kinds of parts, in the order callers test them.
enum class TPartType {
    None,
    XmlDecl,
    Comment,
    PI,
    Doctype,
    StartTag,
    EmptyTag,
    EndTag,
    Content,
    CData
};

// Where an attribute value came from.
enum class TAttrOrigin { Document = 0, Implied = 1, Fixed = 2, Default = 3 };

// Declared attribute types.
enum class TAttrType {
    Unknown = 0,
    CData = 1,
    Id = 2,
    IdRef = 3,
    IdRefs = 4,
    Entity = 5,
    Entities = 6,
    NmToken = 7,
    NmTokens = 8,
    Notation = 9,
    Enumeration = 10
};

// Kinds of declared default values.
enum class TAttrDefault { Value = 0, Required = 1, Implied = 2, Fixed = 3 };

// Kinds of declared element content.
enum class TElemType { Empty = 0, Any = 1, Children = 2, Mixed = 3 };

// True for a code unit that may begin an attribute or DTD name.
bool IsXmlNameStart(QChar c);
// An attribute value with its character references replaced, left to
// right; one that cannot be read becomes a blank (a NUL in hexadecimal form).
QString ReplaceCharacterReferences(const QString& value);

// Ordinal comparison of UTF-16 code units: <0, 0, >0.
int CompareOrdinal(QStringView a, QStringView b);

class TNvpNode
{
public:
    TNvpNode() = default;
    TNvpNode(const QString& name, const QString& value) : Name(name), Value(value) {}
    virtual ~TNvpNode();

    QString Name;
    QString Value;
};

// Owning list of nodes kept sorted by name. A node goes in after the last
// node with a smaller name, so it lands in front of nodes of equal name.
class TNvpList
{
public:
    TNvpList() = default;
    TNvpList(const TNvpList&) = delete;
    TNvpList& operator=(const TNvpList&) = delete;
    virtual ~TNvpList();

    void Add(std::unique_ptr<TNvpNode> node);
    // Index of a node with that name, -1 when there is none (binary search).
    int IndexOf(QStringView name) const;
    TNvpNode* Node(QStringView name) const;
    TNvpNode* Item(int index) const { return m_items[size_t(index)].get(); }
    int Count() const { return int(m_items.size()); }
    // Takes the node out of the list and hands it to the caller.
    std::unique_ptr<TNvpNode> Extract(int index);
    void Delete(int index);
    virtual void Clear();

protected:
    // Position of the first node whose name is not smaller than name.
    size_t LowerBound(QStringView name) const;
    std::vector<std::unique_ptr<TNvpNode>> m_items;
};

class TAttr : public TNvpNode
{
public:
    TAttrOrigin Origin = TAttrOrigin::Document;
    TAttrType AttrType = TAttrType::Unknown;
};

// An attribute as it stands in the text, references not replaced.
struct TAttrView
{
    QStringView Name;
    QStringView Value;
};

// Attributes of the current tag or processing instruction, sorted by name.
// Cleared nodes are kept for the next tag so that scanning does not allocate
// a node per attribute.
class TAttrList : public TNvpList
{
public:
    TAttr* Attr(int index) const { return static_cast<TAttr*>(Item(index)); }
    // Value of an attribute of that name, empty when there is none.
    QString Value(QStringView name) const;
    // Reads the attributes starting at pos; returns where the reading stopped
    // (">", the terminator, or the first code unit that cannot begin a name).
    // end, when given, is the position of the text's terminator. With
    // viewsOnly the attributes are kept only as Views() and the list stays
    // empty until MakeNodes.
    const QChar* Analyze(const QChar* pos, const QChar* end = nullptr, bool viewsOnly = false);
    // The attributes the last Analyze read, in the order of the text; they
    // point into the text.
    const std::vector<TAttrView>& Views() const { return m_views; }
    // Whether the list holds only Views().
    bool ViewsOnly() const { return m_viewsOnly; }
    // Fills the list from Views().
    void MakeNodes();
    void Clear() override;
    // Adds an attribute taken from the text (origin 0).
    TAttr* AddAttr(QStringView name, QStringView value);

    // Attributes beyond this number in one tag are dropped.
    int MaxCount = 256;
    // Whether any value read by the last Analyze holds an ampersand.
    bool HasReferences = false;

private:
    std::vector<std::unique_ptr<TNvpNode>> m_spare;
    std::vector<TAttrView> m_views;
    bool m_viewsOnly = false;
};

class TAttrDef : public TNvpNode
{
public:
    QString TypeDef;       // the declared type as written
    QString Notations;     // the list after NOTATION
    TAttrType AttrType = TAttrType::Unknown;
    TAttrDefault DefaultType = TAttrDefault::Value;
};

// A declared element: its attribute declarations, sorted by name.
class TElemDef : public TNvpList
{
public:
    QString Name;
    QString Definition;    // content model, white space removed
    TElemType ElemType = TElemType::Any;

    TAttrDef* AttrDef(QStringView name) const { return static_cast<TAttrDef*>(Node(name)); }
};

class TElemList
{
public:
    TElemList() = default;
    TElemList(const TElemList&) = delete;
    TElemList& operator=(const TElemList&) = delete;

    TElemDef* Node(QStringView name) const;
    // Adds a definition, or returns the one already declared under that name.
    TElemDef* Get(const QString& name, bool* created = nullptr);
    int Count() const { return int(m_items.size()); }
    TElemDef* Item(int index) const { return m_items[size_t(index)].get(); }
    void Clear() { m_items.clear(); }

private:
    std::vector<std::unique_ptr<TElemDef>> m_items;
};

class TEntityDef : public TNvpNode
{
public:
    QString SystemId;
    QString PublicId;
    QString NotationName;
};

class TNotationDef : public TNvpNode
{
public:
    QString PublicId;
    QString SystemId;
};

// "SYSTEM" literal, or "PUBLIC" literal [literal].
class TExternalID
{
public:
    // Reads an external id at pos; Final is the position after it (pos when
    // there is none).
    explicit TExternalID(const QChar* pos);

    QString PublicId;
    QString SystemId;
    const QChar* Final = nullptr;
};

// Texts being expanded: entity replacement values and external entities.
class TEntityStack
{
public:
    explicit TEntityStack(TXmlParser* owner) : m_owner(owner) {}
    TEntityStack(const TEntityStack&) = delete;
    TEntityStack& operator=(const TEntityStack&) = delete;
    ~TEntityStack();

    // Remembers where to resume in the enclosing text. The stack keeps the
    // entity's text (and its parser, for an external one) alive while it is
    // scanned; name marks the entity so that it cannot be entered again.
    void Push(std::unique_ptr<TXmlParser> entityParser, const QChar* resumePosition,
              const QString& text = QString(), const QString& name = QString());
    // Drops the innermost text; returns the resume position, or null when the
    // stack is empty.
    const QChar* Pop();
    void Clear();
    int Count() const { return int(m_nodes.size()); }
    bool Contains(const QString& name) const;
    // Start of the innermost entity's replacement text.
    const QChar* TopText() const { return m_nodes.empty() ? nullptr : m_nodes.back().Text.constData(); }
    const QChar* TopTextEnd() const
    {
        return m_nodes.empty() ? nullptr : m_nodes.back().Text.constData() + m_nodes.back().Text.size();
    }

private:
    struct TEntityStackNode
    {
        std::unique_ptr<TXmlParser> Parser;
        QString Encoding;
        const QChar* Resume = nullptr;
        const QChar* ResumeBegin = nullptr;
        const QChar* ResumeEnd = nullptr;
        QString Text;
        QString Name;
    };
    TXmlParser* m_owner;
    std::vector<TEntityStackNode> m_nodes;
};

// One declaration of the DTD, handed to DtdPartFound.
struct TDtdElementRec
{
    enum TKind { Element, AttList, Entity, ParEntity, Notation, PI, Comment, Error };
    TKind Kind = Error;
    const QChar* Start = nullptr;
    const QChar* Final = nullptr;
    QString Name;
    QString Message;
};

class TXmlParser
{
public:
    TXmlParser();
    TXmlParser(const TXmlParser&) = delete;
    TXmlParser& operator=(const TXmlParser&) = delete;
    virtual ~TXmlParser();

    void Clear();
    // Scans a copy of text.
    bool LoadFromBuffer(const QString& text);
    // Scans text in place; positions of parts are positions in it. The parser
    // holds a reference to the text so that it stays alive while scanned.
    void SetBuffer(const QString& text);
    // Loads a text file (UTF-8, or UTF-16 with a byte-order mark).
    bool LoadFromFile(const QString& fileName);

    void StartScan();
    // Forgets the current position: the next Scan starts at the beginning.
    void ResetPositions();
    // Advances to the next part; false at the end of the text.
    bool Scan();

    // Opens the file of an external entity. Only a document that was itself
    // loaded from a file refers to files: a text in memory never does.
    virtual std::unique_ptr<TXmlParser> LoadExternalEntity(const QString& systemId,
                                                           const QString& publicId,
                                                           const QString& notationName);
    // Every DTD declaration and DTD error passes here; nothing is done.
    virtual void DtdPartFound(const TDtdElementRec& rec);

    // The document.
    const QString& SourceName() const { return m_sourceName; }
    const QChar* DocBuffer() const { return m_docBegin; }
    const QChar* DocEnd() const { return m_docEnd; }
    // Size in bytes of an owned copy; 0 for a borrowed text.
    qsizetype BufferSize() const { return m_bufferSize; }
    bool InDocBuffer(const QChar* p) const { return p && p >= m_docBegin && p <= m_docEnd; }
    const QString& XmlVersion() const { return m_xmlVersion; }
    const QString& Encoding() const { return m_encoding; }
    bool Standalone() const { return m_standalone; }
    const QString& RootName() const { return m_rootName; }
    const QChar* DtdEnd() const { return m_dtdEnd; }
    const QString& CurEncoding() const { return m_curEncoding; }

    // The current part.
    TPartType CurPartType() const { return m_curPartType; }
    QStringView CurNameView() const { return m_curName; }
    QString CurName() const { return m_curName.toString(); }
    QStringView CurContentView() const { return m_curContent; }
    QString CurContent() const;
    const QChar* CurStart() const { return m_curStart; }
    const QChar* CurFinal() const { return m_curFinal; }
    const TAttrList& CurAttr() const { return m_curAttr; }
    // The current tag holds something that is not an attribute (its list
    // stopped before "/" or ">"); its attributes are incomplete.
    bool CurTagMalformed() const { return m_curTagMalformed; }

    TElemList& Elements() { return m_elements; }
    TNvpList& Entities() { return m_entities; }
    TNvpList& ParEntities() { return m_parEntities; }
    TNvpList& Notations() { return m_notations; }
    TEntityStack& EntityStack() { return m_entityStack; }

    // An empty content part is skipped while this is set (every Clear sets it).
    bool Normalize = true;
    // Read the declarations of a DOCTYPE; when off, a DOCTYPE is passed over
    // and declares nothing.
    bool ProcessDtd = true;
    // A tag keeps its attributes only as CurAttr().Views() when no element
    // is declared and no value holds a reference (nothing to replace).
    bool AttrViews = false;
    // Bounds on entity expansion: nesting, and code units of replacement
    // text per document. A reference beyond them is not expanded.
    int MaxEntityDepth = 16;
    qsizetype MaxExpansion = qsizetype(1) << 20;
    // Largest file an external entity may be.
    qint64 MaxFileSize = qint64(16) << 20;

private:
    friend class TEntityStack;

    void ArmBuffer(const QChar* begin, qsizetype length);
    void ClearPart();
    void AnalyzeProlog(const QChar* start);
    void AnalyzePI(const QChar* start);
    void AnalyzeComment(const QChar* start);
    void AnalyzeCData(const QChar* start);
    void AnalyzeDoctype(const QChar* start);
    void AnalyzeTag(const QChar* start);
    void AnalyzeText(const QChar* start);
    void ApplyAttrDefaults();
    void ReplaceAttrValues();

    // DTD reading.
    const QChar* SkipDoctype(const QChar* pos);
    const QChar* ReadSubset(const QChar* pos, bool topLevel, int depth);
    const QChar* ReadDeclaration(const QChar* start, int depth);
    QString ExpandParRefs(QStringView body, int depth);
    void ReadElementDecl(QStringView body, const QChar* start, const QChar* final);
    void ReadAttListDecl(QStringView body, const QChar* start, const QChar* final);
    void ReadEntityDecl(QStringView body, const QChar* start, const QChar* final, int depth);
    void ReadNotationDecl(QStringView body, const QChar* start, const QChar* final);
    QString ReplaceEntityLiteral(QStringView literal, int depth);
    void ReportDtd(TDtdElementRec::TKind kind, const QChar* start, const QChar* final,
                   const QString& name = QString(), const QString& message = QString());

    // Entity expansion.
    bool MayExpand(const QString& name, qsizetype length) const;
    QString ExternalEntityText(const TEntityDef* def);
    // Expands the parameter entity name: hands its text to expand while the
    // name counts as active. Unknown: no such entity, or it may not expand
    // at all; Refused: its text is over the limits.
    enum class TParExpansion { Unknown, Refused, Done };
    template <class Expand>
    TParExpansion ExpandParEntity(const QString& name, Expand expand);
    QString ReplaceGeneralEntities(QStringView value, int depth);

    QString m_docHold;              // keeps the scanned text alive
    const QChar* m_docBegin = nullptr;
    const QChar* m_docEnd = nullptr;
    qsizetype m_bufferSize = 0;
    QString m_sourceName;
    QString m_xmlVersion;
    QString m_encoding;
    bool m_standalone = false;
    QString m_rootName;
    const QChar* m_dtdEnd = nullptr;
    const QChar* m_dtdSource = nullptr;
    bool m_dtdSeen = false;
    TEntityStack m_entityStack;
    QString m_curEncoding;
    TElemList m_elements;
    TNvpList m_entities;
    TNvpList m_parEntities;
    TNvpList m_notations;
    qsizetype m_expanded = 0;       // replacement text used so far
    std::vector<QString> m_activeNames;  // entities being replaced in a value or the DTD

    // Next ';' of the current text, found from m_semiFrom.
    const QChar* m_semiText = nullptr;
    const QChar* m_semiFrom = nullptr;
    const QChar* m_semiAt = nullptr;

    // Scan state.
    const QChar* m_srcBegin = nullptr;   // text the positions refer to
    const QChar* m_srcEnd = nullptr;     // and its terminator
    const QChar* m_next = nullptr;       // where the next part starts

    TPartType m_curPartType = TPartType::None;
    QStringView m_curName;
    QStringView m_curContent;
    QString m_contentText;               // content that had to be assembled
    const QChar* m_curStart = nullptr;
    const QChar* m_curFinal = nullptr;
    TAttrList m_curAttr;
    bool m_curTagMalformed = false;
};
