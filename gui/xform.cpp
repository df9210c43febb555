#include "gui/xform.h"

#include "core/jid.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/zirkoptions.h"
#include "gui/fontfamily.h"
#include "gui/guiutils.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "platform/registry.h"
#include "platform/windowevents.h"
#include "plugins/zirki/frameplacement.h"

#include <QAbstractButton>
#include <QAction>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeView>

#include <utility>

namespace {

// The open windows in screen order.
QList<TXForm*>& OpenForms()
{
    static QList<TXForm*> forms;
    return forms;
}

QString CurrentFontName() { return AccountOptionText("messages/fontname", QString::fromLatin1(DefaultFontName)); }

bool UsesIniFile() { return ZIRKOptions && ZIRKOptions->HasSwitch(QStringLiteral("--file")); }

// The class of the window a placement storage belongs to, given while the
// window is whole.
constexpr char FormClassProperty[] = "zirkFormClass";

// A JID as one registry key name: a backslash in it would open sub-keys.
QString RegistryKeyName(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('%'), QStringLiteral("%25"));
    out.replace(QLatin1Char('\\'), QStringLiteral("%5C"));
    return out;
}

bool IsInternalName(const QString& name) { return name.startsWith(QLatin1String("qt_")); }

void SetFamily(QWidget* w, const QString& fontName)
{
    if (!w->testAttribute(Qt::WA_SetFont))
        return;
    QFont f = w->font();
    const QString family = ShownFamily(fontName);
    if (f.family() == family)
        return;
    f.setFamily(family);
    w->setFont(f);
}

// The page of a tab widget that w is, with its tab widget; null otherwise.
QTabWidget* TabOfPage(QWidget* w)
{
    QWidget* stack = w->parentWidget();
    if (!stack || !qobject_cast<QStackedWidget*>(stack))
        return nullptr;
    auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget());
    if (!tabs || tabs->indexOf(w) < 0)
        return nullptr;
    return tabs;
}

void TranslateOne(QObject* obj, const QByteArray& section, const QString& fontName)
{
    const QString name = obj->objectName();
    const QString caption = Translate(section, name + QStringLiteral(".Caption"), QString());
    const QString hint = Translate(section, name + QStringLiteral(".Hint"), QString());

    // Placement is set up by the form for its first storage.
    if (qobject_cast<TFormStorage*>(obj))
        return;
    if (auto* action = qobject_cast<QAction*>(obj)) {
        if (action->isSeparator())
            return;
        if (!caption.isEmpty())
            action->setText(caption);
        if (!hint.isEmpty()) {
            action->setToolTip(hint);
            action->setStatusTip(hint);
        }
        return;
    }
    auto* w = qobject_cast<QWidget*>(obj);
    if (!w)
        return;
    if (auto* menu = qobject_cast<QMenu*>(w)) {
        if (!caption.isEmpty())
            menu->setTitle(caption);
        ThemeXPMenu(menu);
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        // Labels show plain text unless a window chose otherwise.
        if (label->textFormat() == Qt::AutoText)
            label->setTextFormat(Qt::PlainText);
        if (!caption.isEmpty())
            label->setText(caption);
        label->setAutoFillBackground(false);
    } else if (auto* tree = qobject_cast<QTreeView*>(w)) {
        ThemeTree(tree, name == QLatin1String("Roster"));
        if (QHeaderView* header = tree->header())
            SetFamily(header, fontName);
    } else if (QTabWidget* tabs = TabOfPage(w)) {
        const int index = tabs->indexOf(w);
        if (!caption.isEmpty())
            tabs->setTabText(index, QStringLiteral("  ") + caption + QStringLiteral("  "));
        if (!hint.isEmpty())
            tabs->setTabToolTip(index, hint);
    } else if (auto* speed = qobject_cast<TTeSpeedButtonX*>(w)) {
        if (!caption.isEmpty())
            speed->SetCaption(caption);
        if (!hint.isEmpty())
            speed->setToolTip(hint);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        if (!caption.isEmpty())
            button->setText(caption);
        if (!hint.isEmpty())
            button->setToolTip(hint);
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        if (!caption.isEmpty())
            group->setTitle(caption);
        if (!hint.isEmpty())
            group->setToolTip(hint);
    }
    SetFamily(w, fontName);
}

