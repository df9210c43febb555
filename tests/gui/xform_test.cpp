/*
 * Drives windows built on TXForm through their life: translation, fonts, stored placement,
 * on-screen correction, broadcasts, activation and modal use. The test windows make their named
 * components in the constructor and call DoCreate at its end, which is where texts and font reach
 * them and FormCreate runs. Tests on the GuiWorld fixture call Start first, then set options or
 * load a language, and only then make the windows meant to pick these up. Where the order of calls
 * matters, several windows write to one Log that outlives them, and the test compares the whole
 * sequence.
 */
#include "gui/xform.h"

#include "gui/afterfirstwindow.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "guiworld.h"
#include "core/settings.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QScreen>
#include <QWindow>

#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// The label's name also stands in the window's own language section with another text, so the text
// it ends up with tells which section was used. The frame's section is named after its class,
// TTestFrame, not after its object name Frame1.
class TTestFrame : public TFrame
{
    Q_OBJECT
public:
    explicit TTestFrame(QWidget* parent) : TFrame(parent)
    {
        setObjectName(QStringLiteral("Frame1"));
        FrameLabel = new QLabel(QStringLiteral("frame built-in"), this);
        FrameLabel->setObjectName(QStringLiteral("FrameLabel"));
    }
    QLabel* FrameLabel;
};

// A window with one component of every kind the translation knows.
class TTestForm : public TXForm
{
    Q_OBJECT
public:
    // EarlyFont: the window takes the language's font before its components.
    explicit TTestForm(Log* log = nullptr, const char* tag = "form", bool earlyFont = false)
        : m_log(log), m_tag(tag)
    {
        if (earlyFont)
            TakeLanguageFont();
        auto* layout = new QVBoxLayout(this);
        TitleLabel = AddLabel("TitleLabel", "Built-in title");
        EmptyLabel = AddLabel("EmptyLabel", "Keep me");
        MissingLabel = AddLabel("MissingLabel", "Not in the file");
        BoldLabel = AddLabel("BoldLabel", "Bold");
        // Copies the font the label has at this moment. With earlyFont that is already the
        // language's font; without it, ApplyFont has to change the family later and leave the bold
        // alone.
        QFont bold = BoldLabel->font();
        bold.setBold(true);
        BoldLabel->setFont(bold);
        Pages = new QTabWidget(this);
        Pages->setObjectName(QStringLiteral("Pages"));
        // Made without a parent; addTab below hands it over to the tab widget, which then owns it.
        GeneralSheet = new QWidget;
        GeneralSheet->setObjectName(QStringLiteral("GeneralSheet"));
        Pages->addTab(GeneralSheet, QStringLiteral("General"));
        layout->addWidget(Pages);
        MainMenu = new QMenu(this);
        MainMenu->setObjectName(QStringLiteral("MainMenu"));
        MainMenu->setTitle(QStringLiteral("Menu"));
        OpenItem = MainMenu->addAction(QStringLiteral("Open"));
        OpenItem->setObjectName(QStringLiteral("OpenItem"));
        // Named like the other items, and the language text has a caption for it, to show that a
        // separator does not take one.
        SepItem = MainMenu->addSeparator();
        SepItem->setObjectName(QStringLiteral("SepItem"));
        OkButton = new TTeSpeedButtonX(this);
        OkButton->setObjectName(QStringLiteral("OkButton"));
        OkButton->SetCaption(QStringLiteral("OK"));
        layout->addWidget(OkButton);
        CheckBox1 = new QCheckBox(QStringLiteral("Check"), this);
        CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
        layout->addWidget(CheckBox1);
        Frame = new TTestFrame(this);
        layout->addWidget(Frame);
        Tree = new QTreeWidget(this);
        Tree->setObjectName(QStringLiteral("Roster"));
        layout->addWidget(Tree);
        Storage = new TFormStorage(this);
        Storage->setObjectName(QStringLiteral("FormStorage"));
        // Has to come last, because components made after this call would miss the translation. It
        // runs inside the constructor, so virtual calls made from it stop at TTestForm and do not
        // reach overrides in a class derived from it.
        DoCreate();
    }

