/*
 * Gives the windows their shared helpers: texts for numbered states, widget factories, window
 * placement, links, country flags, theme colours and message boxes. The theming functions read
 * their colours through ThemedColor at the moment of the call, so they have to be called again
 * after the theme changes. The Themed message functions build their boxes in NewThemedMessageBox;
 * ThemedMessageBox waits for the answer, while the others hand the box to zirki::AskLater under a
 * kind and look that kind up first, so that a box already open is not doubled. Flags are found
 * from a cached vCard's country, with the JID's host as the fallback.
 */
#include "gui/guiutils.h"

#include "core/jid.h"
#include "core/vcardcache.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zirkoptions.h"
#include "core/ziutil.h"
#include "gui/builtinpictures.h"
#include "gui/fontfamily.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "gui/xform.h"
#include "plugins/zirki/frameplacement.h"
#include "plugins/zirki/questions.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTreeView>
#include <QUrl>

#include <map>
#include <memory>
#include <utility>

using zirk::platform::SysColor;
using zirk::platform::ThemeEngine;

namespace {

// One roster group with a fixed meaning; its position in SpecialGroups is the kind number that
// SpecialGroupName takes.
struct SpecialGroup {
    const char* name;     // internal name; null for the language text
    const char* option;   // account option of the display text
    const char* message;  // message key of the default display text
    bool special;
};

// The order is part of the interface: moving a row changes which group a kind number means.
const SpecialGroup SpecialGroups[] = {
    {"my_own_resources", "roster/my_own_resources", "guiutils_My_own_resources", true},
    {"bookmarks", "roster/bookmarks", "guiutils_Bookmarks", true},
    {"agents", "roster/agents", "guiutils_Agents", true},
    {"not_in_roster", "roster/not_in_roster", "guiutils_Not_in_roster", true},
    {nullptr, "roster/def", "guiutils_def", false},
    {nullptr, "roster/waiting", "guiutils_waiting", true},
};

QString Css(const QColor& c) { return c.name(QColor::HexRgb); }

}  // namespace

QString SpecialGroupName(int kind, bool display)
{
    if (kind < 0 || kind >= int(std::size(SpecialGroups)))
        return {};
    const SpecialGroup& g = SpecialGroups[kind];
    const QString text = Msg(g.message);
    // The display text can be replaced by an account option, with the language text as the
    // default. The internal name ignores that option, but for kinds 4 and 5, which have no fixed
    // name, it is the language text and so changes with the language.
    if (display)
        return AccountOptionText(g.option, text);
    return g.name ? QString::fromLatin1(g.name) : text;
}

bool IsSpecialGroup(const QString& name)
{
    for (int kind = 0; kind < int(std::size(SpecialGroups)); ++kind) {
        // Compares internal names, exactly and with case, so a group renamed through its display
        // option is not recognised by the new text. Kind 4 is skipped because its row is not
        // marked special.
        if (SpecialGroups[kind].special && name == SpecialGroupName(kind, false))
            return true;
    }
    return false;
}

QString ShowName(int show)
{
    switch (show) {
    case 0: return Msg("main_Online");
    case 1: return Msg("main_Ready_for_chat");
    case 2: return Msg("main_Away");
    case 3: return Msg("main_Extended_away");
    case 4: return Msg("main_Do_not_disturb");
    case 5: return Msg("main_Offline");
    case 6: return Msg("main_Error");
    case 84: return Msg("main_Invisible");
    // A number without a text gives an empty string, not an error; the two functions below do the
    // same.
    default: return {};
    }
}

QString SubscriptionName(int subscription)
{
    switch (subscription) {
    case 1: return Msg("main_Subscriptions_from");
    case 2: return Msg("main_Subscriptions_to");
    case 3: return Msg("main_Subscriptions_both");
    case 4: return Msg("main_Subscriptions_remove");
    default: return {};
    }
}