void TranslateTree(QObject* container, const QByteArray& section, const QString& fontName, TXForm* form)
{
    for (QObject* child : container->children()) {
        if (auto* frame = qobject_cast<TFrame*>(child)) {
            TranslateComponents(frame, frame->metaObject()->className(), fontName, form);
            QFont f = frame->font();
            f.setFamily(ShownFamily(fontName));
            frame->setFont(f);
            continue;
        }
        // A window inside a window translates itself.
        if (auto* w = qobject_cast<QWidget*>(child); w && w->isWindow() && qobject_cast<TXForm*>(w))
            continue;
        if (!child->objectName().isEmpty() && !IsInternalName(child->objectName()))
            TranslateOne(child, section, fontName);
        TranslateTree(child, section, fontName, form);
    }
}

bool HasNamedComponents(const QObject* root)
{
    for (const QObject* child : root->children()) {
        if (!child->objectName().isEmpty() && !IsInternalName(child->objectName()))
            return true;
        if (HasNamedComponents(child))
            return true;
    }
    return false;
}

}  // namespace

void TranslateComponents(QObject* container, const QByteArray& section, const QString& fontName, TXForm* form)
{
    TranslateTree(container, section, fontName, form);
}

void SetComponentFont(QWidget* container, const QString& fontName)
{
    const auto widgets = container->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        if (w->isWindow())
            continue;
        SetFamily(w, fontName);
    }
}

// ---------------------------------------------------------------- TXForm

bool TXForm::InScreen = true;

TXForm::TXForm(QWidget* parent) : QWidget(parent, Qt::Window)
{
    OpenForms().append(this);
}

TXForm::~TXForm()
{
    // A shown window keeps its place when it is hidden (setVisible); one
    // freed while still shown keeps it here, under the name its storage was
    // given while the window was whole.
    if (m_restored && isVisible())
        SavePlacement();
    OpenForms().removeAll(this);
}

QByteArray TXForm::SectionName() const { return QByteArray(metaObject()->className()); }

void TXForm::DoCreate()
{
    if (m_created || !HasNamedComponents(this))
        return;
    m_iconIndex = -1;
    ApplyLanguage();
    m_created = true;
    FormCreate();
    ApplyFont();
}

QString TXForm::LanguageFontName() { return CurrentFontName(); }

void TXForm::TakeLanguageFont()
{
    QFont f = font();
    f.setFamily(ShownFamily(CurrentFontName()));
    setFont(f);
}

void TXForm::ApplyLanguage()
{
    const QByteArray section = SectionName();
    const QString caption = Translate(section, QStringLiteral("Caption"), QString());
    m_fontName = CurrentFontName();
    QFont f = font();
    f.setFamily(ShownFamily(m_fontName));
    setFont(f);
    if (!caption.isEmpty())
        SetCaption(caption);
    // With a theme, the application palette already gives windows the
    // theme's button-face colour.
    TranslateComponents(this, section, m_fontName, this);
    if (TFormStorage* storage = PlacementStorage()) {
        const auto* jidForm = qobject_cast<const TJidForm*>(this);
        SetPlacementLocation(jidForm ? BareJid(jidForm->Jid()) : QString());
        if (!m_hooked)
            HookPlacementStorage(storage);
    }
}

void TXForm::ApplyFont()
{
    const QString name = CurrentFontName();
    if (name == m_fontName)
        return;
    m_fontName = name;
    QFont f = font();
    f.setFamily(ShownFamily(name));
    setFont(f);
    SetComponentFont(this, name);
}