    // Relies on the layout that the constructor installs before its first label; without it
    // layout() would be null here.
    QLabel* AddLabel(const char* name, const char* text)
    {
        auto* l = new QLabel(QString::fromLatin1(text), this);
        l->setObjectName(QString::fromLatin1(name));
        layout()->addWidget(l);
        return l;
    }

    // Writes entries such as "riser:ApplyFont"; without a log the call does nothing.
    void Note(const char* what)
    {
        if (m_log)
            m_log->push_back(m_tag + ":" + what);
    }
    void FormCreate() override
    {
        ++Creates;
        // Keeps the caption as it was at this moment, so a test can tell whether the texts were
        // set before FormCreate or after it.
        CaptionAtCreate = Caption();
        Note("FormCreate");
    }
    void ApplyFont() override
    {
        Note("ApplyFont");
        TXForm::ApplyFont();
    }
    void PresenceChanged(const QString& jid, int, int, const QString&, const QString&) override
    {
        Note("PresenceChanged");
        // Runs after the entry was logged, because the handler may close this window or delete
        // others.
        if (OnPresence)
            OnPresence(jid);
    }

    int Creates = 0;
    QString CaptionAtCreate;
    std::function<void(const QString&)> OnPresence;
    QLabel *TitleLabel, *EmptyLabel, *MissingLabel, *BoldLabel;
    QTabWidget* Pages;
    QWidget* GeneralSheet;
    QMenu* MainMenu;
    QAction *OpenItem, *SepItem;
    TTeSpeedButtonX* OkButton;
    QCheckBox* CheckBox1;
    TTestFrame* Frame;
    QTreeWidget* Tree;
    TFormStorage* Storage;

private:
    // Not owned. It must outlive the window, which may still write to it from any hook.
    Log* m_log;
    std::string m_tag;
};

// A window built without named components.
class TBareForm : public TXForm
{
    Q_OBJECT
public:
    // The label deliberately has no object name. DoCreate then finds no named component and leaves
    // out FormCreate, the texts and the font.
    TBareForm()
    {
        auto* l = new QLabel(QStringLiteral("plain"), this);
        Q_UNUSED(l);
        DoCreate();
    }
    void FormCreate() override { ++Creates; }
    int Creates = 0;
};

class TTestJidForm : public TJidForm
{
    Q_OBJECT
public:
    TTestJidForm()
    {
        auto* l = new QLabel(QStringLiteral("x"), this);
        l->setObjectName(QStringLiteral("Label1"));
        Storage = new TFormStorage(this);
        Storage->setObjectName(QStringLiteral("FormStorage"));
        // The size a window keeps when nothing is stored for it; the placement tests resize to
        // other values so that a restored size can be told from this one.
        resize(300, 200);
        DoCreate();
    }
    TFormStorage* Storage;
};

class TMainTestForm : public TCommonForm
{
    Q_OBJECT
public:
    explicit TMainTestForm(Log* log) : m_log(log)
    {
        auto* l = new QLabel(QStringLiteral("x"), this);
        l->setObjectName(QStringLiteral("Label1"));
        DoCreate();
    }
    // Only logs and does not call the base class, so the test sees the moment of the call and
    // nothing gets saved.
    void SavePreferences() override { m_log->push_back("main:SavePreferences"); }
    void ApplyFont() override
    {
        m_log->push_back("main:ApplyFont");
        TCommonForm::ApplyFont();
    }

private:
    Log* m_log;
};

// Differs from its base only in KeepsOwnPlace, which exempts it from being moved back onto the
// screen when shown.
class TRiserTestForm : public TTestForm
{
    Q_OBJECT
public:
    using TTestForm::TTestForm;

protected:
    bool KeepsOwnPlace() const override { return true; }
};

