// The folder chooser and the range-checking edit.
#include "plugins/antispam/advancededit.h"
#include "plugins/antispam/folderdialog.h"

#include "gui/modaldriver.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace antispam;
using namespace zirk::test;
using O = TFolderDialogOption;

namespace {

// Checks the folder chooser and the edit field that filters characters and checks a range. Folder
// options are sets of bits, and this helper turns a single option into such a set for the tables
// and for masking. The dialog tests prepare a callback first, since Execute() blocks until the
// dialog is closed; the callback inspects and drives the open dialog, and the results are checked
// after it returns. The edit tests go from single characters through the error texts to a field
// that loses the focus.
constexpr TFolderDialogOptions Bit(O o) { return static_cast<TFolderDialogOptions>(o); }

} // namespace

TEST(FolderDialogOptions, Normalisation)
{
    const TFolderDialogOptions def = DefaultFolderDialogOptions;
    const struct
    {
        const char* What;
        // The previous options decide which of two conflicting ones is new, and the new one wins.
        // With screen centring set and both requested, parent centring is the addition and stays
        // alone.
        TFolderDialogOptions Previous;
        TFolderDialogOptions Requested;
        TFolderDialogOptions Expected;
    } cases[] = {
        {"both centrings over screen: parent wins", Bit(O::bfScreenCenter),
         O::bfScreenCenter | O::bfParentCenter, Bit(O::bfParentCenter)},
        {"both centrings over parent: screen wins", Bit(O::bfParentCenter),
         O::bfScreenCenter | O::bfParentCenter, Bit(O::bfScreenCenter)},
        {"computers drop file-system and printer options", Bit(O::bfFileSysDirsOnly),
         O::bfFileSysDirsOnly | O::bfFileSysAncestors | O::bfBrowseForPrinter | O::bfBrowseForComputer
             | O::bfDontGoBelowDomain,
         O::bfBrowseForComputer | O::bfDontGoBelowDomain},
        {"printers drop file-system, domain and computer options", 0,
         O::bfFileSysDirsOnly | O::bfDontGoBelowDomain | O::bfFileSysAncestors | O::bfBrowseForPrinter,
         Bit(O::bfBrowseForPrinter)},
        {"computers already there: printers newly added win", Bit(O::bfBrowseForComputer),
         O::bfBrowseForComputer | O::bfBrowseForPrinter | O::bfFileSysDirsOnly, Bit(O::bfBrowseForPrinter)},
        {"path in the status line brings the status text", 0, Bit(O::bfShowPathInStatusArea),
         O::bfShowPathInStatusArea | O::bfStatusText},
        {"no status text, no path", def, def & ~Bit(O::bfStatusText),
         def & ~(Bit(O::bfStatusText) | Bit(O::bfShowPathInStatusArea))},
        {"nothing new: unchanged", def, def, def},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeFolderOptions(c.Previous, c.Requested), c.Expected) << c.What;

    TFolderDialog dialog;
    EXPECT_EQ(dialog.Options(), def);
    EXPECT_EQ(dialog.Title(), QStringLiteral("Browse for Folder"));
    // SetOptions() applies the same rules with the current options as the previous ones, so adding
    // screen centring drops the default parent centring.
    dialog.SetOptions(dialog.Options() | O::bfScreenCenter);
    EXPECT_TRUE(Has(dialog.Options(), O::bfScreenCenter));
    EXPECT_FALSE(Has(dialog.Options(), O::bfParentCenter));
}