void TXForm::AvatarChanged(const QString&, const QString&) {}
void TXForm::ContactChanged(const QString&) {}
void TXForm::PresenceChanged(const QString&, int, int, const QString&, const QString&) {}
void TXForm::RosterLoaded() {}
void TXForm::OwnStatusChanged() {}
void TXForm::AutoAwayStarted() {}
void TXForm::AutoAwayEnded() {}

void TXForm::SetIconIndex(int index)
{
    if (index == m_iconIndex)
        return;
    m_iconIndex = index;
    setWindowIcon(ResModule ? ResModule->Images->Icon(index) : QIcon());
}

QString TXForm::Caption() const { return m_caption; }

void TXForm::SetCaption(const QString& caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    // "[*]" is the toolkit's modified mark; doubled it shows as written.
    QString title = caption;
    title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    setWindowTitle(title);
}

// --- placement

TFormStorage* TXForm::PlacementStorage() const
{
    // The first storage among the window's own components.
    const auto all = findChildren<TFormStorage*>();
    for (TFormStorage* s : all) {
        QObject* p = s->parent();
        while (p && p != this && !(p->isWidgetType() && static_cast<QWidget*>(p)->isWindow()))
            p = p->parent();
        if (p == this)
            return s;
    }
    return nullptr;
}

void TXForm::SetPlacementLocation(const QString& bareJid)
{
    TFormStorage* storage = PlacementStorage();
    if (!storage || !ZIRKOptions)
        return;
    const QString account = ZIRKOptions->Account;
    const bool perUser = !bareJid.isEmpty() && AccountOption("lookfeel/peruserwin", false);
    if (UsesIniFile()) {
        QString section = account + QLatin1Char('\\') + QString::fromLatin1(SectionName());
        if (perUser)
            section += QLatin1Char('\\') + bareJid;
        storage->SetIniLocation(ZIRKOptions->Options ? ZIRKOptions->Options->Store : nullptr, section.toUtf8());
    } else {
        QString key = QString::fromLatin1(FormsKey) + QLatin1Char('\\') + account;
        if (perUser)
            key += QLatin1Char('\\') + RegistryKeyName(bareJid);
        storage->SetRegistryLocation(key);
    }
    // Its values are kept under the window's own class, also when they are
    // saved as the window is freed (when it is no longer all of itself).
    storage->setProperty(FormClassProperty, SectionName());
}

void TXForm::HookPlacementStorage(TFormStorage* storage)
{
    m_hooked = true;
    QPointer<TXForm> self(this);
    auto previousRestore = storage->OnRestorePlacement;
    storage->OnRestorePlacement = [self, storage, previousRestore] {
        if (self) {
            const int w = storage->ReadInteger(QStringLiteral("Width"), self->width());
            const int h = storage->ReadInteger(QStringLiteral("Height"), self->height());
            if (w != self->width() || h != self->height())
                self->resize(w, h);
        }
        if (previousRestore)
            previousRestore();
    };
    auto previousSave = storage->OnSavePlacement;
    storage->OnSavePlacement = [self, storage, previousSave] {
        if (self) {
            const QSize size = self->isMaximized() || self->isMinimized() ? self->normalGeometry().size()
                                                                          : self->size();
            storage->WriteInteger(QStringLiteral("Width"), size.width());
            storage->WriteInteger(QStringLiteral("Height"), size.height());
        }
        if (previousSave)
            previousSave();
    };
}

void TXForm::SavePlacement()
{
    if (TFormStorage* storage = PlacementStorage())
        storage->SavePlacement();
}

void TXForm::RestorePlacement()
{
    if (TFormStorage* storage = PlacementStorage())
        storage->RestorePlacement();
}

void TXForm::PlacementFollowsAccount()
{
    if (!PlacementStorage())
        return;
    // A hidden window kept its place when it was hidden; one never shown
    // takes the new account's place when it is first shown.
    if (m_restored && isVisible())
        SavePlacement();
    const auto* jidForm = qobject_cast<const TJidForm*>(this);
    SetPlacementLocation(jidForm ? BareJid(jidForm->Jid()) : QString());
    if (!m_restored)
        return;
    RestorePlacement();
    if (isVisible() && InScreen && !KeepsOwnPlace())
        CorrectPosition();
}

