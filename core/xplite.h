#pragma once
// Path expressions with attribute conditions, compiled once and tested
// against received stanzas: "/iq[@type=\"get\"]/query[@xmlns=\"jabber:iq:time\"]".

#include "core/xmlparser.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

class TXMLTag;

// One step of a path: an element name ("*" for any) and conditions on its
// attributes, kept sorted by attribute name.
class TXPMatch
{
public:
    TXPMatch();
    ~TXPMatch();
    TXPMatch(const TXPMatch&) = delete;
    TXPMatch& operator=(const TXPMatch&) = delete;

    // Reads "/name[@attr=\"value\"][@attr2='v2']" or "/name@attr".
    void ParseStep(const QString& stepText);
    void AddCondition(const QString& name, const QString& value);
    // The condition at index; null outside the list.
    TAttr* Condition(int index) const;
    int ConditionCount() const { return FConditions.Count(); }
    const QString& ElementName() const { return FElementName; }

    // Whether tag has the step's name and meets every condition.
    bool Selects(const TXMLTag& tag) const;

private:
    void Prepare();

    TAttrList FConditions;
    QString FElementName;

    // The same in the forms matching uses.
    struct TTest
    {
        QByteArray Name;
        QString Value;      // lower case, without a trailing "*"
        enum { Always, Never, Equals, Contains } Kind;
    };
    QByteArray FName8;
    bool FAnyName = false;
    std::vector<TTest> FTests;
};

class TXPLite
{
public:
    TXPLite();
    explicit TXPLite(const QString& path);
    ~TXPLite();
    TXPLite(const TXPLite&) = delete;
    TXPLite& operator=(const TXPLite&) = delete;

    // Replaces the steps by those of path, which begins with "/".
    void Compile(const QString& path);
    // A path without steps matches every tag.
    bool Matches(const TXMLTag* tag) const;

    int StepCount() const { return int(FSteps.size()); }
    // The element name of a step, and the step.
    const QString& StepName(int index) const { return FSteps[size_t(index)].Name; }
    const TXPMatch* Step(int index) const { return FSteps[size_t(index)].Match.get(); }

private:
    bool MatchFrom(const TXMLTag& tag, size_t depth) const;

    struct TStep
    {
        QString Name;
        std::unique_ptr<TXPMatch> Match;
    };
    std::vector<TStep> FSteps;
};

// The last / first n code units of s.
QString WideRightStr(const QString& s, int n);
QString WideLeftStr(const QString& s, int n);
// Trims, then drops one leading and one trailing double quote, then one
// leading and one trailing apostrophe (each only when present).
QString UnquoteValue(const QString& value);