TEST(FolderDialog, PresetDirectoryAndChoice)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("inner/deeper")));
    const QString inner = dir.path() + QStringLiteral("/inner");

    TFolderDialog dialog;
    // A folder that doesn't exist is not taken, and the property stays empty.
    dialog.SetDirectory(dir.path() + QStringLiteral("/missing"));
    EXPECT_TRUE(dialog.Directory().isEmpty());
    // The path is stored in its cleaned form, so "/." at the end is gone when it is read back.
    dialog.SetDirectory(inner + QStringLiteral("/."));
    EXPECT_EQ(dialog.Directory(), inner);

    dialog.SetTitle(QStringLiteral("Save attachments to"));
    dialog.Text = QStringLiteral("Folder:");
    QString shownTitle, shownFolder, selected;
    bool showFired = false;
    dialog.OnShow = [&showFired](QFileDialog*) { showFired = true; };
    TWhenShown<QFileDialog> choose([&](QFileDialog* d) {
        shownTitle = d->windowTitle();
        shownFolder = QDir(d->directory()).absolutePath();
        // Read while the dialog is open, Directory() gives the folder selected in it, here still
        // the preset one.
        selected = dialog.Directory();
        EXPECT_EQ(d->fileMode(), QFileDialog::Directory);
        d->selectFile(inner + QStringLiteral("/deeper"));
        // accept() is protected in QFileDialog but public in QDialog, hence the cast.
        static_cast<QDialog*>(d)->accept();
    });
    ASSERT_TRUE(dialog.Execute());
    EXPECT_TRUE(showFired);
    EXPECT_EQ(shownTitle, QStringLiteral("Save attachments to"));
    EXPECT_EQ(shownFolder, QDir(inner).absolutePath());
    EXPECT_EQ(selected, inner);
    EXPECT_EQ(dialog.Directory(), inner + QStringLiteral("/deeper"));

    // Cancelled: no folder.
    TWhenShown<QFileDialog> cancel([](QFileDialog* d) { d->reject(); });
    EXPECT_FALSE(dialog.Execute());
    // Cancelling clears the folder chosen in the run before, so a caller that wants to keep it has
    // to store it first.
    EXPECT_TRUE(dialog.Directory().isEmpty());
}