// --- showing and moving

QPoint TXForm::OnScreenPosition(const QRect& frame, const QRect& screen)
{
    QPoint pos = frame.topLeft();
    const int screenRight = screen.x() + screen.width();
    const int screenBottom = screen.y() + screen.height();
    if (pos.y() >= screenBottom)
        pos.setY(screen.y());
    if (pos.x() >= screenRight)
        pos.setX(screenRight - frame.width());
    // Whatever still stands outside comes in; a window larger than the
    // screen keeps its left and top edges on it.
    pos.setX(qMax(screen.x(), qMin(pos.x(), screenRight - frame.width())));
    pos.setY(qMax(screen.y(), qMin(pos.y(), screenBottom - frame.height())));
    return pos;
}

namespace {

// The available area (without panels) of the screen that holds most of a
// window frame; the first screen's when none holds any of it.
QRect AvailableScreenArea(const QRect& frame)
{
    const QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen) {
        // The screen that holds most of the window, else the first one.
        int best = 0;
        for (const QScreen* s : QGuiApplication::screens()) {
            const QRect common = s->geometry().intersected(frame);
            if (common.width() * common.height() > best) {
                best = common.width() * common.height();
                screen = s;
            }
        }
    }
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

}  // namespace

void TXForm::CorrectPosition()
{
    QRect frame = frameGeometry();
    const QRect area = zirki::FrameRoom(this, AvailableScreenArea(frame));
    if (area.isEmpty())
        return;
    // A size kept from a larger screen shrinks to this one.
    const QSize margins = frame.size() - size();
    const QSize room = area.size() - margins;
    if (width() > room.width() || height() > room.height()) {
        resize(qMax(minimumWidth(), qMin(width(), room.width())), qMax(minimumHeight(), qMin(height(), room.height())));
        frame = frameGeometry();
    }
    const QPoint pos = OnScreenPosition(frame, area);
    if (pos != frame.topLeft())
        move(pos);
}

void TXForm::setVisible(bool visible)
{
    // Its place is kept before every hide, while the window is still shown
    // where the user left it.
    if (!visible && isVisible() && isWindow() && m_restored)
        SavePlacement();
    if (!visible || isVisible() || !isWindow()) {
        if (!visible) {
            m_centredOpening = false;
            m_frameWatch.Hidden();
        }
        if (!visible && m_modalLoop)
            m_modalLoop->quit();
        QWidget::setVisible(visible);
        return;
    }
    if (!m_restored) {
        m_restored = true;
        RestorePlacement();
        zirki::SizeBeforeShowing(this);
        // A window that keeps its place but has none kept yet, and that its
        // own code has not placed, opens in the middle of its screen rather
        // than wherever the window manager finds room (often the upper left
        // corner); once the window manager's frame is known, the frame is
        // centred. Windows of one contact or room are left to the window
        // manager: several of them open at a time, and it spreads them where
        // the middle would stack each on the last.
        m_centredOpening = !testAttribute(Qt::WA_Moved) && !KeepsOwnPlace()
                           && (m_opensCentred || (PlacementStorage() && !qobject_cast<const TJidForm*>(this)));
        if (m_centredOpening) {
            // With the size its layout gives it, not the one it was made with.
            ensurePolished();
            if (layout())
                layout()->activate();
            zirki::CentreFrame(this);
        }
    }
    if (InScreen && !KeepsOwnPlace())
        CorrectPosition();
    QWidget::setVisible(true);
    FormShow();
    if (KeepsOwnPlace())
        return;
    // Showing may have changed its size.
    if (m_centredOpening)
        zirki::CentreFrame(this);
    CorrectPosition();
    zirki::WatchShown(m_frameWatch, this);
    PostActivateForm();
}