QString PresenceTypeName(int presenceType)
{
    switch (presenceType) {
    case 0: return Msg("main_PresenceTypes_subscribe");
    case 1: return Msg("main_PresenceTypes_subscribed");
    case 2: return Msg("main_PresenceTypes_unsubscribe");
    case 3: return Msg("main_PresenceTypes_unsubscribed");
    // Number 4 has no case here and falls to the empty default.
    case 5: return Msg("main_PresenceTypes_unavailable");
    case 6: return Msg("main_PresenceTypes_error");
    case 7: return Msg("main_PresenceTypes_invisible");
    default: return {};
    }
}

bool ActivateFormOfClass(const QMetaObject& meta)
{
    // Works on a form that already exists and creates none; false tells the caller that there was
    // nothing to bring forward.
    TXForm* form = TXForm::FirstFormOfClass(meta);
    if (!form)
        return false;
    // show() would leave a minimised form minimised, so that state needs showNormal().
    if (form->isMinimized())
        form->showNormal();
    else
        form->show();
    form->raise();
    form->activateWindow();
    return true;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry)
{
    QLabel* l = MakeLabel(parent, name, text);
    l->setGeometry(geometry);
    return l;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    // Set so that text holding markup appears literally; by default QLabel guesses the format and
    // could render it.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    return l;
}

