/*
 * Exercises helper functions of the user interface: group names and display texts, country flags,
 * theme colours, message boxes, tooltips and a few small conveniences. Most tests call Start() on
 * the fixture, then place their input as language text, options or files in its folders, and
 * compare what the helpers make of it. Message boxes need care with order: for the blocking kind
 * the click is queued before the call, while for the other kind the test waits for the box and
 * then clicks. The theme engine is a single instance for the process, so a theme set on it reaches
 * every later colour lookup.
 */
#include "gui/guiutils.h"

#include "gui/modaldriver.h"
#include "gui/xform.h"
#include "guiworld.h"
#include "core/settings.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>

namespace {

using zirk::platform::SysColor;
using zirk::platform::ThemeEngine;

// Adds writers for the two kinds of input that flags depend on: bitmaps under the program folder
// and cached vCards under the home folder. Their ASSERTs leave only the helper, so a test goes on
// after a failed write and its own checks fail later.
class GuiUtilsTest : public GuiWorld
{
protected:
    // A 16 by 16 (or other size) bitmap in one colour with a fuchsia corner.
    void WriteFlag(const QString& code, QRgb colour, int size = 16)
    {
        QImage img(size, size, QImage::Format_RGB32);
        img.fill(colour);
        // The corner differs from the rest so that one bitmap serves two checks: this pixel for
        // transparency, the centre for which flag was loaded.
        img.setPixel(0, 0, qRgb(255, 0, 255));
        // The result is not looked at, since a missing folder makes the save below fail.
        QDir().mkpath(ProgramFolder + QStringLiteral("/flags"));
        ASSERT_TRUE(img.save(ProgramFolder + QStringLiteral("/flags/") + code + QStringLiteral(".bmp"), "BMP"));
    }
    // The file is named by the JID exactly as passed, without a resource and in its letter case.
    // The address part goes in as raw XML, so it has to be well formed.
    void WriteVCard(const QString& fileJid, const QByteArray& adr)
    {
        QFile f(HomeDir + QStringLiteral("/vCards/") + fileJid + QStringLiteral(".xml"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><vCard xmlns=\"vcard-temp\"><FN>x</FN>" +
                adr + "</vCard>");
    }
    // Masks out the alpha so the result compares with a plain colour: grey 10 becomes 0x0A0A0A.
    // The picture must not be null and must reach past pixel 8 in both directions.
    static QRgb Centre(const QPixmap& pm) { return pm.toImage().pixel(8, 8) & 0xFFFFFF; }
};

TEST_F(GuiUtilsTest, SpecialGroupNamesFollowLanguageAndOptions)
{
    Start();
    LoadLanguageText("[messages]\nguiutils_def=General\nguiutils_waiting=Waiting\nguiutils_Agents=Services\n");
    // The default group follows the language even with false as the second argument, whereas for
    // the agents group that argument decides between the fixed name and the displayed one.
    EXPECT_EQ(SpecialGroupName(SpecialGroupDefault, false), QStringLiteral("General"));
    EXPECT_EQ(SpecialGroupName(SpecialGroupAgents, false), QStringLiteral("agents"));
    EXPECT_EQ(SpecialGroupName(SpecialGroupAgents, true), QStringLiteral("Services"));
    // The option takes precedence over the language text, but only for the displayed name; the
    // fixed one stays "agents", so it can be compared whatever the user has set.
    SetOption("roster/agents", QStringLiteral("Gateways"));
    EXPECT_EQ(SpecialGroupName(SpecialGroupAgents, true), QStringLiteral("Gateways"));
    EXPECT_EQ(SpecialGroupName(SpecialGroupAgents, false), QStringLiteral("agents"));
    EXPECT_EQ(SpecialGroupName(SpecialGroupOwnResources, false), QStringLiteral("my_own_resources"));
    // A number outside the known groups gives an empty name.
    EXPECT_TRUE(SpecialGroupName(6, false).isEmpty());

    // The default group has a special name and yet does not count as a special group.
    EXPECT_FALSE(IsSpecialGroup(QStringLiteral("General")));
    EXPECT_TRUE(IsSpecialGroup(QStringLiteral("Waiting")));
    EXPECT_TRUE(IsSpecialGroup(QStringLiteral("not_in_roster")));
    EXPECT_FALSE(IsSpecialGroup(QStringLiteral("Friends")));

    // The names are looked up at each call, so a newly loaded language shows at once.
    LoadLanguageText("[messages]\nguiutils_def=Allgemein\n", QStringLiteral("german"));
    EXPECT_EQ(SpecialGroupName(SpecialGroupDefault, false), QStringLiteral("Allgemein"));
    EXPECT_EQ(SpecialGroupName(SpecialGroupAgents, false), QStringLiteral("agents"));
}

TEST_F(GuiUtilsTest, DisplayTextTables)
{
    Start();
    LoadLanguageText("[messages]\nmain_Invisible=Unseen\nmain_Online=Here\n");
    // A message missing from the language text comes back as its key, so with only two messages
    // loaded most rows show which key was looked up. Each value goes through three independent
    // tables; a row only shares the number. Values outside a table, such as -1 or 8, give an empty
    // text.
    const struct {
        int value;
        const char* show;
        const char* subscription;
        const char* presenceType;
    } rows[] = {
        {0, "Here", "", "main_PresenceTypes_subscribe"},
        {1, "main_Ready_for_chat", "main_Subscriptions_from", "main_PresenceTypes_subscribed"},
        {2, "main_Away", "main_Subscriptions_to", "main_PresenceTypes_unsubscribe"},
        {3, "main_Extended_away", "main_Subscriptions_both", "main_PresenceTypes_unsubscribed"},
        {4, "main_Do_not_disturb", "main_Subscriptions_remove", ""},
        {5, "main_Offline", "", "main_PresenceTypes_unavailable"},
        {6, "main_Error", "", "main_PresenceTypes_error"},
        {7, "", "", "main_PresenceTypes_invisible"},
        {8, "", "", ""},
        {84, "Unseen", "", ""},
        {-1, "", "", ""},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(ShowName(r.value), QString::fromLatin1(r.show)) << r.value;
        EXPECT_EQ(SubscriptionName(r.value), QString::fromLatin1(r.subscription)) << r.value;
        EXPECT_EQ(PresenceTypeName(r.value), QString::fromLatin1(r.presenceType)) << r.value;
    }
}

TEST_F(GuiUtilsTest, CountryFlagFromVCardOrHost)
{
    Start();
    // The entry without an equals sign sits in the middle, so Italy after it is found only if a
    // malformed line is skipped and does not end the reading.
    WriteProgramFile(QStringLiteral("countries"), "de=Germany\nfr=France\nno line\nit=Italy\n");
    WriteFlag(QStringLiteral("de"), qRgb(10, 10, 10));
    WriteFlag(QStringLiteral("fr"), qRgb(20, 20, 20));
    WriteFlag(QStringLiteral("it"), qRgb(30, 30, 30));
    WriteFlag(QStringLiteral("big"), qRgb(40, 40, 40), 32);

    // Country in another letter case than in the list; the contact's host
    // would say France.
    WriteVCard(QStringLiteral("bob@host.fr"), "<ADR><HOME/><CTRY>gERMANY</CTRY></ADR>");
    // The resource is cut off before the vCard file is looked up, as the file is named without it.
    // Grey 10 is the German flag, so the vCard has won over the host's "fr".
    EXPECT_EQ(Centre(CountryFlag(QStringLiteral("bob@host.fr/res"))), 0x0A0A0Au);
    // No home country: the work address.
    WriteVCard(QStringLiteral("ann@host.fr"), "<ADR><HOME/></ADR><ADR><WORK/><COUNTRY>Italy</COUNTRY></ADR>");
    EXPECT_EQ(Centre(CountryFlag(QStringLiteral("ann@host.fr"))), 0x1E1E1Eu);
    // An address marked neither way is the home address.
    WriteVCard(QStringLiteral("cid@host.fr"), "<ADR><WORK/><CTRY>Italy</CTRY></ADR><ADR><CTRY>Germany</CTRY></ADR>");
    EXPECT_EQ(Centre(CountryFlag(QStringLiteral("cid@host.fr"))), 0x0A0A0Au);
    // The cache file keeps the JID's letter case.
    WriteVCard(QStringLiteral("Dan@Host.fr"), "<ADR><HOME/><CTRY>Italy</CTRY></ADR>");
    EXPECT_EQ(Centre(CountryFlag(QStringLiteral("Dan@Host.fr/x"))), 0x1E1E1Eu);
    // Without a vCard: the last label of the host.
    EXPECT_EQ(Centre(CountryFlag(QStringLiteral("eve@mail.example.de"))), 0x0A0A0Au);
    // A country that is not listed: the host decides.
    WriteVCard(QStringLiteral("fay@host.fr"), "<ADR><HOME/><CTRY>Atlantis</CTRY></ADR>");
    // 0x14 is grey 20, the French flag, taken from the host.
    EXPECT_EQ(Centre(CountryFlag(QStringLiteral("fay@host.fr"))), 0x141414u);
    // Neither a label without a flag file nor a host without a dot may yield a picture.
    EXPECT_TRUE(CountryFlag(QStringLiteral("gus@host.zz")).isNull());
    EXPECT_TRUE(CountryFlag(QStringLiteral("host-without-dots")).isNull());
}

// The countries list and flags copied beside the programs: a contact on a
// German host gets its flag; every flag is a country of the list.
TEST_F(GuiUtilsTest, ShippedFlagsBesideTheProgram)
{
    Start();
    // Switches from the fixture's folder to the one holding the test program, so the flags and
    // countries read from here on are the real ones.
    SetProgramDir(QCoreApplication::applicationDirPath());
    const QPixmap de = CountryFlag(QStringLiteral("anna@jabber.example.de/home"));
    ASSERT_FALSE(de.isNull()) << "no flags beside the program";
    EXPECT_EQ(qAlpha(de.toImage().pixel(0, 0)), 0) << "the frame is clear";
    // Two different flags must differ in the middle, otherwise one picture given for every country
    // would pass.
    EXPECT_NE(Centre(de), Centre(CountryFlag(QStringLiteral("anne@example.fr"))));
    QStringList countries;
    LoadWideStringsFromFile(ProgramDir() + QStringLiteral("/countries"), countries);
    const QStringList flags = QDir(ProgramDir() + QStringLiteral("/flags")).entryList({QStringLiteral("*.bmp")});
    // Keeps the loop from passing on an empty or nearly empty folder.
    EXPECT_GT(flags.size(), 20);
    for (const QString& file : flags) {
        // Cuts off the four characters of ".bmp", so "de.bmp" gives the code "de".
        const QString code = file.chopped(4);
        EXPECT_FALSE(LoadFlagBitmap(code).isNull()) << file.toStdString();
        // The pattern needs the code at the start of a line and at least one character after the
        // equals sign, so a code without a country name does not count.
        EXPECT_FALSE(countries.filter(QRegularExpression(QStringLiteral("^%1=.").arg(code))).isEmpty())
            << file.toStdString();
    }
}

TEST_F(GuiUtilsTest, FlagBitmapsMustBeSmallPlainFiles)
{
    Start();
    WriteFlag(QStringLiteral("de"), qRgb(10, 10, 10));
    WriteFlag(QStringLiteral("big"), qRgb(40, 40, 40), 32);
    WriteProgramFile(QStringLiteral("flags/bad.bmp"), "not a bitmap");
    // Lands beside the flags folder as a bitmap of the right size. The null result below therefore
    // comes from the name leading out of the folder, not from a missing or bad file.
    WriteFlag(QStringLiteral("../outside"), qRgb(1, 1, 1));

    const QPixmap de = LoadFlagBitmap(QStringLiteral("de"));
    ASSERT_FALSE(de.isNull());
    EXPECT_EQ(de.size(), QSize(16, 16));
    EXPECT_EQ(qAlpha(de.toImage().pixel(0, 0)), 0);  // fuchsia is clear
    // This is a readable bitmap, refused for its 32 by 32 size alone.
    EXPECT_TRUE(LoadFlagBitmap(QStringLiteral("big")).isNull());
    EXPECT_TRUE(LoadFlagBitmap(QStringLiteral("bad")).isNull());
    EXPECT_TRUE(LoadFlagBitmap(QStringLiteral("missing")).isNull());
    EXPECT_TRUE(LoadFlagBitmap(QStringLiteral("../outside")).isNull());
    EXPECT_TRUE(LoadFlagBitmap(QString()).isNull());
}

TEST(CountryCodeTest, Lookup)
{
    // Besides two proper entries, one has no code before the equals sign and one has no equals
    // sign at all; neither may match, not even for an empty country name.
    const QStringList list{QStringLiteral("de=Germany"), QStringLiteral("=Nowhere"), QStringLiteral("xx"),
                           QStringLiteral("ru=Россия")};
    EXPECT_EQ(CountryCode(list, QStringLiteral("GERMANY")), QStringLiteral("de"));
    // The Cyrillic capital must match its small letter, which a comparison that folds only ASCII
    // would miss.
    EXPECT_EQ(CountryCode(list, QStringLiteral("россия")), QStringLiteral("ru"));
    EXPECT_TRUE(CountryCode(list, QStringLiteral("Nowhere")).isEmpty());
    EXPECT_TRUE(CountryCode(list, QString()).isEmpty());
}

TEST(ThemeColourTest, Lightening)
{
    // Each channel moves towards 255 by the given share of what is missing: 200 at 86 gives 200 +
    // 55 * 0.86 = 247.3, so 247. Results are rounded, as 127.5 becomes 128, and a percentage above
    // 100 acts as 100.
    const struct {
        QColor in;
        int percent;
        QColor out;
    } cases[] = {
        {QColor(0, 0, 0), 50, QColor(128, 128, 128)},  {QColor(200, 100, 0), 0, QColor(200, 100, 0)},
        {QColor(200, 100, 0), 86, QColor(247, 233, 219)}, {QColor(10, 20, 30), 100, QColor(255, 255, 255)},
        {QColor(10, 20, 30), 250, QColor(255, 255, 255)}, {QColor(255, 0, 255), 50, QColor(255, 0, 255)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LightenColor(c.in, c.percent), c.out) << c.in.name().toStdString() << " " << c.percent;
}

TEST_F(GuiUtilsTest, ThemeColoursForMenusAndTrees)
{
    ThemeEngine& engine = ThemeEngine::Instance();
    // Without a theme the plain system colour is given. QColor::rgb() sets the alpha byte to 0xFF,
    // which the mask removes for the comparison.
    EXPECT_EQ(ThemedColor(SysColor::ButtonFace).rgb() & 0xFFFFFF, engine.PlainColor(SysColor::ButtonFace));
    QMenu menu;
    ThemeXPMenu(&menu);
    // With no theme set the menu keeps its native look, so no style sheet may be put on it.
    EXPECT_TRUE(menu.styleSheet().isEmpty());

    zirk::platform::ThemeData t;
    t.Name = QStringLiteral("t");
    t.Colors[int(SysColor::ButtonFace)] = 0x808080;
    // The three bytes differ so that a swap of red and blue would show, which the greys around it
    // cannot reveal.
    t.Colors[int(SysColor::ButtonText)] = 0x102030;
    t.Colors[int(SysColor::Window)] = 0xF0F0F0;
    engine.SetTheme(t);
    EXPECT_EQ(ThemedColor(SysColor::ButtonFace), QColor(0x80, 0x80, 0x80));
    ThemeXPMenu(&menu);
    // Menu colour: the button face lightened by 86.
    EXPECT_TRUE(menu.styleSheet().contains(LightenColor(QColor(0x80, 0x80, 0x80), 86).name()));

    QTreeWidget roster, other;
    // The flag picks the background: true takes the button face, false the window colour.
    ThemeTree(&roster, true);
    ThemeTree(&other, false);
    EXPECT_EQ(roster.palette().color(QPalette::Base), QColor(0x80, 0x80, 0x80));
    EXPECT_EQ(roster.palette().color(QPalette::Text), QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(other.palette().color(QPalette::Base), QColor(0xF0, 0xF0, 0xF0));
}

TEST_F(GuiUtilsTest, MessageBoxShowsPlainTextInTheUserFont)
{
    Start();
    SetOption("messages/fontname", QStringLiteral("DejaVu Serif"));
    bool checked = false;
    // Has to be queued before the call below, which does not return until the box is closed; the
    // timer then fires inside the box's own event loop.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        // The markup must come back unchanged, since message text can come from other people and
        // must not be rendered.
        EXPECT_EQ(box->text(), QStringLiteral("<b>from a peer</b>"));
        EXPECT_EQ(box->font().family(), QStringLiteral("DejaVu Serif"));
        EXPECT_EQ(box->buttons().size(), 2);
        box->button(QMessageBox::No)->click();
        checked = true;
    });
    EXPECT_EQ(ThemedMessageBox(QStringLiteral("<b>from a peer</b>"), TMsgDlgType::mtConfirmation, mbYes | mbNo), mrNo);
    // Proves that the checks in the timer ran to their end.
    EXPECT_TRUE(checked);

    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // QMessageBox has no standard button that means just All, so it is found by its label,
        // whose ampersand marks the shortcut key. buttons() returns a copy of the list, so the
        // loop survives the click that closes the box.
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QStringLiteral("&All"))
                b->click();
    });
    EXPECT_EQ(ThemedMessageBox(QStringLiteral("x"), TMsgDlgType::mtWarning, mbAll | mbCancel), mrAll);
}

