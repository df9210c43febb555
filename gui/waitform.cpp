/*
 * Builds the busy window with its drawn animation, ties it to a one-shot session callback and
 * controls how it ends. The WaitForAnswer overloads create the window, store its callback id,
 * handlers and request id, and show it; after that the session enters through AnswerArrived and
 * the user through CancelButtonClick. closeEvent refuses until one of these, or Release, has set
 * CloseAllowed. CallbackId tells the destructor whether an entry is still to be removed from
 * Session, so AnswerArrived and FreeWaitForms set it back to -1.
 */
#include "gui/waitform.h"

#include "account/account.h"
#include "core/entityquery.h"
#include "core/xmltag.h"
#include "core/zirs.h"
#include "gui/guiutils.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <cmath>

namespace {

constexpr int AnimationFrames = 12;
constexpr int AnimationWidth = 99;
constexpr int AnimationHeight = 89;

// One frame of the busy animation: a ring of dots with one lit.
QPixmap AnimationPicture(int frame, const QColor& background, const QColor& ink)
{
    QPixmap pm(AnimationWidth, AnimationHeight);
    pm.fill(background);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(AnimationWidth / 2.0, AnimationHeight / 2.0);
    for (int i = 0; i < AnimationFrames; ++i) {
        const double angle = 2 * M_PI * i / AnimationFrames;
        const QPointF at = centre + QPointF(std::cos(angle) * 30, std::sin(angle) * 30);
        // Steps since dot i was the lit one; adding AnimationFrames keeps the remainder from going
        // negative. At frame 0, dot 11 gives age 1 and alpha 255 - 21 = 234, while dot 1 gives age
        // 11 and alpha 22, so a fading tail follows the lit dot.
        const int age = (frame - i + AnimationFrames) % AnimationFrames;
        QColor c = ink;
        c.setAlpha(255 - age * 255 / AnimationFrames);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(at, 5, 5);
    }
    return pm;
}

}  // namespace