TTeSpeedButtonX* MakeButton(QWidget* parent, const char* name, const QString& caption, int image)
{
    auto* b = new TTeSpeedButtonX(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->SetCaption(caption);
    b->SetFlat(false);
    // Without ResModule the button gets no image list and the image index has nothing to refer to.
    b->SetImages(ResModule ? ResModule->Images : nullptr);
    b->SetImageIndex(image);
    // An empty caption switches the caption off, giving a picture button with a raised frame.
    b->SetShowCaption(!caption.isEmpty());
    return b;
}

QPushButton* MakePush(QWidget* parent, const char* name, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

namespace {

// Makes Escape press a button. It filters the events of the button's window, where a key press
// arrives when the focused child has not accepted it, so a child that uses Escape itself keeps it.
class TCancelKey : public QObject
{
public:
    explicit TCancelKey(QPushButton* button) : QObject(button), m_button(button)
    {
        // The window is looked up once, here: the button must already be inside its final window,
        // since moving it later leaves the filter on the old one.
        button->window()->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(e);
        // Escape with Shift, Ctrl or Alt is passed on, and so is a plain Escape while the button
        // is disabled or hidden.
        if (key->key() != Qt::Key_Escape
            || (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))
            || !m_button->isEnabled() || !m_button->isVisible())
            return false;
        m_button->click();
        // Swallows the key, so that a dialog does not also reject itself on the same Escape.
        return true;
    }

private:
    QPushButton* m_button;
};

}  // namespace

void SetCancelButton(QPushButton* button)
{
    // Not leaked: the button is the filter's parent and deletes it along with itself.
    new TCancelKey(button);
}

TTeSpeedButtonX* MakeFlatButton(QWidget* parent, const char* name, int image, const QString& caption)
{
    TTeSpeedButtonX* b = MakePictureButton(parent, name, image);
    b->SetCaption(caption);
    // Shown even when the caption is empty, unlike in MakeButton.
    b->SetShowCaption(true);
    return b;
}

TTeSpeedButtonX* MakePictureButton(QWidget* parent, const char* name, int image)
{
    auto* b = new TTeSpeedButtonX(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->SetFlat(true);
    b->SetImages(ResModule ? ResModule->Images : nullptr);
    b->SetImageIndex(image);
    b->SetShowCaption(false);
    return b;
}

QAction* MakeItem(QMenu* menu, const char* name, const QString& text, bool checkable)
{
    // The menu owns the action made this way, so the caller must not delete it.
    QAction* a = menu->addAction(text);
    a->setObjectName(QString::fromLatin1(name));
    a->setCheckable(checkable);
    return a;
}

void CenterOnScreen(QWidget* window)
{
    if (window->isVisible()) {
        zirki::CentreFrame(window);
        return;
    }
    // Not shown yet: its layout has not given it its size, nor the window
    // manager its frame.
    if (auto* form = qobject_cast<TXForm*>(window)) {
        form->OpenCentred();
        return;
    }
    // The predicate answers true on its first call and false afterwards: exchange stores true and
    // hands back the former value. The flag lives in the lambda, which is why it is mutable.
    zirki::OpenCentred(window, [shown = false]() mutable { return !std::exchange(shown, true); });
}

// Returns the window it was placed over, or null when it went to the centre of the screen instead.
const QWidget* CenterOverWindow(QWidget* window, const QWidget* over)
{
    if (!over)
        over = QApplication::activeWindow();
    // Just after a message box closed the active window is that box, or
    // none until the window manager gives the focus back: the window the
    // user worked in last is the one.
    if (!over || over == window || !over->isVisible()) {
        // A given window that is hidden, or is the window itself, is dropped as well; the first
        // visible form that is not minimised takes its place.
        over = nullptr;
        for (TXForm* form : TXForm::Forms()) {
            if (form != window && form->isVisible() && !form->isMinimized()) {
                over = form;
                break;
            }
        }
    }
    if (!over) {
        CenterOnScreen(window);
        return nullptr;
    }
    // Half the window's size is taken off the other's centre: a 300 x 200 window over a centre of
    // (500, 400) goes to (350, 300). The window must therefore have its size before the call.
    window->move(over->frameGeometry().center() - QPoint(window->width() / 2, window->height() / 2));
    return over;
}

bool OpenLink(const QUrl& url, QWidget* window)
{
    if (QDesktopServices::openUrl(url))
        return true;
    // The desktop only writes to standard error when it finds no browser.
    if (!window)
        window = QApplication::activeWindow();
    // The box is shown and not waited for, so false comes back while it is still on the screen. It
    // deletes itself on closing.
    auto* box = new QMessageBox(QMessageBox::Warning, Msg("guiutils_Link"),
                                WideFormatLines(Msg("guiutils_No_browser__s"), {url.toDisplayString()}),
                                QMessageBox::Ok, window);
    box->setObjectName(QStringLiteral("NoBrowserBox"));
    // The address is foreign text and must not be rendered as markup.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
    return false;
}

bool OpenViewLink(const QByteArray& target, QWidget* window)
{
    return OpenLink(QUrl::fromEncoded(target.startsWith("www.") ? "http://" + target : target), window);
}

QString DroppedText(const QMimeData* data)
{
    if (!data || !data->hasText())
        return {};
    return data->text();
}

QString ExeFileVersion()
{
#ifdef ZIRK_VERSION
    // Fixed when the program is built; a build without ZIRK_VERSION reports an empty version.
    return QStringLiteral(ZIRK_VERSION);
#else
    return {};
#endif
}

// Both copies replace the target's former lines rather than adding to them.
void CopyTntToWideList(const QStringList& source, QStringList& target) { target = source; }

void CopyWideListToTnt(const QStringList& source, QStringList& target) { target = source; }

// --- flags

QString CountryCode(const QStringList& countries, const QString& country)
{
    if (country.isEmpty())
        return {};
    for (const QString& line : countries) {
        // A line reads code=country, split at the first equals sign: "de=Germany" gives "de" for
        // "Germany". Lines without the sign are skipped, and the first match wins.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        if (WideSameText(line.mid(eq + 1), country))
            return line.left(eq);
    }
    return {};
}

namespace {

// The country of a cached vCard: home address, else work address. An
// address without HOME or WORK counts as home; CTRY, else COUNTRY.
QString VCardCountry(const TXMLTag* card)
{
    QString home, work;
    for (int i = 0; i < card->ChildCount(); ++i) {
        const TXMLTag* adr = card->Child(i);
        if (adr->Name().toUpper() != "ADR")
            continue;
        QString country = adr->ChildText("CTRY");
        if (country.isEmpty())
            country = adr->ChildText("COUNTRY");
        // An address marked both HOME and WORK counts as home. Of several addresses of one sort
        // the last decides, even when it names no country.
        if (adr->HasChild("WORK") && !adr->HasChild("HOME"))
            work = country;
        else
            home = country;
    }
    return home.isEmpty() ? work : home;
}

// The cached vCard of a bare JID.
std::unique_ptr<TXMLTag> LoadCachedVCard(const QString& bare)
{
    const QString path = TVCardCache::FindCacheFile(bare);
    // Null stands for no cached card, and the caller must test for it before reading a country.
    return path.isEmpty() ? nullptr : LoadXmlFile(path);
}

// The "countries" list beside the program, read once.
const QStringList& Countries()
{
    static QString path;
    static QStringList countries;
    const QString wanted = ProgramDir() + QStringLiteral("/countries");
    // The first call loads the list, since the wanted path is never empty. The path is noted
    // before loading, so a list that could not be read stays empty and is not tried again while
    // the program folder is the same.
    if (path != wanted) {
        path = wanted;
        countries.clear();
        LoadWideStringsFromFile(path, countries);
    }
    return countries;
}

}  // namespace

QPixmap CountryFlag(const QString& jid)
{
    const QStringList& countries = Countries();
    QString code;
    // Without a list a country name could not be turned into a code, so the vCard is not even
    // read.
    if (!countries.isEmpty()) {
        if (const auto card = LoadCachedVCard(BareJid(jid)))
            code = CountryCode(countries, VCardCountry(card.get()));
    }
    // Reached when there is no list, no card, no country in it or no match for that country.
    if (code.isEmpty())
        code = LastDomainLabel(JidHost(jid));
    return LoadFlagBitmap(code);
}

QPixmap LoadFlagBitmap(const QString& code)
{
    // The code names a file: letters, digits, "-" and "_" only.
    if (code.isEmpty() || code.size() > 16)
        return {};
    // The code may come from a stranger's vCard or host name. Refusing dots and slashes keeps the
    // path inside the flags folder, and the limit to ASCII shuts out letters of other scripts that
    // isLetterOrNumber() accepts.
    for (QChar c : code) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-') && c != QLatin1Char('_'))
            return {};
    }
    const QString path = ProgramDir() + QStringLiteral("/flags/") + code + QStringLiteral(".bmp");
    if (!QFileInfo(path).isFile())
        return {};
    // Read as a bitmap only: probing every picture format would load their
    // libraries (JPEG among them) at the first window.
    QImageReader reader(path, "bmp");
    reader.setAutoDetectImageFormat(false);
    // The size is asked for before decoding, so a picture of another size is turned away without
    // reading its pixels; the check after read() covers the decoded result.
    if (reader.size() != QSize(16, 16))
        return {};
    const QImage img = reader.read();
    if (img.isNull() || img.size() != QSize(16, 16))
        return {};
    // Needs a format with alpha: magenta marks the transparent pixels, and the mask compares
    // colour alone. The fixed loop bounds rely on the size check above.
    QImage argb = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if ((argb.pixel(x, y) & 0xFFFFFF) == 0xFF00FF)
                argb.setPixel(x, y, 0);
    return QPixmap::fromImage(argb);
}

// --- theme colours

QColor ThemedColor(SysColor color)
{
    // The engine's value is read as red, green and blue from the high byte down, and the top byte
    // is filled to make it opaque.
    return QColor::fromRgb(QRgb(ThemeEngine::Instance().SystemColor(color) | 0xFF000000u));
}

QColor LightenColor(const QColor& color, int percent)
{
    // Magenta is kept exact because it serves as the transparent colour, as in LoadFlagBitmap; a
    // lightened one would no longer match.
    if ((color.rgb() & 0xFFFFFF) == 0xFF00FF)
        return color;
    const int p = qBound(0, percent, 100);
    // Moves a channel the given share of its way to 255, rounded: 100 at 16 percent gains 24.8, so
    // 25, and becomes 125. At 100 percent the result is white, and 255 is not exceeded.
    auto up = [p](int v) { return v + int((double(255 - v) * p) / 100.0 + 0.5); };
    return QColor(up(color.red()), up(color.green()), up(color.blue()));
}

void ThemeScrollBars(QAbstractScrollArea* area)
{
    if (!area)
        return;
    const QString sheet =
        QStringLiteral("QScrollBar { background: %1; } QScrollBar::handle { background: %2; } "
                       "QScrollBar::add-line, QScrollBar::sub-line { background: %1; color: %3; } "
                       "QScrollBar::handle:hover { background: %4; }")
            .arg(Css(ThemedColor(SysColor::ButtonFace)), Css(ThemedColor(SysColor::ButtonShadow)),
                 Css(ThemedColor(SysColor::ButtonText)), Css(ThemedColor(SysColor::Highlight)));
    const bool themed = ThemeEngine::Instance().Active();
    for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) {
        if (!bar)
            continue;
        // Without a theme the sheet is emptied, which gives the bar back its ordinary look after a
        // theme was switched off.
        bar->setStyleSheet(themed ? sheet : QString());
        QPalette pal = bar->palette();
        // Set with or without a theme, since the tool tip colours come through the palette and not
        // the sheet.
        pal.setColor(QPalette::ToolTipBase, ThemedColor(SysColor::InfoBackground));
        pal.setColor(QPalette::ToolTipText, ThemedColor(SysColor::InfoText));
        bar->setPalette(pal);
    }
}

