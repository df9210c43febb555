#pragma once
// One person's vCard as vcard-temp carries it, converted to and from a
// "vCard" element tree; and the localized names of the telephone and e-mail
// type flags.

#include <QString>

#include <memory>
#include <vector>

class TXMLTag;

class TVCardAdr
{
public:
    QString PoBox;
    QString ExtAdd;
    QString Street;
    QString Locality;
    QString Region;
    QString PCode;
    QString Country;

    // Appends an "ADR" element marked by an empty child kind ("HOME" or
    // "WORK").
    void BuildXml(TXMLTag& parent, const QByteArray& kind) const;
    // Nullptr clears the address.
    void FromXml(const TXMLTag* element);
    void Clear();
};

class TVCardOrg
{
public:
    QString OrgName;
    QString OrgUnit;

    void BuildXml(TXMLTag& parent) const;
    void FromXml(const TXMLTag* element);
    void Clear();
};

class TVCardEmbeddedObject
{
public:
    QString MimeType;
    // A URL.
    QString ExtVal;
    // Base64 text.
    QString BinVal;

    void BuildXml(TXMLTag& parent, const QByteArray& name) const;
    void FromXml(const TXMLTag* element);
    void Clear();
};

// Telephone type flags by bit.
enum TVCardPhoneFlag : quint16 {
    PhoneHome = 1 << 0,
    PhoneWork = 1 << 1,
    PhoneVoice = 1 << 2,
    PhoneFax = 1 << 3,
    PhonePager = 1 << 4,
    PhoneMsg = 1 << 5,
    PhoneCell = 1 << 6,
    PhoneVideo = 1 << 7,
    PhoneBbs = 1 << 8,
    PhoneModem = 1 << 9,
    PhoneIsdn = 1 << 10,
    PhonePcs = 1 << 11,
    PhonePref = 1 << 12
};
inline constexpr int PhoneFlagCount = 13;

// E-mail type flags by bit.
enum TVCardEmailFlag : quint8 {
    EmailHome = 1 << 0,
    EmailWork = 1 << 1,
    EmailInternet = 1 << 2,
    EmailX400 = 1 << 3
};
inline constexpr int EmailFlagCount = 4;

class TVCardPhoneNumber
{
public:
    quint16 Flags = 0;
    QString Number;

    void BuildXml(TXMLTag& parent) const;
    // False when the element holds no number.
    bool FromXml(const TXMLTag* element);
};

class TVCardEmailAddr
{
public:
    quint8 Flags = 0;
    QString Address;

    void BuildXml(TXMLTag& parent) const;
    // False when the element holds no address.
    bool FromXml(const TXMLTag* element);
};

class TVCard
{
public:
    QString FormattedName;
    QString GivenName;
    QString FamilyName;
    QString MiddleName;
    QString NickName;
    QString Title;
    QString Role;
    QString HomePage;
    QString Birthday;
    QString Gender;
    QString MaritalStatus;
    TVCardAdr HomeAddress;
    TVCardAdr WorkAddress;
    TVCardOrg Organisation;
    std::vector<std::unique_ptr<TVCardEmailAddr>> Emails;
    std::vector<std::unique_ptr<TVCardPhoneNumber>> Phones;
    TVCardEmbeddedObject Logo;
    TVCardEmbeddedObject Photo;
    TVCardEmbeddedObject Key;
    QString Description;

    // Appends a filled "vCard" element to parent and returns it; without a
    // parent the element is a new root, which the caller then owns. Only
    // filled fields become elements: no empty text, address, organisation
    // or picture.
    TXMLTag* BuildXml(TXMLTag* parent) const;
    std::unique_ptr<TXMLTag> BuildXml() const;
    // Replaces the content from the element. Always true.
    bool FromXml(const TXMLTag& vcard);

private:
    void Fill(TXMLTag& vcard) const;
};

// (Re)loads the 17 localized type names from the language texts.
void LoadVCardTypeNames();
// The localized names of the set flags in bit order, joined by ", ".
QString PhoneTypesText(quint16 flags);
QString EmailTypesText(quint8 flags);
