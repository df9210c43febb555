#include "services/infoanswer.h"

#include "account/account.h"
#include "core/entityquery.h"
#include "core/language.h"
#include "core/lastresponder.h"
#include "core/xmltag.h"
#include "core/zirs.h"
#include "core/zisession.h"
#include "core/ziutil.h"
#include "gui/guiutils.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "gui/waitform.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

TInfoAnswerForm::TInfoAnswerForm(QWidget* parent) : TXForm(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(360, 240);
    CenterOnScreen(this);
    auto* column = new QVBoxLayout(this);
    FromLabel = new QLabel(this);
    FromLabel->setObjectName(QStringLiteral("FromLabel"));
    FromLabel->setTextFormat(Qt::PlainText);
    column->addWidget(FromLabel);
    MsgReader = new QPlainTextEdit(this);
    MsgReader->setObjectName(QStringLiteral("MsgReader"));
    MsgReader->setReadOnly(true);
    column->addWidget(MsgReader, 1);
    CloseButton = MakeButton(this, "CloseButton", QStringLiteral("Close"), Pic::Error);
    CloseButton->SetCancel(true);
    CloseButton->SetDefault(true);
    CloseButton->setFixedSize(95, 28);
    CloseButton->OnClick = [this] { close(); };
    column->addWidget(CloseButton, 0, Qt::AlignRight);
    DoCreate();
    SetIconIndex(Pic::UnreadSystem);
}

void TInfoAnswerForm::ShowAnswer(const QString& from, const QString& text, bool error)
{
    From = from;
    IsError = error;
    SetIconIndex(error ? Pic::UnreadError : Pic::UnreadSystem);
    SetCaption(from);
    FromLabel->setText(Msg("main_from") + u' ' + from);
    MsgReader->setPlainText(text);
    show();
}

bool ShowInfoAnswer(TInfoKind kind, const TXMLTag& answer, quint32 sentAt)
{
    const QString from = answer.GetAttribute("from");
    QString text;
    const bool error = answer.GetAttribute("type") == u"error";
    if (error) {
        text = ErrorAnswerText(answer);
    } else {
        const qint64 roundTrip = qint64(quint32(SystemTickCount() - sentAt)) / 1000;
        text = InfoAnswerText(kind, answer, roundTrip);
    }
    if (text.isEmpty())
        return false;
    (new TInfoAnswerForm())->ShowAnswer(from, text, error);
    return true;
}

void RequestInfo(TInfoKind kind, const QString& jid, IZISession* session)
{
    if (!session)
        session = Account().ProtocolSession();
    if (!session || jid.isEmpty())
        return;
    const QString id = session->NewRequestId();
    auto iq = InfoRequest(kind, jid);
    iq->SetAttribute("id", id);
    const quint32 sentAt = SystemTickCount();
    const auto show = [kind, sentAt](TXMLTag& answer, int) { return ShowInfoAnswer(kind, answer, sentAt); };
    const QString path = QStringLiteral("/iq[@id=\"%1\"]").arg(id);
    // Ahead of the standing callbacks; only the entity asked answers.
    auto* zirs = dynamic_cast<TZIRS*>(session);
    TWaitForm* wait = zirs ? WaitForAnswer(*zirs, path, true, id, show, nullptr, -1)
                           : WaitForAnswer(*session, path, id, show, nullptr, -1);
    wait->AskedJid = jid;
    session->SendTag(std::move(iq));
}