void ThemeTree(QTreeView* tree, bool rosterLook)
{
    if (!tree)
        return;
    const bool themed = ThemeEngine::Instance().Active();
    const auto T = [](SysColor c) { return ThemedColor(c); };
    // Starts from the tree's present palette, so roles not named below keep their colours.
    QPalette pal = tree->palette();
    QColor background, text;
    // The roster look puts the tree on the button colours, so it blends with the panels around it;
    // other trees use the window colours.
    if (rosterLook) {
        background = T(SysColor::ButtonFace);
        text = T(SysColor::ButtonText);
    } else {
        background = T(SysColor::Window);
        text = T(SysColor::WindowText);
    }
    pal.setColor(QPalette::Base, background);
    pal.setColor(QPalette::Window, background);
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::Light, T(themed ? SysColor::ButtonHighlight : SysColor::Highlight));
    pal.setColor(QPalette::Dark, T(SysColor::ButtonShadow));
    pal.setColor(QPalette::Shadow, T(SysColor::DarkShadow3D));
    // Limited to the inactive group: the selected row's text changes while the window lacks the
    // focus, and the active group keeps its colour.
    if (themed)
        pal.setColor(QPalette::Inactive, QPalette::HighlightedText, T(SysColor::ButtonHighlight));
    tree->setPalette(pal);
    if (QHeaderView* header = tree->header()) {
        QPalette hp = header->palette();
        if (themed) {
            hp.setColor(QPalette::Button, T(SysColor::ButtonFace));
            hp.setColor(QPalette::Window, T(SysColor::ButtonFace));
            hp.setColor(QPalette::ButtonText, T(rosterLook ? SysColor::WindowText : SysColor::ButtonText));
            header->setPalette(hp);
        }
    }
    ThemeScrollBars(tree);
}

