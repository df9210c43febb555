/*
 * Turns a contact card into a vCard element tree and back, and gives display text for phone and
 * email type flags. TVCard::Fill writes the tree and TVCard::FromXml reads it, both leaving the
 * nested pieces to the part classes' own BuildXml and FromXml. Empty plain fields give no element
 * when written, and reading clears what was there, so a missing element comes back as an empty
 * field. The type names are shared state apart from the cards: LoadVCardTypeNames has to run
 * before PhoneTypesText and EmailTypesText give useful text.
 */
#include "core/vcard.h"

#include "core/language.h"
#include "core/xmlescape.h"
#include "core/xmltag.h"

#include <QStringList>

#include <array>

namespace {

// The index is the bit number in TVCardPhoneNumber::Flags: bit 0 is HOME, bit 6 is CELL. PhoneKeys
// follows the same order, so an entry moved in one has to move in the other, or types are read,
// written and shown under different names.
const std::array<const char*, PhoneFlagCount> PhoneElements = {
    "HOME", "WORK", "VOICE", "FAX", "PAGER", "MSG", "CELL",
    "VIDEO", "BBS", "MODEM", "ISDN", "PCS", "PREF"};
// Indexed by bit in the same way, for TVCardEmailAddr::Flags and in step with EmailKeys.
const std::array<const char*, EmailFlagCount> EmailElements = {"HOME", "WORK", "INTERNET",
                                                               "X400"};

const std::array<const char*, PhoneFlagCount> PhoneKeys = {
    "vcard_phone_Home",  "vcard_phone_Work",  "vcard_phone_Voice", "vcard_phone_Fax",
    "vcard_phone_Pager", "vcard_phone_Msg",   "vcard_phone_Cell",  "vcard_phone_Video",
    "vcard_phone_BBS",   "vcard_phone_Modem", "vcard_phone_ISDN",  "vcard_phone_PCS",
    "vcard_phone_Pref"};
const std::array<const char*, EmailFlagCount> EmailKeys = {
    "vcard_email_Home", "vcard_email_Work", "vcard_email_Internet", "vcard_email_X400"};

// The array is built on the first call and holds empty strings until LoadVCardTypeNames fills it.
std::array<QString, PhoneFlagCount>& PhoneNames()
{
    static std::array<QString, PhoneFlagCount> names;
    return names;
}

std::array<QString, EmailFlagCount>& EmailNames()
{
    static std::array<QString, EmailFlagCount> names;
    return names;
}

// Only what was filled in is written: an empty field gives no element.
void AddFilled(TXMLTag& parent, const QByteArray& name, const QString& text)
{
    if (!text.isEmpty())
        parent.AddTextChild(name, text);
}

// Text of the first child of that name; empty without one.
QString FirstText(const TXMLTag& element, const char* name)
{
    return element.ChildText(name);
}

// Null when there is no such child. The parts' FromXml take that null as "clear yourself", so
// callers pass the result on unchecked.
const TXMLTag* FirstChild(const TXMLTag& element, const char* name)
{
    const TXMLTags found = element.ChildrenNamed(name);
    return found.Count() > 0 ? found.Tag(0) : nullptr;
}

// Joins the names of the set bits, lowest bit first: flags 0x41 give names[0], a comma and a
// space, then names[6]. Bits from N up are ignored, and no flags give an empty text.
template <size_t N>
QString TypesText(unsigned flags, const std::array<QString, N>& names)
{
    QStringList parts;
    for (size_t bit = 0; bit < N; ++bit) {
        if (flags & (1u << bit))
            parts.append(names[bit]);
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace

// ---- Parts --------------------------------------------------------------

void TVCardAdr::Clear()
{
    *this = TVCardAdr();
}

void TVCardAdr::BuildXml(TXMLTag& parent, const QByteArray& kind) const
{
    // Without this an unused address would still leave an ADR holding nothing but its kind.
    if (ExtAdd.isEmpty() && Street.isEmpty() && Locality.isEmpty() && Region.isEmpty() && PCode.isEmpty()
        && Country.isEmpty() && PoBox.isEmpty())
        return;
    TXMLTag* adr = parent.AddChild("ADR");
    // The kind is an empty child, HOME or WORK, and TVCard::FromXml sorts addresses by its
    // presence.
    adr->AddChild(kind);
    AddFilled(*adr, "EXTADD", ExtAdd);
    AddFilled(*adr, "STREET", Street);
    AddFilled(*adr, "LOCALITY", Locality);
    AddFilled(*adr, "REGION", Region);
    AddFilled(*adr, "PCODE", PCode);
    AddFilled(*adr, "CTRY", Country);
    AddFilled(*adr, "POBOX", PoBox);
}

void TVCardAdr::FromXml(const TXMLTag* element)
{
    Clear();
    if (!element)
        return;
    PoBox = FirstText(*element, "POBOX");
    ExtAdd = FirstText(*element, "EXTADD");
    Street = FirstText(*element, "STREET");
    Locality = FirstText(*element, "LOCALITY");
    Region = FirstText(*element, "REGION");
    PCode = FirstText(*element, "PCODE");
    Country = FirstText(*element, "CTRY");
    // COUNTRY is accepted only where CTRY is missing or empty. Writing uses CTRY alone, so such a
    // card changes its element name when saved again.
    if (Country.isEmpty())
        Country = FirstText(*element, "COUNTRY");
}

void TVCardOrg::Clear()
{
    OrgName.clear();
    OrgUnit.clear();
}

void TVCardOrg::BuildXml(TXMLTag& parent) const
{
    if (OrgName.isEmpty() && OrgUnit.isEmpty())
        return;
    TXMLTag* org = parent.AddChild("ORG");
    AddFilled(*org, "ORGNAME", OrgName);
    AddFilled(*org, "ORGUNIT", OrgUnit);
}

void TVCardOrg::FromXml(const TXMLTag* element)
{
    Clear();
    if (!element)
        return;
    OrgName = FirstText(*element, "ORGNAME");
    OrgUnit = FirstText(*element, "ORGUNIT");
}

void TVCardEmbeddedObject::Clear()
{
    MimeType.clear();
    ExtVal.clear();
    BinVal.clear();
}

void TVCardEmbeddedObject::BuildXml(TXMLTag& parent, const QByteArray& name) const
{
    if (ExtVal.isEmpty() && BinVal.isEmpty())
        return;
    TXMLTag* object = parent.AddChild(name);
    // An external value wins: with both set, BINVAL and TYPE are not written, and the binary data
    // does not survive a round trip.
    if (!ExtVal.isEmpty()) {
        object->AddTextChild("EXTVAL", ExtVal);
    } else {
        AddFilled(*object, "TYPE", MimeType);
        object->AddTextChild("BINVAL", BinVal);
    }
}

void TVCardEmbeddedObject::FromXml(const TXMLTag* element)
{
    Clear();
    if (!element)
        return;
    MimeType = FirstText(*element, "TYPE");
    ExtVal = FirstText(*element, "EXTVAL");
    // Base64 holds no "&": then its text is taken as it is, not copied
    // once more.
    const TXMLTag* bin = FirstChild(*element, "BINVAL");
    if (bin)
        BinVal = bin->TextUtf8().contains('&') ? XmlUnescape(bin->GetText()) : bin->GetText();
}

void TVCardPhoneNumber::BuildXml(TXMLTag& parent) const
{
    TXMLTag* tel = parent.AddChild("TEL");
    // The number goes out twice, as the element's own text and as the NUMBER child, matching the
    // two places FromXml looks in.
    tel->SetText(Number);
    for (int bit = 0; bit < PhoneFlagCount; ++bit) {
        if (Flags & (1u << bit))
            tel->AddChild(PhoneElements[size_t(bit)]);
    }
    tel->AddTextChild("NUMBER", Number);
}

bool TVCardPhoneNumber::FromXml(const TXMLTag* element)
{
    Flags = 0;
    Number.clear();
    if (!element)
        return false;
    for (int bit = 0; bit < PhoneFlagCount; ++bit) {
        // Presence alone sets the flag; what the child contains is not looked at.
        if (element->HasChild(PhoneElements[size_t(bit)]))
            Flags |= quint16(1u << bit);
    }
    // The first NUMBER with text counts, so an empty one before it does no harm. The element's own
    // text is the fallback.
    for (const TXMLTag* number : element->ChildrenNamed("NUMBER")) {
        if (!number->GetText().isEmpty()) {
            Number = number->GetText();
            break;
        }
    }
    if (Number.isEmpty())
        Number = element->GetText();
    // False tells TVCard::FromXml to drop the entry, even if it had type flags.
    return !Number.isEmpty();
}

void TVCardEmailAddr::BuildXml(TXMLTag& parent) const
{
    TXMLTag* email = parent.AddChild("EMAIL");
    email->SetText(Address);
    for (int bit = 0; bit < EmailFlagCount; ++bit) {
        if (Flags & (1u << bit))
            email->AddChild(EmailElements[size_t(bit)]);
    }
    email->AddTextChild("USERID", Address);
}

// Works as the phone's does, with USERID in the place of NUMBER.
bool TVCardEmailAddr::FromXml(const TXMLTag* element)
{
    Flags = 0;
    Address.clear();
    if (!element)
        return false;
    for (int bit = 0; bit < EmailFlagCount; ++bit) {
        if (element->HasChild(EmailElements[size_t(bit)]))
            Flags |= quint8(1u << bit);
    }
    for (const TXMLTag* userId : element->ChildrenNamed("USERID")) {
        if (!userId->GetText().isEmpty()) {
            Address = userId->GetText();
            break;
        }
    }
    if (Address.isEmpty())
        Address = element->GetText();
    return !Address.isEmpty();
}

// ---- TVCard -------------------------------------------------------------

void TVCard::Fill(TXMLTag& v) const
{
    v.SetAttribute("version", QStringLiteral("3.0"));
    v.SetAttribute("xmlns", QStringLiteral("vcard-temp"));

    // A missing formatted name is put together from given and family name: "A" and "B" give "A B",
    // and one alone stands without a space. The field itself is not changed, but a card read back
    // has the result in FormattedName, which from then on wins over later changes to the name
    // parts.
    QString fn = FormattedName;
    if (fn.isEmpty()) {
        if (!GivenName.isEmpty())
            fn = FamilyName.isEmpty() ? GivenName : GivenName + u' ' + FamilyName;
        else
            fn = FamilyName;
    }
    if (!fn.isEmpty())
        v.AddTextChild("FN", fn);

    // A middle name alone gives an N here but no FN above.
    if (!GivenName.isEmpty() || !FamilyName.isEmpty() || !MiddleName.isEmpty()) {
        TXMLTag* n = v.AddChild("N");
        AddFilled(*n, "GIVEN", GivenName);
        AddFilled(*n, "FAMILY", FamilyName);
        AddFilled(*n, "MIDDLE", MiddleName);
    }

    AddFilled(v, "NICKNAME", NickName);
    AddFilled(v, "URL", HomePage);
    AddFilled(v, "BDAY", Birthday);
    AddFilled(v, "GENDER", Gender);
    AddFilled(v, "MARITALSTATUS", MaritalStatus);
    Organisation.BuildXml(v);
    AddFilled(v, "TITLE", Title);
    AddFilled(v, "ROLE", Role);
    HomeAddress.BuildXml(v, "HOME");
    WorkAddress.BuildXml(v, "WORK");
    for (const auto& email : Emails)
        email->BuildXml(v);
    for (const auto& phone : Phones)
        phone->BuildXml(v);
    Logo.BuildXml(v, "LOGO");
    Photo.BuildXml(v, "PHOTO");
    Key.BuildXml(v, "KEY");
    AddFilled(v, "DESC", Description);
}

TXMLTag* TVCard::BuildXml(TXMLTag* parent) const
{
    // Without a parent the caller owns the returned tag and must delete it; release() gives up the
    // only owner.
    if (!parent)
        return BuildXml().release();
    TXMLTag* v = parent->AddChild("vCard");
    Fill(*v);
    return v;
}

std::unique_ptr<TXMLTag> TVCard::BuildXml() const
{
    auto v = std::make_unique<TXMLTag>("vCard");
    Fill(*v);
    return v;
}

// Replaces all fields that Fill writes, without checking the tag's name or version. The result is
// true whatever was found.
bool TVCard::FromXml(const TXMLTag& v)
{
    GivenName.clear();
    FamilyName.clear();
    MiddleName.clear();
    // With several N elements the last one wins whole: a part it lacks ends up empty, even if an
    // earlier N had it.
    for (const TXMLTag* n : v.ChildrenNamed("N")) {
        GivenName = n->ChildText("GIVEN");
        FamilyName = n->ChildText("FAMILY");
        MiddleName = n->ChildText("MIDDLE");
    }

    FormattedName = FirstText(v, "FN");
    NickName = FirstText(v, "NICKNAME");
    HomePage = FirstText(v, "URL");
    Birthday = FirstText(v, "BDAY");
    Gender = FirstText(v, "GENDER");
    MaritalStatus = FirstText(v, "MARITALSTATUS");

    HomeAddress.Clear();
    WorkAddress.Clear();
    // HOME is tested first, so an address marked with both kinds is a home address, as is one with
    // neither. A later address of the same kind replaces the earlier one entirely, because
    // TVCardAdr::FromXml clears first.
    for (const TXMLTag* adr : v.ChildrenNamed("ADR")) {
        if (adr->HasChild("HOME"))
            HomeAddress.FromXml(adr);
        else if (adr->HasChild("WORK"))
            WorkAddress.FromXml(adr);
        else
            HomeAddress.FromXml(adr);
    }

    Organisation.FromXml(FirstChild(v, "ORG"));
    Title = FirstText(v, "TITLE");
    Role = FirstText(v, "ROLE");
    Description = FirstText(v, "DESC");

    Emails.clear();
    for (const TXMLTag* element : v.ChildrenNamed("EMAIL")) {
        auto email = std::make_unique<TVCardEmailAddr>();
        // Entries without an address are left out; the others keep the order of the document.
        if (email->FromXml(element))
            Emails.push_back(std::move(email));
    }
    Phones.clear();
    for (const TXMLTag* element : v.ChildrenNamed("TEL")) {
        auto phone = std::make_unique<TVCardPhoneNumber>();
        if (phone->FromXml(element))
            Phones.push_back(std::move(phone));
    }

    // A null from FirstChild empties the object, so no picture or key of a previous card stays
    // behind.
    Logo.FromXml(FirstChild(v, "LOGO"));
    Photo.FromXml(FirstChild(v, "PHOTO"));
    Key.FromXml(FirstChild(v, "KEY"));
    return true;
}

// ---- Type names ---------------------------------------------------------

void LoadVCardTypeNames()
{
    // Running this again overwrites the names in place, and later calls of the text functions use
    // the new ones.
    for (size_t i = 0; i < PhoneKeys.size(); ++i)
        PhoneNames()[i] = Msg(PhoneKeys[i]);
    for (size_t i = 0; i < EmailKeys.size(); ++i)
        EmailNames()[i] = Msg(EmailKeys[i]);
}

QString PhoneTypesText(quint16 flags)
{
    // Before the names are loaded, two set flags would give just the separator ", ".
    return TypesText(flags, PhoneNames());
}

QString EmailTypesText(quint8 flags)
{
    return TypesText(flags, EmailNames());
}