// The question that never blocks: it opens after the current event, the
// caller goes on at once, one box per kind; notices of a kind gather in one
// box; an owner takes its question along.
TEST_F(GuiUtilsTest, QuestionsOpenAfterTheEventOnePerKindWithoutBlocking)
{
    Start();
    SetOption("messages/fontname", QStringLiteral("DejaVu Serif"));
    QList<int> answers;
    // Collects the answers over the whole test, so each later comparison also shows that no
    // earlier callback ran twice or late.
    const auto record = [&](int answer) { answers << answer; };
    ASSERT_TRUE(ThemedQuestion(QStringLiteral("t/ask"), QStringLiteral("<b>first</b>"), TMsgDlgType::mtConfirmation,
                               mbYes | mbNo, record));
    EXPECT_EQ(zirk::test::VisibleWindow<QMessageBox>(), nullptr) << "not inside the caller's event";
    // The refused question is dropped, not queued: the box shows only the first text and a single
    // answer arrives.
    EXPECT_FALSE(ThemedQuestion(QStringLiteral("t/ask"), QStringLiteral("second"), TMsgDlgType::mtConfirmation,
                                mbYes | mbNo, record))
        << "one of a kind at a time";
    ASSERT_TRUE(zirk::test::WaitUntil([] { return zirk::test::VisibleWindow<QMessageBox>() != nullptr; }, 5000));
    QMessageBox* box = zirk::test::VisibleWindow<QMessageBox>();
    EXPECT_EQ(box->text(), QStringLiteral("<b>first</b>"));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->font().family(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(QApplication::activeModalWidget(), box);
    box->button(QMessageBox::No)->click();
    // No events are processed between the click and this line, so the callback has to run within
    // the click.
    EXPECT_EQ(answers, QList<int>({mrNo}));
    // Waits for the old box to go, so that the next search cannot find it in place of the new one.
    ASSERT_TRUE(zirk::test::WaitUntil([] { return zirk::test::VisibleWindow<QMessageBox>() == nullptr; }, 5000));

    // Once answered, the kind may ask again; the All button keeps its result.
    ASSERT_TRUE(ThemedQuestion(QStringLiteral("t/ask"), QStringLiteral("x"), TMsgDlgType::mtWarning, mbAll | mbCancel,
                               record));
    ASSERT_TRUE(zirk::test::WaitUntil([] { return zirk::test::VisibleWindow<QMessageBox>() != nullptr; }, 5000));
    for (QAbstractButton* b : zirk::test::VisibleWindow<QMessageBox>()->buttons())
        if (b->text() == QStringLiteral("&All"))
            b->click();
    EXPECT_EQ(answers, QList<int>({mrNo, mrAll}));

    // Notices of one kind share a box; a text already shown is not repeated.
    for (const char* text : {"one", "two", "one"})
        ThemedNotice(QStringLiteral("t/notice"), QString::fromLatin1(text), TMsgDlgType::mtError);
    ASSERT_TRUE(zirk::test::WaitUntil([] { return zirk::test::VisibleWindow<QMessageBox>() != nullptr; }, 5000));
    box = zirk::test::VisibleWindow<QMessageBox>();
    EXPECT_EQ(box->text(), QStringLiteral("one\n\ntwo"));
    // These calls change the box already on screen. Without a limit there would be 2 + 30 = 32
    // paragraphs; just 10 may stand.
    for (int i = 0; i < 30; ++i)
        ThemedNotice(QStringLiteral("t/notice"), QString::number(i), TMsgDlgType::mtError);
    EXPECT_EQ(box->text().split(QStringLiteral("\n\n")).size(), 10) << "bounded";
    box->button(QMessageBox::Ok)->click();

    // A question whose owner goes is gone too, unanswered.
    auto* owner = new QObject;
    ASSERT_TRUE(ThemedQuestion(QStringLiteral("t/owned"), QStringLiteral("owned"), TMsgDlgType::mtConfirmation,
                               mbYes | mbNo, record, owner));
    ASSERT_TRUE(zirk::test::WaitUntil([] { return zirk::test::VisibleWindow<QMessageBox>() != nullptr; }, 5000));
    // The box must vanish within the delete itself, as the next line looks for it without
    // processing events.
    delete owner;
    EXPECT_EQ(zirk::test::VisibleWindow<QMessageBox>(), nullptr);
    // Still the two earlier answers: losing its owner does not count as a reply.
    EXPECT_EQ(answers.size(), 2);
    // The kind is free again after the owner has gone, so the same key is accepted, this time
    // without an owner.
    EXPECT_TRUE(ThemedQuestion(QStringLiteral("t/owned"), QStringLiteral("again"), TMsgDlgType::mtConfirmation,
                               mbYes | mbNo, record, nullptr));
    ASSERT_TRUE(zirk::test::WaitUntil([] { return zirk::test::VisibleWindow<QMessageBox>() != nullptr; }, 5000));
    zirk::test::VisibleWindow<QMessageBox>()->button(QMessageBox::Yes)->click();
    EXPECT_EQ(answers, QList<int>({mrNo, mrAll, mrYes}));
}

TEST(PlainToolTipTest, OutsideTextIsShownAsItStands)
{
    // The texts hold what HTML would change: tags, an ampersand, a line break and a double space.
    // Rendering the result as HTML has to bring back the exact input.
    for (const QString& text : {QStringLiteral("<b>bold?</b> & <img src=x>"), QStringLiteral("a\nb  c"),
                                QStringLiteral("plain")}) {
        QTextDocument doc;
        doc.setHtml(PlainToolTip(text));
        EXPECT_EQ(doc.toPlainText(), text);
    }
    // Stays empty and is not wrapped in markup, because Qt shows no tooltip for an empty text.
    EXPECT_TRUE(PlainToolTip(QString()).isEmpty());
}

// A form class that no other test creates, so the search by class has a clear answer before and
// after. Q_OBJECT in a source file needs the moc include at the end.
class TFinderForm : public TXForm
{
    Q_OBJECT
public:
    TFinderForm()
    {
        auto* l = new QLabel(this);
        l->setObjectName(QStringLiteral("Label1"));
        DoCreate();
    }
};

TEST_F(GuiUtilsTest, SmallConveniences)
{
    Start();
    EXPECT_FALSE(ActivateFormOfClass<TFinderForm>());
    TFinderForm form;
    EXPECT_TRUE(ActivateFormOfClass<TFinderForm>());
    // The test never shows the form itself, so being visible is the work of the activation.
    EXPECT_TRUE(form.isVisible());

    QMimeData text;
    text.setText(QStringLiteral("dropped words"));
    EXPECT_EQ(DroppedText(&text), QStringLiteral("dropped words"));
    QMimeData none;
    none.setData(QStringLiteral("application/octet-stream"), "x");
    EXPECT_TRUE(DroppedText(&none).isEmpty());
    EXPECT_TRUE(DroppedText(nullptr).isEmpty());

    EXPECT_FALSE(ExeFileVersion().isEmpty());

    // The action has no parent that would delete it, so the caller owns it, here through the
    // unique_ptr.
    std::unique_ptr<QAction> sep(NewMenuSeparator());
    EXPECT_TRUE(sep->isSeparator());
    EXPECT_EQ(sep->parent(), nullptr);

    QStringList target{QStringLiteral("old")};
    // The old content is replaced, not added to, and the empty string in the middle keeps its
    // place.
    CopyTntToWideList({QStringLiteral("a"), QString(), QStringLiteral("b")}, target);
    EXPECT_EQ(target, (QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")}));

    TElRosterItem item;
    // A fresh item starts at -1 and not at 0, which would be a valid index.
    EXPECT_EQ(item.UnreadImage, -1);
    EXPECT_TRUE(item.Jid.isEmpty() && item.GroupName.isEmpty() && item.GroupKey.isEmpty());
}

}  // namespace

#include "guiutils_test.moc"