// Some entries are there to be ignored: the empty caption of EmptyLabel, the caption of the
// separator, FrameLabel in the window's section and the caption of TBareForm. The tests check that
// none of these shows up.
const QByteArray Language =
    "[general]\n"
    "codepage=-1\n"
    "[TTestForm]\n"
    "Caption=Test window\n"
    "TitleLabel.Caption=Translated <b>title</b>\n"
    "EmptyLabel.Caption=\n"
    "GeneralSheet.Caption=General settings\n"
    "GeneralSheet.Hint=The sheet\n"
    "MainMenu.Caption=Main\n"
    "OpenItem.Caption=Open it\n"
    "OpenItem.Hint=Opens a thing\n"
    "SepItem.Caption=not a caption\n"
    "OkButton.Caption=Fine\n"
    "OkButton.Hint=Accept it\n"
    "CheckBox1.Caption=Check it\n"
    "FrameLabel.Caption=from the window's section\n"
    "[TTestFrame]\n"
    "FrameLabel.Caption=Frame text\n"
    "[TBareForm]\n"
    "Caption=Never\n";

class XFormTest : public GuiWorld
{
};

TEST_F(XFormTest, ComponentsTakeTheirTextsFromTheWindowsSection)
{
    Start();
    LoadLanguageText(Language);
    TTestForm form;
    EXPECT_EQ(form.Creates, 1);
    EXPECT_EQ(form.CaptionAtCreate, QStringLiteral("Test window"));  // texts before FormCreate
    EXPECT_EQ(form.Caption(), QStringLiteral("Test window"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Test window"));
    // Label texts are plain text, never rich text.
    EXPECT_EQ(form.TitleLabel->text(), QStringLiteral("Translated <b>title</b>"));
    EXPECT_EQ(form.TitleLabel->textFormat(), Qt::PlainText);
    // Empty or missing texts keep the built-in ones.
    EXPECT_EQ(form.EmptyLabel->text(), QStringLiteral("Keep me"));
    EXPECT_EQ(form.MissingLabel->text(), QStringLiteral("Not in the file"));
    // Tab sheets are padded with two spaces on each side.
    EXPECT_EQ(form.Pages->tabText(0), QStringLiteral("  General settings  "));
    EXPECT_EQ(form.Pages->tabToolTip(0), QStringLiteral("The sheet"));
    EXPECT_EQ(form.MainMenu->title(), QStringLiteral("Main"));
    EXPECT_EQ(form.OpenItem->text(), QStringLiteral("Open it"));
    EXPECT_EQ(form.OpenItem->statusTip(), QStringLiteral("Opens a thing"));
    // The language text does give SepItem a caption; it must not arrive.
    EXPECT_TRUE(form.SepItem->text().isEmpty());
    EXPECT_EQ(form.OkButton->Caption(), QStringLiteral("Fine"));
    EXPECT_EQ(form.OkButton->toolTip(), QStringLiteral("Accept it"));
    EXPECT_EQ(form.CheckBox1->text(), QStringLiteral("Check it"));
    // Frames are translated from their own section.
    EXPECT_EQ(form.Frame->FrameLabel->text(), QStringLiteral("Frame text"));
}

TEST_F(XFormTest, NewLanguageReachesOpenWindows)
{
    Start();
    LoadLanguageText(Language);
    TResModule res;  // binds the language loader to the open windows
    TTestForm form;
    // Carries just two of the texts, so the checks below can tell replaced texts from those left
    // alone.
    LoadLanguageText("[TTestForm]\nCaption=Second\nTitleLabel.Caption=Again\n", QStringLiteral("second"));
    EXPECT_EQ(form.Caption(), QStringLiteral("Second"));
    EXPECT_EQ(form.TitleLabel->text(), QStringLiteral("Again"));
    // What the new file lacks stays as it is.
    EXPECT_EQ(form.Pages->tabText(0), QStringLiteral("  General settings  "));
    // The open window is translated in place; its creation steps are not run a second time.
    EXPECT_EQ(form.Creates, 1);
}

TEST_F(XFormTest, WindowWithoutNamedComponentsGetsNoCreationSteps)
{
    Start();
    LoadLanguageText(Language);
    TBareForm form;
    EXPECT_EQ(form.Creates, 0);
    EXPECT_FALSE(form.Created());
    // The language has "Caption=Never" for this class, so an empty caption shows that no
    // translation took place.
    EXPECT_TRUE(form.Caption().isEmpty());
    EXPECT_TRUE(form.FontName().isEmpty());
}

TEST_F(XFormTest, CreationStepsRunOnce)
{
    Start();
    TTestForm form;
    // The constructor has already called it, so this second call must change nothing.
    form.DoCreate();
    EXPECT_EQ(form.Creates, 1);
    EXPECT_TRUE(form.Created());
}

TEST_F(XFormTest, UserFontReachesTheWindowAndOwnFonts)
{
    Start();
    SetOption("messages/fontname", QStringLiteral("DejaVu Serif"));
    TTestForm form;
    EXPECT_EQ(form.FontName(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(form.font().family(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(form.TitleLabel->font().family(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(form.BoldLabel->font().family(), QStringLiteral("DejaVu Serif"));
    EXPECT_TRUE(form.BoldLabel->font().bold());

    // The window is told about the new name by the ApplyFont call that follows. The bold label has
    // a font of its own, so its family has to be replaced separately while its weight stays.
    SetOption("messages/fontname", QStringLiteral("DejaVu Sans Mono"));
    form.ApplyFont();
    EXPECT_EQ(form.BoldLabel->font().family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_TRUE(form.BoldLabel->font().bold());

    // Unchanged font name: the second call changes nothing.
    int fontChanges = 0;
    struct Counter : QObject {
        int* n;
        explicit Counter(int* c) : n(c) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::FontChange)
                ++*n;
            return false;
        }
    } counter(&fontChanges);
    // Installed only now, so the font changes made above are not counted. The filter returns false
    // and thereby lets each event go on to its widget.
    form.installEventFilter(&counter);
    form.BoldLabel->installEventFilter(&counter);
    form.ApplyFont();
    EXPECT_EQ(fontChanges, 0);
}

// A window that takes the language's font before its components are made
// ends with the same fonts, own bold ones included, as one told afterwards.
TEST_F(XFormTest, FontTakenBeforeTheComponentsEndsTheSame)
{
    Start();
    // The empty name means no setting at all and has to come first, since the option set for the
    // second name is not taken back.
    for (const char* name : {"", "DejaVu Serif"}) {
        SCOPED_TRACE(name);
        if (*name)
            SetOption("messages/fontname", QString::fromLatin1(name));
        TTestForm late;
        TTestForm early(nullptr, "early", true);
        EXPECT_EQ(early.font(), late.font());
        // Both windows ran the same constructor, so the two lists match index by index, including
        // the widgets that Qt makes inside the tabs and the tree.
        const QList<QWidget*> lateParts = late.findChildren<QWidget*>();
        const QList<QWidget*> earlyParts = early.findChildren<QWidget*>();
        ASSERT_EQ(earlyParts.size(), lateParts.size());
        for (qsizetype i = 0; i < lateParts.size(); ++i) {
            SCOPED_TRACE(lateParts[i]->objectName().toStdString() + " " + lateParts[i]->metaObject()->className());
            EXPECT_EQ(earlyParts[i]->font(), lateParts[i]->font());
            EXPECT_EQ(earlyParts[i]->font().family(), lateParts[i]->font().family());
        }
        EXPECT_TRUE(early.BoldLabel->font().bold());
    }
}

TEST_F(XFormTest, DefaultFontNameWithoutSetting)
{
    Start();
    TTestForm form;
    EXPECT_EQ(form.FontName(), QStringLiteral("Tahoma"));
}

TEST_F(XFormTest, CaptionKeepsTheToolkitsModifiedMarkLiteral)
{
    Start();
    TTestForm form;
    // Qt takes "[*]" in a window title as the place of its modified mark and would not show it as
    // written, so the caption has to be escaped on its way to the title and come back unescaped
    // from Caption.
    form.SetCaption(QStringLiteral("Chat [*] with x"));
    EXPECT_EQ(form.Caption(), QStringLiteral("Chat [*] with x"));
    // The native window, whose title is what the user sees, exists only once the window is shown.
    form.show();
    ASSERT_NE(form.windowHandle(), nullptr);
    EXPECT_EQ(form.windowHandle()->title(), QStringLiteral("Chat [*] with x"));
}

// --- placement

struct PlacementCase {
    const char* name;
    bool file;
    bool perUser;
    const char* jid;
    const char* location;  // registry key, or ini section with a file
};

// GoogleTest finds this by its name and argument type and prints the case's name instead of the
// raw bytes of the struct.
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class PlacementTest : public GuiWorld, public ::testing::WithParamInterface<PlacementCase>
{
protected:
    // Gives -1 for a missing key as well as a missing value, which no expected size can equal.
    int RegistryInt(const QString& key, const QString& name)
    {
        zirk::platform::Registry reg;
        if (!reg.OpenKeyReadOnly(key))
            return -1;
        qint32 v = -1;
        return reg.ReadInteger(name, v) ? v : -1;
    }
    int IniInt(const QByteArray& section, const QByteArray& name)
    {
        bool ok = false;
        // The default "x" is not a number, so a missing entry fails the conversion and gives -1
        // instead of passing for a stored 0.
        const int v = ZIRKOptions->Options->Store->ReadString(section, name, "x").toInt(&ok);
        return ok ? v : -1;
    }
};

TEST_P(PlacementTest, SizeIsStoredWhereTheAccountAndContactSay)
{
    const PlacementCase& c = GetParam();
    QStringList args{QStringLiteral("work")};
    if (c.file)
        args << QStringLiteral("--file");
    Start(args);
    SetOption("lookfeel/peruserwin", c.perUser ? QStringLiteral("1") : QStringLiteral("0"));
    {
        TTestJidForm form;
        // Set before the window is shown, because showing restores the placement and with
        // peruserwin the place to read depends on the JID.
        form.SetJid(QString::fromUtf8(c.jid));
        form.show();
        form.resize(321, 234);
        form.SavePlacement();
    }
    const QString location = QString::fromUtf8(c.location);
    if (c.file) {
        EXPECT_EQ(IniInt(location.toUtf8(), "Width"), 321);
        EXPECT_EQ(IniInt(location.toUtf8(), "Height"), 234);
        // Nothing about placement in the registry.
        zirk::platform::Registry reg;
        EXPECT_FALSE(reg.KeyExists(QString::fromLatin1(FormsKey)));
    } else {
        // In the registry the class name comes last, after the contact:
        // "work\Bob@Host\TTestJidForm". In the file the contact comes last:
        // "work\TTestJidForm\bob@host".
        const QString key = location + QStringLiteral("\\TTestJidForm");
        EXPECT_EQ(RegistryInt(key, QStringLiteral("Width")), 321);
        EXPECT_EQ(RegistryInt(key, QStringLiteral("Height")), 234);
    }

    // A new window for the same place comes back at that size.
    TTestJidForm again;
    // The first window is gone by now, so the size can come only from what was stored.
    again.SetJid(QString::fromUtf8(c.jid));
    again.show();
    EXPECT_EQ(again.size(), QSize(321, 234));
}

// With peruserwin the resource is cut off and the case kept: "Bob@Host/home" is stored under
// "Bob@Host". An empty JID falls back to the account's common place. A backslash in a JID becomes
// "%5C" in the registry, where it would otherwise start another key level.
INSTANTIATE_TEST_SUITE_P(
    Locations, PlacementTest,
    ::testing::Values(
        PlacementCase{"registry", false, false, "bob@host/home", "\\Software\\Quorvel Software\\ZIRK\\Forms\\work"},
        PlacementCase{"registry_peruser", false, true, "Bob@Host/home",
                      "\\Software\\Quorvel Software\\ZIRK\\Forms\\work\\Bob@Host"},
        PlacementCase{"registry_peruser_nojid", false, true, "", "\\Software\\Quorvel Software\\ZIRK\\Forms\\work"},
        PlacementCase{"registry_peruser_backslash", false, true, "a\\b@host",
                      "\\Software\\Quorvel Software\\ZIRK\\Forms\\work\\a%5Cb@host"},
        PlacementCase{"file", true, false, "bob@host/home", "work\\TTestJidForm"},
        PlacementCase{"file_peruser", true, true, "bob@host/home", "work\\TTestJidForm\\bob@host"},
        PlacementCase{"file_peruser_nojid", true, true, "", "work\\TTestJidForm"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlacementTest, TwoResourcesOfOneContactShareOnePlacement)
{
    Start();
    SetOption("lookfeel/peruserwin", QStringLiteral("1"));
    {
        TTestJidForm first;
        first.SetJid(QStringLiteral("bob@host/desk"));
        first.show();
        first.resize(410, 260);
        // SavePlacement is not called here; ending the window has to be enough to store its size.
        first.close();
    }
    TTestJidForm second;
    second.SetJid(QStringLiteral("bob@host/phone"));
    second.show();
    EXPECT_EQ(second.size(), QSize(410, 260));
    // Another contact has its own placement.
    TTestJidForm other;
    other.SetJid(QStringLiteral("eve@host/x"));
    other.show();
    // Nothing is stored for this contact, so the size from the constructor remains.
    EXPECT_EQ(other.size(), QSize(300, 200));
}

// A window whose storage had handlers of its own before the base class
// hooked in.
class TChainForm : public TXForm
{
    Q_OBJECT
public:
    // Both handlers are set before DoCreate, where the base class hooks in. It has to keep them
    // and call them after its own work, and what they log proves that order.
    explicit TChainForm(Log* log)
    {
        auto* l = new QLabel(QStringLiteral("x"), this);
        l->setObjectName(QStringLiteral("Label1"));
        Storage = new TFormStorage(this);
        Storage->setObjectName(QStringLiteral("FormStorage"));
        // Reads the width back from the storage: 350 in the log means that the size was written
        // before this handler ran, while -1 would mean that it was not.
        Storage->OnSavePlacement = [this, log] {
            log->push_back("own save, width " + std::to_string(Storage->ReadInteger(QStringLiteral("Width"), -1)));
        };
        // Logs the live width. The first window has nothing stored and logs 300; the second logs
        // 350, so its size was restored before this call.
        Storage->OnRestorePlacement = [this, log] { log->push_back("own restore, width " + std::to_string(width())); };
        resize(300, 200);
        DoCreate();
    }
    TFormStorage* Storage;
};

TEST_F(PlacementTest, OwnHandlersRunAfterTheSizeAndAreHookedOnce)
{
    Start();
    // Declared ahead of the windows, because a window also saves its placement while it is being
    // destroyed and logs that.
    Log log;
    {
        TChainForm form(&log);
        form.show();
        form.resize(350, 250);
        form.ApplyLanguage();  // a second translation does not hook again
        // The first "own save" comes from this call, the second from the end of the scope.
        // Handlers hooked twice would show up as further entries.
        form.SavePlacement();
    }
    TChainForm again(&log);
    again.show();
    EXPECT_EQ(log, (Log{"own restore, width 300", "own save, width 350", "own save, width 350",
                        "own restore, width 350"}));
}

// --- on-screen corrections

struct ScreenCase {
    QRect frame;
    QPoint expected;
};

// Across, a window reaching past the right edge ends flush with it: x = 800 - 200 = 600, even from
// 5000. Down, it depends on the top: if that is still on the screen, the window is pulled up
// flush, y = 600 - 150 = 450; from 600 on it goes to 0. Left and top win at last, so a window too
// large for the screen starts at its corner. On the second screen the right edge is -1024 + 2944 =
// 1920, which gives x = 1920 - 100 = 1820.
TEST(OnScreenTest, CorrectionTable)
{
    const QRect screen(0, 0, 800, 600);
    const ScreenCase cases[] = {
        {QRect(100, 100, 200, 150), QPoint(100, 100)},
        {QRect(600, 450, 200, 150), QPoint(600, 450)},  // flush with the corner
        {QRect(799, 599, 200, 150), QPoint(600, 450)},  // on screen by a pixel: all of it comes in
        {QRect(700, 10, 200, 150), QPoint(600, 10)},    // partly over the right edge
        {QRect(10, 500, 200, 150), QPoint(10, 450)},    // partly below the bottom
        {QRect(800, 10, 200, 150), QPoint(600, 10)},    // at the right edge: flush with it
        {QRect(5000, 10, 200, 150), QPoint(600, 10)},
        {QRect(10, 600, 200, 150), QPoint(10, 0)},      // at the bottom: to the top
        {QRect(900, 900, 300, 100), QPoint(500, 0)},
        {QRect(-50, -40, 200, 150), QPoint(0, 0)},      // off to the left or top
        {QRect(-50, 100, 900, 700), QPoint(0, 0)},      // larger than the screen: its corner on it
    };
    for (const auto& c : cases)
        EXPECT_EQ(TXForm::OnScreenPosition(c.frame, screen), c.expected) << c.frame.x() << "," << c.frame.y();
    // Another screen origin.
    EXPECT_EQ(TXForm::OnScreenPosition(QRect(3000, 2000, 100, 100), QRect(-1024, 0, 2944, 1080)),
              QPoint(1820, 0));
}

TEST_F(XFormTest, ShownWindowIsMovedOnScreenButThePopUpIsNot)
{
    Start();
    // The area of all screens together, so a position past its right and bottom is on none of
    // them.
    const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
    TTestForm form;
    form.resize(200, 150);
    form.move(screen.right() + 100, screen.bottom() + 50);
    form.show();
    // Flush with the right edge (the frame may add a few pixels) and at the top.
    EXPECT_LT(form.frameGeometry().left(), screen.right());
    // QRect::right() is the last pixel inside, hence the + 1 to get the edge itself.
    EXPECT_GE(form.frameGeometry().left(), screen.right() + 1 - form.frameGeometry().width());
    EXPECT_EQ(form.frameGeometry().top(), screen.top());

    TRiserTestForm riser;
    riser.move(screen.right() + 100, screen.bottom() + 50);
    riser.show();
    EXPECT_EQ(riser.pos(), QPoint(screen.right() + 100, screen.bottom() + 50));
}

// --- hooks and the open windows

TEST_F(XFormTest, HookOrderAfterThePreferencesWereSaved)
{
    Start();
    Log log;
    TMainTestForm main(&log);
    TTestForm riser(&log, "riser");
    TTestForm chat(&log, "chat");
    // Drops what the constructors logged, so that only the hooks are compared.
    log.clear();
    // Only the option changes here; the last check shows that the hooks carry it over to the
    // static InScreen.
    SetOption("lookfeel/inscreen", QStringLiteral("0"));
    // The riser is told twice: once on its own right after the rebuild, and again in the round
    // over the open windows. That round leaves out the main window, which has had its turn.
    PreferencesSavedHooks(&main, &riser, [&] { log.push_back("rebuild"); });
    EXPECT_EQ(log, (Log{"main:SavePreferences", "main:ApplyFont", "rebuild", "riser:ApplyFont", "riser:ApplyFont",
                        "chat:ApplyFont"}));
    EXPECT_FALSE(TXForm::InScreen);
}

TEST_F(XFormTest, ApplyFontAfterAccountSwitchStartsWithTheMainWindow)
{
    Start();
    Log log;
    TTestForm a(&log, "a");
    // Made second on purpose: its first place in the log then comes from being passed to the
    // broadcast, not from the order of creation. It is also not called again in its old place.
    TTestForm main(&log, "main");
    TTestForm b(&log, "b");
    log.clear();
    BroadcastApplyFont(&main);
    EXPECT_EQ(log, (Log{"main:ApplyFont", "a:ApplyFont", "b:ApplyFont"}));
}

TEST_F(XFormTest, BroadcastSurvivesWindowsClosedByAHook)
{
    Start();
    Log log;
    auto* first = new TTestForm(&log, "first");
    auto* second = new TTestForm(&log, "second");
    auto* third = new TTestForm(&log, "third");
    first->setAttribute(Qt::WA_DeleteOnClose);
    // The first window deletes the next one and closes itself.
    first->OnPresence = [&](const QString&) {
        // Deletes a window whose turn is still to come, so the broadcast must not use a pointer to
        // it that it took at the start.
        delete second;
        // With WA_DeleteOnClose this only schedules the deletion, so the window still exists while
        // its own hook returns.
        first->close();
        new TTestForm(&log, "late");  // made during the broadcast: not called
    };
    log.clear();
    BroadcastPresenceChanged(QStringLiteral("a@b/c"), 4, 0, QStringLiteral("here"), QString());
    Log presences;
    // The window made by the handler logs its creation steps to the same log, so only the presence
    // entries are picked out.
    for (const auto& entry : log)
        if (entry.find(":PresenceChanged") != std::string::npos)
            presences.push_back(entry);
    EXPECT_EQ(presences, (Log{"first:PresenceChanged", "third:PresenceChanged"}));
    QApplication::processEvents();
    // processEvents does not carry out deferred deletions when no event loop is running, so they
    // are sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The pointer is no longer valid here; it is only compared with those in the list, not
    // followed.
    EXPECT_FALSE(TXForm::Forms().contains(first));
    EXPECT_TRUE(TXForm::Forms().contains(third));
}

TEST_F(XFormTest, ScreenOrderFollowsActivation)
{
    Start();
    TTestForm a, b;
    TTestJidForm c;
    // As long as no window was active, the order is that of creation.
    EXPECT_EQ(TXForm::Forms(), (QList<TXForm*>{&a, &b, &c}));
    EXPECT_EQ(TXForm::FirstForm<TTestForm>(), &a);
    b.show();
    QApplication::processEvents();
    QApplication::setActiveWindow(&b);
    // The activation arrives as an event, and b moves to the front of the list only once that was
    // handled.
    QApplication::processEvents();
    EXPECT_EQ(TXForm::Forms().first(), &b);
    EXPECT_EQ(TXForm::FirstForm<TTestForm>(), &b);
    // A search by base class also finds derived windows: c is a TTestJidForm.
    EXPECT_EQ(TXForm::FirstForm<TJidForm>(), &c);
    EXPECT_EQ(TXForm::FirstForm<TCommonForm>(), nullptr);
}

TEST_F(XFormTest, ActivationMessageBringsTheWindowToTheFront)
{
    Start();
    TTestForm a, b;
    a.show();
    b.show();
    // Showing posts the activation message: the last one shown is in front.
    for (int i = 0; i < 20 && !b.isActiveWindow(); ++i)
        QApplication::processEvents();
    ASSERT_TRUE(b.isActiveWindow());
    a.PostActivateForm();
    EXPECT_FALSE(a.isActiveWindow());  // posted, not yet handled
    // The number of rounds is bounded so that an activation that does not come fails the test
    // instead of hanging it.
    for (int i = 0; i < 20 && !a.isActiveWindow(); ++i)
        QApplication::processEvents();
    EXPECT_TRUE(a.isActiveWindow());
}

TEST_F(XFormTest, ModalResultOfAButtonEndsShowModal)
{
    Start();
    TTestForm form;
    form.OkButton->SetModalResult(mrYes);
    // ShowModal does not return until the window is done, so the click is queued beforehand and
    // runs inside its event loop.
    QTimer::singleShot(0, &form, [&] { form.OkButton->Click(); });
    EXPECT_EQ(form.ShowModal(), mrYes);
    EXPECT_FALSE(form.isVisible());
    // Closing the window ends it with Cancel.
    QTimer::singleShot(0, &form, [&] { form.close(); });
    // The same window is used again, so the mrYes of the first run must not linger.
    EXPECT_EQ(form.ShowModal(), mrCancel);
}

TEST_F(XFormTest, IconFromTheSharedPictures)
{
    Start();
    TResModule res;
    TTestForm form;
    // -1 means that no picture was chosen.
    EXPECT_EQ(form.IconIndex(), -1);
    form.SetIconIndex(Pic::Conference);
    EXPECT_EQ(form.IconIndex(), Pic::Conference);
    EXPECT_FALSE(form.windowIcon().isNull());
    // Both images are brought to one format first, since QImage takes images of different formats
    // as unequal even when they look the same.
    EXPECT_EQ(form.windowIcon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32),
              res.Images->Pixmap(Pic::Conference).toImage().convertToFormat(QImage::Format_ARGB32));
}

TEST_F(XFormTest, JidFormShowsNoNoticeByDefault)
{
    Start();
    TTestJidForm form;
    // False tells the caller that this window did not show the notice.
    EXPECT_FALSE(form.ShowNotice(QStringLiteral("hello")));
    form.SetJid(QStringLiteral("a@b/c"));
    // The JID comes back with its resource; only the place of storage leaves it out.
    EXPECT_EQ(form.Jid(), QStringLiteral("a@b/c"));
}

}  // namespace

#include "xform_test.moc"