void TXForm::PostActivateForm()
{
    QMetaObject::invokeMethod(this, &TXForm::WMActivateForm, Qt::QueuedConnection);
}

void TXForm::WMActivateForm()
{
    // Raising a minimised window would restore it on some desktops.
    if (!isVisible() || isMinimized())
        return;
    if (!isActiveWindow()) {
        raise();
        activateWindow();
    }
}

bool TXForm::event(QEvent* e)
{
    // The window manager's frame comes after the window was shown, and its
    // first margins may still change: whenever they differ from those the
    // window was last placed with, it is placed again with the frame, and
    // once more when a frame that came before the window manager's place is
    // followed by that place (m_frameWatch). A move or resize by the user
    // leaves the margins as they are.
    if (e->type() == QEvent::Move || e->type() == QEvent::Resize || e->type() == QEvent::WindowActivate)
        PlaceAgainWithFrame();
    if (e->type() == QEvent::Resize)
        KeepGrownOnScreen(static_cast<QResizeEvent*>(e)->oldSize());
    if (e->type() == QEvent::WindowActivate) {
        QList<TXForm*>& forms = OpenForms();
        const qsizetype i = forms.indexOf(this);
        if (i > 0)
            forms.move(i, 0);
    }
    return QWidget::event(e);
}

bool TXForm::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    // The frame's size comes as a property of the window, and may come after
    // the last move and activation: once Qt has read it, the window is
    // checked again.
    if (zirk::platform::IsWindowPropertyChange(eventType, message) && isVisible())
        QMetaObject::invokeMethod(this, &TXForm::PlaceAgainWithFrame, Qt::QueuedConnection);
    return QWidget::nativeEvent(eventType, message, result);
}

void TXForm::PlaceAgainWithFrame()
{
    zirki::PlaceForFrame(m_frameWatch, this, [this] {
        if (m_centredOpening)
            zirki::CentreFrame(this);
        CorrectPosition();
    });
}

void TXForm::KeepGrownOnScreen(QSize before)
{
    // A window that grows where it stands (a part of it opened) may reach
    // past the screen's edge: it is moved back in, as when it was shown.
    if (!isVisible() || !InScreen || KeepsOwnPlace() || !before.isValid()
        || (width() <= before.width() && height() <= before.height())
        || (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    const QPoint was = geometry().topLeft();
    CorrectPosition();
    if (geometry().topLeft() != was)
        m_frameWatch.Placed(geometry().topLeft());
}

void TXForm::keyPressEvent(QKeyEvent* e)
{
    if (m_escapeCloses && e->key() == Qt::Key_Escape
        && !(e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))) {
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}

void TXForm::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::WindowStateChange && isMinimized())
        PostActivateForm();
    QWidget::changeEvent(e);
}

void TXForm::closeEvent(QCloseEvent* e)
{
    if ((m_modalLoop || m_modalOpened) && m_modalResult == mrNone)
        m_modalResult = mrCancel;
    if (m_modalResultSink)
        *m_modalResultSink = m_modalResult;
    SavePlacement();
    e->accept();
}

// --- modal use

void TXForm::EnterModal()
{
    m_modalResult = mrNone;
    m_modalityBefore = windowModality();
    if (isVisible())
        hide();
    setWindowModality(Qt::ApplicationModal);
}

void TXForm::OpenModal()
{
    if (m_modalOpened || m_modalLoop)
        return;
    EnterModal();
    m_modalOpened = true;
    show();
}

int TXForm::ShowModal()
{
    QPointer<TXForm> self(this);
    int result = mrCancel;
    if (!std::exchange(m_modalOpened, false)) {
        EnterModal();
    } else if (!isVisible()) {
        // Opened before and closed meanwhile: its answer is given at once.
        if (m_modalResult != mrNone)
            result = m_modalResult;
        setWindowModality(m_modalityBefore);
        return result;
    } else {
        // Opened before and still shown: it is waited for as it is.
        m_modalResult = mrNone;
    }
    const Qt::WindowModality oldModality = m_modalityBefore;
    QEventLoop loop;
    m_modalLoop = &loop;
    m_modalResultSink = &result;
    show();
    if (isVisible())
        loop.exec(QEventLoop::DialogExec);
    if (self) {
        m_modalLoop = nullptr;
        m_modalResultSink = nullptr;
        if (isVisible())
            hide();
        setWindowModality(oldModality);
    }
    return result;
}