void ThemeXPMenu(QMenu* menu)
{
    if (!menu)
        return;
    // An empty sheet hands the drawing back to the style, undoing an earlier themed call.
    if (!ThemeEngine::Instance().Active()) {
        menu->setStyleSheet(QString());
        return;
    }
    const QColor face = ThemedColor(SysColor::ButtonFace);
    const QColor highlight = ThemedColor(SysColor::Highlight);
    const QColor shadow = ThemedColor(SysColor::ButtonShadow);
    // The colours fill the places by number, so the argument order must match the sheet. The tints
    // derive from three theme colours: a face channel of 200 lightened by 86 percent becomes 247,
    // a pale menu ground, while 16 percent gives 209 for the icon column.
    menu->setStyleSheet(
        QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; } "
                       "QMenu::icon { background: %4; } "
                       "QMenu::item:selected { background: %5; border: 1px solid %6; color: %2; } "
                       "QMenu::item:disabled { color: %7; } "
                       "QMenu::item:checked { color: %2; } "
                       "QMenu::separator { height: 1px; background: %8; margin: 2px 4px; }")
            .arg(Css(LightenColor(face, 86)), Css(ThemedColor(SysColor::ButtonText)), Css(shadow),
                 Css(LightenColor(face, 16)), Css(LightenColor(highlight, 68)), Css(highlight),
                 Css(LightenColor(shadow, 10)), Css(LightenColor(shadow, 25))));
}

// --- message box

