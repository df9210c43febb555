/*
 * Builds vCard elements from card fields and reads cards back from XML, comparing the fields or
 * the exact text. The tests fix what is left out when empty, which of several repeated elements
 * counts, and that a written card reads back the same. The last one covers the type names shown
 * for phones and e-mail addresses, which have to be loaded after the language is set.
 */
#include "core/vcard.h"

#include "modelsupport.h"

namespace {

// A text that gives no tag leaves the card with its default fields, so a caller's own checks then
// fail on empty values.
std::unique_ptr<TVCard> ReadCard(const char* xml)
{
    auto card = std::make_unique<TVCard>();
    auto tag = Xml(xml);
    if (tag) {
        EXPECT_TRUE(card->FromXml(*tag));
    }
    return card;
}

// A formatted name that was filled in wins over the parts. Otherwise the given and family names
// are joined by a space, with no stray space when one is missing, and with all three empty no FN
// is written.
TEST(VCardTest, FormattedNameFromTheParts)
{
    const struct
    {
        const char* fn;
        const char* given;
        const char* family;
        const char* expected; // nullptr: no FN element
    } cases[] = {
        {"", "Ann", "Lee", "Ann Lee"}, {"", "Ann", "", "Ann"},   {"", "", "Lee", "Lee"},
        {"", "", "", nullptr},         {"Dr. A", "Ann", "Lee", "Dr. A"},
    };
    for (const auto& c : cases) {
        TVCard card;
        card.FormattedName = QString::fromUtf8(c.fn);
        card.GivenName = QString::fromUtf8(c.given);
        card.FamilyName = QString::fromUtf8(c.family);
        auto v = card.BuildXml();
        EXPECT_EQ(v->HasChild("FN"), c.expected != nullptr);
        if (c.expected) {
            EXPECT_EQ(v->ChildText("FN"), QString::fromUtf8(c.expected));
        }
    }
}

TEST(VCardTest, BuiltElementLayout)
{
    TVCard card;
    card.GivenName = QStringLiteral("Ann");
    auto email = std::make_unique<TVCardEmailAddr>();
    email->Flags = EmailHome | EmailInternet;
    email->Address = QStringLiteral("ann@example.com");
    card.Emails.push_back(std::move(email));
    auto phone = std::make_unique<TVCardPhoneNumber>();
    phone->Flags = PhoneVoice;
    phone->Number = QStringLiteral("123");
    card.Phones.push_back(std::move(phone));
    card.Photo.MimeType = QStringLiteral("image/png");
    card.Photo.BinVal = QStringLiteral("QUJD");
    card.Logo.ExtVal = QStringLiteral("http://logo");
    card.WorkAddress.Locality = QStringLiteral("Verona");
    TXMLTag iq("iq");
    // Given a parent, the call hangs the new element into it and returns a plain pointer to that
    // child, so v is good only as long as iq keeps it.
    TXMLTag* v = card.BuildXml(&iq);
    ASSERT_EQ(iq.ChildCount(), 1);
    EXPECT_EQ(iq.Child(0), v);
    // Children come in a fixed order whatever order the fields were set in. The e-mail address and
    // phone number are each written twice, as the element's own text and in USERID or NUMBER, and
    // each flag becomes an empty element. The home address is empty and gets no ADR.
    EXPECT_EQ(v->ToXml(),
              QStringLiteral(
                  "<vCard version=\"3.0\" xmlns=\"vcard-temp\"><FN>Ann</FN>"
                  "<N><GIVEN>Ann</GIVEN></N>"
                  "<ADR><WORK/><LOCALITY>Verona</LOCALITY></ADR>"
                  "<EMAIL>ann@example.com<HOME/><INTERNET/><USERID>ann@example.com</USERID></EMAIL>"
                  "<TEL>123<VOICE/><NUMBER>123</NUMBER></TEL>"
                  "<LOGO><EXTVAL>http://logo</EXTVAL></LOGO>"
                  "<PHOTO><TYPE>image/png</TYPE><BINVAL>QUJD</BINVAL></PHOTO></vCard>"));
}

TEST(VCardTest, AnEmptyCardPublishesNoEmptyElement)
{
    TVCard card;
    EXPECT_EQ(card.BuildXml()->ToXml(), QStringLiteral("<vCard version=\"3.0\" xmlns=\"vcard-temp\"/>"));
    // Read back, a card built from what was filled in is the same card.
    card.NickName = QStringLiteral("Juliet");
    card.HomeAddress.Country = QStringLiteral("Italy");
    card.Organisation.OrgUnit = QStringLiteral("House");
    // A type without any data is not worth publishing: the expected text below has no KEY element.
    card.Key.MimeType = QStringLiteral("text/plain");
    TVCard again;
    // The built element is a temporary that is gone after this statement, so the card must have
    // its own copies of what it read.
    again.FromXml(*card.BuildXml());
    EXPECT_EQ(again.BuildXml()->ToXml(), card.BuildXml()->ToXml());
    EXPECT_EQ(card.BuildXml()->ToXml(),
              QStringLiteral("<vCard version=\"3.0\" xmlns=\"vcard-temp\"><NICKNAME>Juliet</NICKNAME>"
                             "<ORG><ORGUNIT>House</ORGUNIT></ORG><ADR><HOME/><CTRY>Italy</CTRY></ADR></vCard>"));
}

// One document holds every repeated, missing and misplaced element at once. Of several N elements
// the last counts, of NICKNAME and ORG the first; an ADR marked neither HOME nor WORK is the home
// address; and COUNTRY is used only where CTRY is absent.
TEST(VCardTest, ReadingRules)
{
    auto card = ReadCard(R"(<vCard xmlns="vcard-temp">
        <N><GIVEN>First</GIVEN><FAMILY>One</FAMILY></N>
        <N><GIVEN>Second</GIVEN><MIDDLE>M</MIDDLE></N>
        <NICKNAME>nick</NICKNAME><NICKNAME>other</NICKNAME>
        <ADR><STREET>Plain St</STREET><COUNTRY>Freedonia</COUNTRY></ADR>
        <ADR><WORK/><CTRY>Sylvania</CTRY><COUNTRY>ignored</COUNTRY></ADR>
        <ORG><ORGNAME>Acme</ORGNAME></ORG><ORG><ORGNAME>Other</ORGNAME></ORG>
        <TEL><VOICE/>123</TEL><TEL><FAX/></TEL><TEL><CELL/><PREF/><NUMBER/><NUMBER>456</NUMBER></TEL>
        <EMAIL><WORK/><X400/><USERID>a@b</USERID></EMAIL><EMAIL><HOME/></EMAIL>
        <PHOTO><TYPE>image/jpeg</TYPE><BINVAL>AB&amp;amp;CD</BINVAL></PHOTO>
        <DESC>about</DESC></vCard>)");
    EXPECT_EQ(card->GivenName, QStringLiteral("Second"));
    // The second N replaces the first as a whole, so the family name One does not survive beside
    // the given name Second.
    EXPECT_TRUE(card->FamilyName.isEmpty());
    EXPECT_EQ(card->MiddleName, QStringLiteral("M"));
    EXPECT_EQ(card->NickName, QStringLiteral("nick"));
    EXPECT_EQ(card->HomeAddress.Street, QStringLiteral("Plain St"));
    EXPECT_EQ(card->HomeAddress.Country, QStringLiteral("Freedonia"));
    EXPECT_EQ(card->WorkAddress.Country, QStringLiteral("Sylvania"));
    EXPECT_EQ(card->Organisation.OrgName, QStringLiteral("Acme"));
    // Three TEL elements give two phones: the FAX one has no number and is dropped. The first
    // takes its number from the element's text, and the last passes over its empty NUMBER to the
    // 456 after it.
    ASSERT_EQ(card->Phones.size(), 2u);
    EXPECT_EQ(card->Phones[0]->Number, QStringLiteral("123"));
    EXPECT_EQ(card->Phones[0]->Flags, PhoneVoice);
    EXPECT_EQ(card->Phones[1]->Number, QStringLiteral("456"));
    EXPECT_EQ(card->Phones[1]->Flags, PhoneCell | PhonePref);
    // The HOME entry has no address and is dropped, like a phone without a number.
    ASSERT_EQ(card->Emails.size(), 1u);
    EXPECT_EQ(card->Emails[0]->Address, QStringLiteral("a@b"));
    EXPECT_EQ(card->Emails[0]->Flags, EmailWork | EmailX400);
    EXPECT_EQ(card->Photo.MimeType, QStringLiteral("image/jpeg"));
    // The data is unescaped twice: the XML parser turns AB&amp;amp;CD into AB&amp;CD, and reading
    // the card turns that into AB&CD.
    EXPECT_EQ(card->Photo.BinVal, QStringLiteral("AB&CD"));
    EXPECT_EQ(card->Description, QStringLiteral("about"));

    // Reading again replaces everything.
    card->FromXml(*Xml("<vCard/>"));
    EXPECT_TRUE(card->GivenName.isEmpty());
    EXPECT_TRUE(card->Phones.empty());
    EXPECT_TRUE(card->HomeAddress.Street.isEmpty());
    EXPECT_TRUE(card->Photo.BinVal.isEmpty());
    EXPECT_TRUE(card->Organisation.OrgName.isEmpty());
}

// The values hold quotes, angle brackets, ampersands, a letter outside ASCII and a line break,
// which come back unchanged only if escaping and encoding agree in both directions.
TEST(VCardTest, RoundTrip)
{
    TVCard card;
    card.FormattedName = QStringLiteral("Ann \"A\" <Lee> & co");
    card.GivenName = QStringLiteral("Ann");
    card.FamilyName = QStringLiteral("Lee");
    card.NickName = QStringLiteral("ännchen");
    card.HomePage = QStringLiteral("http://x?a=1&b=2");
    card.Birthday = QStringLiteral("1970-01-01");
    card.Title = QStringLiteral("T");
    card.Role = QStringLiteral("R");
    card.HomeAddress.Street = QStringLiteral("Home St");
    card.HomeAddress.PoBox = QStringLiteral("12");
    card.WorkAddress.Locality = QStringLiteral("Work City");
    card.Organisation.OrgUnit = QStringLiteral("Unit");
    auto phone = std::make_unique<TVCardPhoneNumber>();
    phone->Flags = PhoneHome | PhoneIsdn | PhonePref;
    phone->Number = QStringLiteral("+1 555");
    card.Phones.push_back(std::move(phone));
    auto email = std::make_unique<TVCardEmailAddr>();
    email->Flags = EmailInternet;
    email->Address = QStringLiteral("a@b");
    card.Emails.push_back(std::move(email));
    card.Key.MimeType = QStringLiteral("x-key");
    card.Key.BinVal = QStringLiteral("S0VZ");
    card.Description = QStringLiteral("line1\nline2");

    // Goes through real UTF-8 bytes and the parser instead of handing over the built tree, which
    // would never test the escaping.
    auto text = card.BuildXml()->ToXml().toUtf8();
    auto tag = ParseXmlString(text);
    ASSERT_TRUE(tag) << text.constData();
    TVCard back;
    back.FromXml(*tag);
    EXPECT_EQ(back.FormattedName, card.FormattedName);
    EXPECT_EQ(back.GivenName, card.GivenName);
    EXPECT_EQ(back.FamilyName, card.FamilyName);
    EXPECT_EQ(back.NickName, card.NickName);
    EXPECT_EQ(back.HomePage, card.HomePage);
    EXPECT_EQ(back.Birthday, card.Birthday);
    EXPECT_EQ(back.Title, card.Title);
    EXPECT_EQ(back.Role, card.Role);
    EXPECT_EQ(back.HomeAddress.Street, card.HomeAddress.Street);
    EXPECT_EQ(back.HomeAddress.PoBox, card.HomeAddress.PoBox);
    EXPECT_EQ(back.WorkAddress.Locality, card.WorkAddress.Locality);
    EXPECT_EQ(back.Organisation.OrgUnit, card.Organisation.OrgUnit);
    // Stops here on a wrong count, because the next lines index the list.
    ASSERT_EQ(back.Phones.size(), 1u);
    EXPECT_EQ(back.Phones[0]->Flags, card.Phones[0]->Flags);
    EXPECT_EQ(back.Phones[0]->Number, card.Phones[0]->Number);
    ASSERT_EQ(back.Emails.size(), 1u);
    EXPECT_EQ(back.Emails[0]->Address, QStringLiteral("a@b"));
    EXPECT_EQ(back.Key.BinVal, card.Key.BinVal);
    EXPECT_EQ(back.Description, card.Description);
}

// Each set flag gives its name from the language, joined by a comma and a space; no flags give an
// empty text. PhoneFax has no entry in this language, so its key is shown in place of a name.
TEST(VCardTest, TypeNamesFromTheLanguage)
{
    TSettingsScope settings;
    settings.Language("vcard_phone_Home=Home\nvcard_phone_Cell=Mobile\nvcard_email_X400=X.400\n");
    // Must follow the language text above, since this call is what takes the names from it.
    LoadVCardTypeNames();
    EXPECT_EQ(PhoneTypesText(PhoneHome | PhoneCell), QStringLiteral("Home, Mobile"));
    EXPECT_EQ(PhoneTypesText(0), QString());
    EXPECT_EQ(PhoneTypesText(PhoneFax), QStringLiteral("vcard_phone_Fax"));
    EXPECT_EQ(EmailTypesText(EmailX400), QStringLiteral("X.400"));
}

} // namespace