void TXForm::SetModalResult(int result)
{
    m_modalResult = result;
    if (result == mrNone || (!m_modalLoop && !m_modalOpened))
        return;
    QPointer<TXForm> self(this);
    close();
    // A window that refused to close stays, and so does the loop.
    if (self && isVisible())
        m_modalResult = mrNone;
}

// --- the open windows

QList<TXForm*> TXForm::Forms() { return OpenForms(); }

TXForm* TXForm::FirstFormOfClass(const QMetaObject& meta)
{
    for (TXForm* f : OpenForms()) {
        if (f->metaObject()->inherits(&meta))
            return f;
    }
    return nullptr;
}

void TXForm::ForEachForm(const std::function<void(TXForm*)>& fn)
{
    QList<QPointer<TXForm>> snapshot;
    for (TXForm* f : OpenForms())
        snapshot.append(f);
    for (const QPointer<TXForm>& f : snapshot) {
        if (f && OpenForms().contains(f.data()))
            fn(f.data());
    }
}

void TXForm::CacheInScreenOption() { InScreen = AccountOption("lookfeel/inscreen", true); }

// ---------------------------------------------------------------- TJidForm

void TJidForm::SetJid(const QString& jid)
{
    if (jid == m_jid)
        return;
    m_jid = jid;
    if (!PlacementStorage())
        return;
    SetPlacementLocation(BareJid(jid));
}

bool TJidForm::ShowNotice(const QString&) { return false; }

// ---------------------------------------------------------------- broadcasts

void BroadcastAvatarChanged(const QString& jid, const QString& hash)
{
    TXForm::ForEachForm([&](TXForm* f) { f->AvatarChanged(jid, hash); });
}

void BroadcastContactChanged(const QString& jid)
{
    TXForm::ForEachForm([&](TXForm* f) { f->ContactChanged(jid); });
}

void BroadcastPresenceChanged(const QString& jid, int presenceType, int show, const QString& status,
                              const QString& avatarHash)
{
    TXForm::ForEachForm([&](TXForm* f) { f->PresenceChanged(jid, presenceType, show, status, avatarHash); });
}

void BroadcastRosterLoaded()
{
    TXForm::ForEachForm([](TXForm* f) { f->RosterLoaded(); });
}

void BroadcastOwnStatusChanged()
{
    TXForm::ForEachForm([](TXForm* f) { f->OwnStatusChanged(); });
}

void BroadcastAutoAwayStarted()
{
    TXForm::ForEachForm([](TXForm* f) { f->AutoAwayStarted(); });
}

void BroadcastAutoAwayEnded()
{
    TXForm::ForEachForm([](TXForm* f) { f->AutoAwayEnded(); });
}

void BroadcastApplyLanguage()
{
    TXForm::ForEachForm([](TXForm* f) { f->ApplyLanguage(); });
}

void BroadcastApplyFont(TXForm* first)
{
    QPointer<TXForm> guard(first);
    if (first)
        first->ApplyFont();
    TXForm::ForEachForm([&](TXForm* f) {
        if (f != guard.data())
            f->ApplyFont();
    });
}

void PreferencesSavedHooks(TCommonForm* mainForm, TXForm* riser, const std::function<void()>& rebuildRoster)
{
    TXForm::CacheInScreenOption();
    QPointer<TCommonForm> main(mainForm);
    QPointer<TXForm> popup(riser);
    if (main)
        main->SavePreferences();
    if (main)
        main->ApplyFont();
    if (rebuildRoster)
        rebuildRoster();
    if (popup)
        popup->ApplyFont();
    TXForm::ForEachForm([&](TXForm* f) {
        if (f != static_cast<TXForm*>(main.data()))
            f->ApplyFont();
    });
}