namespace {

using TButtonResults = std::map<QAbstractButton*, int>;

// The themed box, not shown yet; results gets the modal result of each
// button.
QMessageBox* NewThemedMessageBox(const QString& text, TMsgDlgType type, unsigned buttons, TButtonResults& results,
                                 QWidget* parent = nullptr)
{
    auto* box = new QMessageBox(parent);
    // Message texts can quote what others sent, so markup in them is shown and not rendered.
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    QFont f = box->font();
    // The user's message font, passed through ShownFamily so that a missing family does not load a
    // second font for the same face.
    f.setFamily(ShownFamily(AccountOptionText("messages/fontname", QString::fromLatin1(DefaultFontName))));
    box->setFont(f);
    switch (type) {
    case TMsgDlgType::mtWarning:
        box->setIcon(QMessageBox::Warning);
        box->setWindowTitle(QStringLiteral("Warning"));
        break;
    case TMsgDlgType::mtError:
        box->setIcon(QMessageBox::Critical);
        box->setWindowTitle(QStringLiteral("Error"));
        break;
    case TMsgDlgType::mtInformation:
        box->setIcon(QMessageBox::Information);
        box->setWindowTitle(QStringLiteral("Information"));
        break;
    case TMsgDlgType::mtConfirmation:
        box->setIcon(QMessageBox::Question);
        box->setWindowTitle(QStringLiteral("Confirm"));
        break;
    case TMsgDlgType::mtCustom:
        box->setWindowTitle(QApplication::applicationName());
        break;
    }
    // Ties a bit of the caller's button set to the button shown and to the result reported for it.
    struct Map {
        unsigned bit;
        QMessageBox::StandardButton button;
        int result;
    };
    const Map map[] = {
        {mbYes, QMessageBox::Yes, mrYes},          {mbNo, QMessageBox::No, mrNo},
        {mbOK, QMessageBox::Ok, mrOk},             {mbCancel, QMessageBox::Cancel, mrCancel},
        {mbAbort, QMessageBox::Abort, mrAbort},    {mbRetry, QMessageBox::Retry, mrRetry},
        {mbIgnore, QMessageBox::Ignore, mrIgnore}, {mbAll, QMessageBox::NoButton, mrAll},
        {mbNoToAll, QMessageBox::NoToAll, mrNoToAll}, {mbYesToAll, QMessageBox::YesToAll, mrYesToAll},
        {mbHelp, QMessageBox::Help, mrNone},
    };
    for (const auto& m : map) {
        if (!(buttons & m.bit))
            continue;
        // QMessageBox has no standard "All" button, so NoButton in the table marks the one that is
        // added by its text.
        QAbstractButton* b = m.button == QMessageBox::NoButton
                                 ? box->addButton(QStringLiteral("&All"), QMessageBox::AcceptRole)
                                 : box->addButton(m.button);
        results[b] = m.result;
    }
    // A set with no known bit would leave the box without an entry in results; it gets OK instead.
    if (results.empty())
        results[box->addButton(QMessageBox::Ok)] = mrOk;
    // The buttons are given the family one by one and keep their own size and weight.
    for (auto& [button, result] : results) {
        QFont bf = button->font();
        bf.setFamily(f.family());
        button->setFont(bf);
    }
    // A short text leaves the box narrow: it is as wide as its title needs.
    zirki::FitBoxToTitle(box);
    return box;
}

// A clicked button missing from results, null included, counts as cancelled. The map's keys point
// into the box, so this must run while the box still exists.
int ResultOf(const TButtonResults& results, const QMessageBox& box)
{
    const auto it = results.find(box.clickedButton());
    return it == results.end() ? mrCancel : it->second;
}

// How many texts one notice box gathers at most.
constexpr int MaxNoticeTexts = 10;
// The texts are kept as a property of the box itself, so they vanish with it and need no separate
// bookkeeping.
const char* const NoticeTextsProperty = "zirkNoticeTexts";

}  // namespace

int ThemedMessageBox(const QString& text, TMsgDlgType type, unsigned buttons, int helpContext)
{
    Q_UNUSED(helpContext);
    TButtonResults results;
    const std::unique_ptr<QMessageBox> box(NewThemedMessageBox(text, type, buttons, results));
    // Waits in a nested event loop: timers and other events go on running meanwhile, so the
    // caller's surroundings may have changed when this returns.
    box->exec();
    return ResultOf(results, *box);
}