TWaitForm::TWaitForm(QWidget* parent) : TXForm(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    SetCaption(QStringLiteral("Wait for..."));
    resize(312, 134);
    CenterOnScreen(this);

    JvGIFAnimator = new QLabel(this);
    JvGIFAnimator->setObjectName(QStringLiteral("JvGIFAnimator"));
    JvGIFAnimator->setGeometry((312 - AnimationWidth) / 2, 2, AnimationWidth, AnimationHeight);

    CancelButton = new TTeSpeedButtonX(this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->SetCaption(QStringLiteral("Cancel"));
    CancelButton->SetFlat(false);
    CancelButton->SetImages(ResModule ? ResModule->Images : nullptr);
    CancelButton->SetImageIndex(Pic::Error);
    CancelButton->setGeometry((312 - 91) / 2, 98, 91, 31);
    CancelButton->OnClick = [this] { CancelButtonClick(); };

    m_animation = new QTimer(this);
    m_animation->setInterval(100);
    connect(m_animation, &QTimer::timeout, this, &TWaitForm::Step);
    // Must come last: DoCreate does nothing until the window has named children, and it calls
    // FormCreate, which draws into JvGIFAnimator.
    DoCreate();
}

std::function<void(const TWaitForm* window)> WaitFormGone;

TWaitForm::~TWaitForm()
{
    if (WaitFormGone)
        WaitFormGone(this);
    if (Session && CallbackId >= 0)
        Session->RemoveCallback(CallbackId);
    CallbackId = -1;
}

void TWaitForm::FormCreate()
{
    CallbackId = -1;
    RequestId.clear();
    CloseAllowed = false;
    m_frame = 0;
    JvGIFAnimator->setPixmap(AnimationPicture(0, palette().color(QPalette::Window), palette().color(QPalette::Highlight)));
}

void TWaitForm::FormShow() { m_animation->start(); }

void TWaitForm::hideEvent(QHideEvent* e)
{
    m_animation->stop();
    TXForm::hideEvent(e);
}

void TWaitForm::Step()
{
    m_frame = (m_frame + 1) % AnimationFrames;
    JvGIFAnimator->setPixmap(
        AnimationPicture(m_frame, palette().color(QPalette::Window), palette().color(QPalette::Highlight)));
}

void TWaitForm::SetCaller(QObject* caller)
{
    // A null m_caller alone could mean none given or one destroyed since; the flag keeps the two
    // apart for CallerAlive.
    m_hasCaller = caller != nullptr;
    m_caller = caller;
}

void TWaitForm::Detach()
{
    OnAnswer = nullptr;
    OnCancel = nullptr;
}

bool TWaitForm::CallerAlive() const { return !m_hasCaller || m_caller; }

bool TWaitForm::AnswerArrived(TXMLTag& tag, int value)
{
    // A refused stanza returns false before anything changes, so the window goes on waiting.
    if (!AskedJid.isEmpty() && !AnsweredBy(tag, AskedJid, Session ? Session->OwnJid() : QString()))
        return false;
    QPointer<TWaitForm> self(this);
    hide();
    // The entry goes with this dispatch; nothing to remove later.
    CallbackId = -1;
    if (OnAnswer && CallerAlive()) {
        // Run from a copy, since the handler may call Detach or free the window, and either would
        // destroy the stored function while it runs.
        const TAnswerHandler handler = OnAnswer;
        handler(tag, value);
    }
    if (self) {
        CloseAllowed = true;
        close();
    }
    return true;
}

void TWaitForm::CancelButtonClick()
{
    QPointer<TWaitForm> self(this);
    if (OnCancel && CallerAlive()) {
        const TCancelHandler handler = OnCancel;
        handler(this);
    }
    // If the handler deleted the window, the destructor has already dealt with the callback and no
    // member may be touched.
    if (!self)
        return;
    if (!RequestId.isEmpty() && Session)
        Session->IgnoreId(RequestId);
    CloseAllowed = true;
    close();
}

// Neither handler runs. Deletion waits for the event loop, so a handler may call this on its own
// window.
void TWaitForm::Release()
{
    CloseAllowed = true;
    hide();
    deleteLater();
}

void TWaitForm::closeEvent(QCloseEvent* e)
{
    // Refuses the title bar's close button, which would otherwise end the wait without running
    // OnCancel or ignoring the request id.
    if (!CloseAllowed) {
        e->ignore();
        return;
    }
    m_animation->stop();
    TXForm::closeEvent(e);
}

TWaitForm* WaitForAnswer(TZIRS& session, const QString& path, bool atFront, const QString& requestId,
                         TWaitForm::TAnswerHandler onAnswer, TWaitForm::TCancelHandler onCancel, int value,
                         QObject* caller)
{
    auto* form = new TWaitForm();
    form->Session = &session;
    // The callback holds a guarded pointer, so a call after the window is gone returns false
    // instead of reaching freed memory.
    QPointer<TWaitForm> guard(form);
    TXPCallback callback = [guard](TXMLTag& tag, int data) {
        return guard ? guard->AnswerArrived(tag, data) : false;
    };
    form->CallbackId = atFront ? session.Callbacks.AddFirst(path, true, callback, value)
                               : session.Callbacks.Add(path, true, callback, value);
    form->OnAnswer = std::move(onAnswer);
    form->OnCancel = std::move(onCancel);
    form->RequestId = requestId;
    form->SetCaller(caller);
    form->show();
    return form;
}

TWaitForm* WaitForAnswer(IZISession& session, const QString& path, const QString& requestId,
                         TWaitForm::TAnswerHandler onAnswer, TWaitForm::TCancelHandler onCancel, int value,
                         QObject* caller)
{
    auto* form = new TWaitForm();
    form->Session = &session;
    QPointer<TWaitForm> guard(form);
    form->CallbackId = session.AddCallback(
        path, true, [guard](TXMLTag& tag, int data) { return guard ? guard->AnswerArrived(tag, data) : false; },
        value);
    form->OnAnswer = std::move(onAnswer);
    form->OnCancel = std::move(onCancel);
    form->RequestId = requestId;
    form->SetCaller(caller);
    form->show();
    return form;
}

TWaitForm* WaitForAnswer(const QString& path, bool atFront, const QString& requestId,
                         TWaitForm::TAnswerHandler onAnswer, TWaitForm::TCancelHandler onCancel, int value,
                         QObject* caller)
{
    TZIRS* session = Account().Session();
    // Without a session no window is made and neither handler will be called, so callers must
    // expect null.
    if (!session)
        return nullptr;
    return WaitForAnswer(*session, path, atFront, requestId, std::move(onAnswer),
                         std::move(onCancel), value, caller);
}

void FreeWaitForms()
{
    // Forms returns a copy, so the loop is not disturbed when a deleted window takes itself off
    // the open list.
    for (TXForm* form : TXForm::Forms()) {
        if (auto* wait = qobject_cast<TWaitForm*>(form)) {
            wait->CallbackId = -1;
            delete wait;
        }
    }
}