// ---------------------------------------------------------------- TFormStorage

TFormStorage::TFormStorage(QObject* parent) : QObject(parent) {}

void TFormStorage::SetRegistryLocation(const QString& key)
{
    m_useRegistry = true;
    m_key = key;
    m_store.reset();
    m_section.clear();
}

void TFormStorage::SetIniLocation(std::shared_ptr<ISettingsFile> store, const QByteArray& section)
{
    m_useRegistry = false;
    m_key.clear();
    m_store = std::move(store);
    m_section = section;
}

QWidget* TFormStorage::Form() const
{
    QObject* p = parent();
    while (p && !(p->isWidgetType() && static_cast<QWidget*>(p)->isWindow()))
        p = p->parent();
    return static_cast<QWidget*>(p);
}

QString TFormStorage::ValueKey() const
{
    if (!m_useRegistry || m_key.isEmpty())
        return {};
    const QWidget* form = Form();
    const QByteArray named = property(FormClassProperty).toByteArray();
    const QString cls = !named.isEmpty() ? QString::fromLatin1(named)
                        : form           ? QString::fromLatin1(form->metaObject()->className())
                                         : QString();
    return cls.isEmpty() ? m_key : m_key + QLatin1Char('\\') + cls;
}

int TFormStorage::ReadInteger(const QString& name, int def) const
{
    if (m_useRegistry) {
        const QString key = ValueKey();
        if (key.isEmpty())
            return def;
        zirk::platform::Registry reg;
        if (!reg.OpenKeyReadOnly(key))
            return def;
        qint32 v = 0;
        return reg.ReadInteger(name, v) ? int(v) : def;
    }
    if (!m_store || m_section.isEmpty())
        return def;
    const QByteArray text = m_store->ReadString(m_section, name.toUtf8(), QByteArray());
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : def;
}

void TFormStorage::WriteInteger(const QString& name, int value)
{
    if (m_useRegistry) {
        const QString key = ValueKey();
        if (key.isEmpty())
            return;
        zirk::platform::Registry reg;
        if (reg.OpenKey(key, true))
            reg.WriteInteger(name, value);
        return;
    }
    if (m_store && !m_section.isEmpty())
        m_store->WriteString(m_section, name.toUtf8(), QByteArray::number(value));
}

void TFormStorage::SavePlacement()
{
    QWidget* form = Form();
    if (!form || (m_useRegistry ? m_key.isEmpty() : (!m_store || m_section.isEmpty())))
        return;
    const bool maximized = form->isMaximized();
    // The position is the frame's, as a move puts it back; a minimised or
    // maximised window keeps the frame of its normal place.
    QPoint pos = form->pos();
    if (maximized || form->isMinimized())
        pos = form->normalGeometry().topLeft() + (form->pos() - form->geometry().topLeft());
    WriteInteger(QStringLiteral("Left"), pos.x());
    WriteInteger(QStringLiteral("Top"), pos.y());
    WriteInteger(QStringLiteral("State"), maximized ? 2 : 0);
    if (OnSavePlacement)
        OnSavePlacement();
}

void TFormStorage::RestorePlacement()
{
    QWidget* form = Form();
    if (!form || (m_useRegistry ? m_key.isEmpty() : (!m_store || m_section.isEmpty())))
        return;
    constexpr int missing = std::numeric_limits<int>::min();
    const int left = ReadInteger(QStringLiteral("Left"), missing);
    const int top = ReadInteger(QStringLiteral("Top"), missing);
    if (left != missing && top != missing)
        form->move(left, top);
    if (OnRestorePlacement)
        OnRestorePlacement();
    if (ReadInteger(QStringLiteral("State"), 0) == 2)
        form->setWindowState(form->windowState() | Qt::WindowMaximized);
}