bool ThemedQuestion(const QString& kind, const QString& text, TMsgDlgType type, unsigned buttons,
                    std::function<void(int)> answered, QObject* owner, QWidget* parent)
{
    // One question of a kind at a time. On false the new text is dropped and the callback does not
    // run.
    if (zirki::OpenQuestion(kind))
        return false;
    TButtonResults results;
    QMessageBox* box = NewThemedMessageBox(text, type, buttons, results, parent);
    // Returns without waiting. The results map is copied into the callback because the local one
    // is gone by the time the user answers, and an empty callback is allowed.
    return zirki::AskLater(
               kind, box,
               [results, answered = std::move(answered)](QMessageBox& b) {
                   if (answered)
                       answered(ResultOf(results, b));
               },
               owner)
           != nullptr;
}

void ThemedNotice(const QString& kind, const QString& text, TMsgDlgType type, QWidget* parent)
{
    // A notice arriving while one of its kind is open joins that box: "A" and then "B" show as two
    // paragraphs, and a second "A" changes nothing. Once the box holds its maximum, further texts
    // are dropped.
    if (QMessageBox* open = zirki::OpenQuestion(kind)) {
        QStringList texts = open->property(NoticeTextsProperty).toStringList();
        if (texts.contains(text) || texts.size() >= MaxNoticeTexts)
            return;
        texts << text;
        open->setProperty(NoticeTextsProperty, texts);
        open->setText(texts.join(QStringLiteral("\n\n")));
        return;
    }
    TButtonResults results;
    QMessageBox* box = NewThemedMessageBox(text, type, mbOK, results, parent);
    // The first text is recorded too, or the next notice would replace it rather than follow it,
    // and a repeat would not be noticed.
    box->setProperty(NoticeTextsProperty, QStringList{text});
    zirki::AskLater(kind, box, nullptr);
}

void ThemedNote(const QString& kind, const QString& text)
{
    // Unlike ThemedNotice, a second note of the same kind is dropped and not added to the open
    // box.
    if (zirki::OpenQuestion(kind))
        return;
    TButtonResults results;
    // AskLater may hand back null, so the box is made non-modal only when there is one.
    if (QMessageBox* box = zirki::AskLater(kind, NewThemedMessageBox(text, TMsgDlgType::mtInformation, mbOK, results), nullptr))
        box->setWindowModality(Qt::NonModal);
}

QAction* NewMenuSeparator()
{
    // Made without a parent: the caller owns it until it gives it one, and adding it to a menu
    // does not pass on the ownership.
    auto* a = new QAction(QStringLiteral("-"), nullptr);
    a->setSeparator(true);
    return a;
}

QString PlainToolTip(const QString& text)
{
    // An empty text must stay empty, since wrapping it would make a tool tip with nothing in it.
    if (text.isEmpty())
        return {};
    // Escaping shows the text's own angle brackets literally, and pre-wrap keeps its line breaks
    // and runs of spaces, which rich text would otherwise fold.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void ShowAvatarImage(const QImage& avatar, QWidget* panel, QLabel* image)
{
    // Both widgets are optional, so a window with just one of them can use this as well.
    if (image) {
        if (avatar.isNull())
            image->clear();
        else
            image->setPixmap(QPixmap::fromImage(avatar));
    }
    if (panel) {
        // Four pixels wider than the picture: an avatar 64 wide gives a panel of 68. A null avatar
        // leaves the width alone and hides the panel.
        if (!avatar.isNull())
            panel->setFixedWidth(avatar.width() + 4);
        panel->setVisible(!avatar.isNull());
    }
}

QLabel* MakeLogoStrip(QWidget* parent)
{
    auto* strip = new QLabel(parent);
    strip->setObjectName(QStringLiteral("RxGIFAnimator1"));
    // Matches the width asked of ProgramLogo below; the two have to change together or the logo is
    // cut or leaves a margin.
    strip->setFixedWidth(150);
    strip->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    strip->setPixmap(QPixmap::fromImage(ProgramLogo(150, 246)));
    return strip;
}