TEST(FolderDialog, RootStatusLineCustomButtonPlacementAndLiveProperties)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    // The standard folders are derived from these variables, so they must point to the temporary
    // home before a path is asked for.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
    // Puts the environment back on each way out, including a failed ASSERT. It is declared after
    // home, so it runs before the temporary directory is removed.
    struct Restore
    {
        QByteArray Home, Config;
        ~Restore()
        {
            qputenv("HOME", Home);
            // qgetenv() gives an empty value for a variable that isn't set, so an empty one is
            // removed and not set to an empty text.
            if (Config.isEmpty())
                qunsetenv("XDG_CONFIG_HOME");
            else
                qputenv("XDG_CONFIG_HOME", Config);
        }
    } restore{savedHome, savedConfig};
    // No user settings exist below the new configuration path, so the personal folder falls back
    // to Documents in the home directory.
    const QString documents = home.path() + QStringLiteral("/Documents");
    ASSERT_TRUE(QDir().mkpath(documents + QStringLiteral("/inner")));
    ASSERT_TRUE(QDir().mkpath(home.path() + QStringLiteral("/outside")));

    QWidget owner;
    owner.setGeometry(100, 120, 800, 600);
    auto* keep = new QCheckBox(QStringLiteral("Open the folder"), &owner);
    keep->resize(150, 22);
    int sourceClicks = 0;
    // Counts clicked, which a change of the tick from code does not emit. That tells a forwarded
    // click from a state that was merely written back.
    QObject::connect(keep, &QCheckBox::clicked, [&] { ++sourceClicks; });
    owner.show();

    TFolderDialog dialog(&owner);
    EXPECT_TRUE(ShellFolderPath(TShellFolder::sfoPrinters).isEmpty()) << "no folder: no root";
    EXPECT_EQ(ShellFolderPath(TShellFolder::sfoMyComputer), QStringLiteral("/"));
    dialog.SetRootFolder(TShellFolder::sfoPersonal);
    EXPECT_EQ(dialog.RootPath(), documents);
    // The folder exists, so only the root can be the reason for refusing it.
    dialog.SetDirectory(home.path() + QStringLiteral("/outside"));
    EXPECT_TRUE(dialog.Directory().isEmpty()) << "not below the root";
    dialog.SetDirectory(documents + QStringLiteral("/inner"));
    dialog.CustomButton = keep;

    // Shows afterwards that the callback was run. Without it the checks inside could be missing
    // unnoticed.
    bool ran = false;
    TWhenShown<QFileDialog> check([&](QFileDialog* d) {
        ran = true;
        // Live caption and selection.
        EXPECT_EQ(dialog.Title(), QStringLiteral("Browse for Folder"));
        dialog.SetTitle(QStringLiteral("Where to?"));
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Where to?"));
        EXPECT_EQ(dialog.Directory(), documents + QStringLiteral("/inner"));
        ASSERT_TRUE(dialog.StatusLine());
        // Only the end is compared, because the path starts with the name of the temporary
        // directory.
        EXPECT_TRUE(dialog.StatusLine()->toolTip().endsWith(QStringLiteral("Documents/inner")))
            << dialog.StatusLine()->toolTip().toStdString();
        ASSERT_TRUE(dialog.OkButton());
        EXPECT_TRUE(dialog.OkButton()->isEnabled());
        // Below the owner's top by a quarter of its height, centred on it.
        const QRect o = owner.frameGeometry();
        // For an owner 600 pixels high with its top at 120, this puts the dialog at 270.
        EXPECT_EQ(d->pos().y(), o.top() + o.height() / 4);
        EXPECT_EQ(d->pos().x(), o.left() + (o.width() - d->frameGeometry().width()) / 2);
        // Without centring it goes where Left and Top say, and follows them.
        dialog.SetOptions(dialog.Options() & ~Bit(O::bfParentCenter));
        dialog.SetLeft(10);
        dialog.SetTop(20);
        // Left and Top count from the owner's inner area and not from the screen. With the owner
        // at 100, 120 the dialog goes to 110, 140.
        EXPECT_EQ(d->pos(), owner.mapToGlobal(QPoint(10, 20)));
        // A folder selected while open.
        dialog.SetDirectory(documents);
        EXPECT_EQ(dialog.Directory(), documents);
        dialog.SetDirectory(home.path() + QStringLiteral("/outside"));
        EXPECT_EQ(dialog.Directory(), documents) << "above the root is ignored";
        // An item without a path: OK and the synchronised copy are off.
        d->setDirectory(QString());
        // The controls may follow the change through queued events. The second round handles what
        // the first one queued.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_FALSE(dialog.OkButton()->isEnabled());
        ASSERT_TRUE(dialog.CustomCopy());
        EXPECT_FALSE(dialog.CustomCopy()->isEnabled());
        EXPECT_TRUE(dialog.StatusLine()->text().isEmpty());
        // With no path selected even a direct accept must not close the dialog, or Execute() would
        // report success without a folder.
        static_cast<QDialog*>(d)->accept();
        EXPECT_TRUE(d->isVisible()) << "nothing to choose";
        // Choosing a folder with a path brings OK and the copy back. The click on OK at the end
        // needs that.
        dialog.SetDirectory(documents + QStringLiteral("/inner"));
        QCoreApplication::processEvents();
        EXPECT_TRUE(dialog.OkButton()->isEnabled());
        EXPECT_TRUE(dialog.CustomCopy()->isEnabled());
        // The copy of the check box: its click is the source's, its tick
        // goes back with OK.
        EXPECT_EQ(dialog.CustomCopy()->text(), QStringLiteral("Open the folder"));
        // The dialog holds a copy of the check box and not the box itself. Its click is passed on
        // to the source at once, while the tick waits for OK.
        dialog.CustomCopy()->click();
        EXPECT_EQ(sourceClicks, 1);
        EXPECT_FALSE(keep->isChecked()) << "not before OK";
        dialog.OkButton()->click();
    });
    ASSERT_TRUE(dialog.Execute());
    EXPECT_TRUE(ran);
    EXPECT_EQ(dialog.Directory(), documents + QStringLiteral("/inner"));
    EXPECT_TRUE(keep->isChecked());
    EXPECT_EQ(sourceClicks, 1) << "written back without a click";
    // The dialog object is gone once Execute() has returned, so Dialog() is null outside a run.
    EXPECT_FALSE(dialog.Dialog());
}

TEST(AdvancedEdit, CharactersByMode)
{
    // The filter text "XY" counts only in filter mode, where case is ignored. Blanks pass in each
    // mode listed, while the minus sign is taken as a number but not as hex.
    const struct
    {
        TCharType Mode;
        const char* Passes;
        const char* Dropped;
    } cases[] = {
        {TCharType::ctNumber, "-0123456789 \t", "a+x.,"},
        {TCharType::ctHex, "0123456789abcdefABCDEF ", "gG-x"},
        {TCharType::ctFilter, "XYxy ", "zZ1"},
        {TCharType::ctNormal, "any thing?!", ""},
    };
    for (const auto& c : cases) {
        for (const char* p = c.Passes; *p; ++p)
            EXPECT_TRUE(AdvancedEditAccepts(c.Mode, QStringLiteral("XY"), QLatin1Char(*p))) << *p;
        // An empty text ends the loop at once, so normal mode has nothing that must be dropped.
        for (const char* p = c.Dropped; *p; ++p)
            EXPECT_FALSE(AdvancedEditAccepts(c.Mode, QStringLiteral("XY"), QLatin1Char(*p))) << *p;
    }

    TAdvancedEdit edit;
    edit.EditMode = TCharType::ctNumber;
    edit.show();
    QTest::keyClicks(&edit, QStringLiteral("1a2-b3"));
    // The filter looks at single characters and not at the number as a whole, so a minus in the
    // middle stays.
    EXPECT_EQ(edit.text(), QStringLiteral("12-3"));
    // Pasted text is filtered too.
    QApplication::clipboard()->setText(QStringLiteral("4x5"));
    edit.paste();
    // The cursor is still at the end after typing, so the 4 and 5 left of the pasted text are
    // appended.
    EXPECT_EQ(edit.text(), QStringLiteral("12-345"));
}

TEST(AdvancedEdit, RangeErrorTexts)
{
    // Both ends belong to the range, and an empty number is an error. In hex mode the text is read
    // as hex and the limits are shown in whole bytes: 4095 becomes 0FFF and 0 becomes 00. Normal
    // mode checks nothing.
    const struct
    {
        TCharType Mode;
        const char* Text;
        int Start, End;
        const char* Expected;
    } cases[] = {
        {TCharType::ctNumber, "300000", 0, 262144, "'300000' is not in the valid integer range of (0..262144)."},
        {TCharType::ctNumber, "262144", 0, 262144, ""},
        {TCharType::ctNumber, "-1", 0, 10, "'-1' is not in the valid integer range of (0..10)."},
        {TCharType::ctNumber, "", 0, 10, "'' is not in the valid integer range of (0..10)."},
        {TCharType::ctHex, "FF", 0, 255, ""},
        {TCharType::ctHex, "100", 0, 255, "'100' is not in the valid integer range of (00..FF)."},
        {TCharType::ctHex, "1", 16, 4095, "'1' is not in the valid integer range of (10..0FFF)."},
        {TCharType::ctNormal, "abc", 0, 1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AdvancedEditRangeError(c.Mode, QLatin1String(c.Text), c.Start, c.End),
                  QLatin1String(c.Expected))
            << c.Text;
}

TEST(AdvancedEdit, LeavingAnOutOfRangeFieldShowsTheErrorAndComesBack)
{
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    auto* edit = new TAdvancedEdit;
    edit->EditMode = TCharType::ctNumber;
    edit->EditRangeEnabled = true;
    edit->EditRangeStart = 0;
    edit->EditRangeEnd = 262144;
    auto* other = new QLineEdit;
    layout->addWidget(edit);
    layout->addWidget(other);
    form.show();
    form.activateWindow();
    // Focus changes reach the widgets only in an active window, and the range check depends on the
    // field losing the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

    int changes = 0;
    edit->OnChange = [&changes] { ++changes; };
    edit->setFocus();
    edit->setText(QStringLiteral("300000"));
    edit->setText(QStringLiteral("300000"));
    // Setting the same text again changes nothing, so the handler runs once for the two calls.
    EXPECT_EQ(changes, 1);

    // The helper has to be in place before the focus moves, since the message box is modal and
    // waits for an answer.
    TAnswerMessageBox answer(QMessageBox::Ok);
    other->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return answer.Seen(); }));
    EXPECT_EQ(answer.Text(), QStringLiteral("'300000' is not in the valid integer range of (0..262144)."));
    // The box must be closed first, because the focus can return to the field only then.
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeModalWidget() == nullptr; }));
    // Coming back keeps the user at the wrong value until it is corrected.
    EXPECT_TRUE(WaitUntil([&] { return form.focusWidget() == edit; }));

    // A number inside the range leaves quietly.
    edit->setText(QStringLiteral("15"));
    // A short limit, because no box is expected this time. The events pumped below give one the
    // chance to appear.
    TAnswerMessageBox none(QMessageBox::Ok, 300);
    other->setFocus();
    PumpEvents(100);
    EXPECT_FALSE(none.Seen());
    EXPECT_EQ(form.focusWidget(), other);
}
