#include "services/reconnectform.h"

#include "core/language.h"
#include "core/settings.h"
#include "core/zirkoptions.h"
#include "core/ziutil.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>

namespace {

constexpr int CountdownTicks = 31;

QPointer<TReconnectForm> g_openForm;

bool ReconnectOn()
{
    return ZIRKOptions && ZIRKOptions->Options && ZIRKOptions->Options->ReadBool("misc/reconnect", true);
}

}  // namespace

TReconnectForm::TReconnectForm(QWidget* parent) : TXForm(parent)
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    SetCaption(QStringLiteral("Reconnect...."));
    resize(330, 130);

    MessageLabel = new QLabel(this);
    MessageLabel->setObjectName(QStringLiteral("MessageLabel"));
    MessageLabel->setWordWrap(true);
    MessageLabel->setAlignment(Qt::AlignCenter);
    MessageLabel->setTextFormat(Qt::PlainText);
    MessageLabel->setGeometry(8, 8, 314, 72);
    SettingsLink = new QLabel(this);
    SettingsLink->setObjectName(QStringLiteral("SettingsLink"));
    SettingsLink->setAlignment(Qt::AlignCenter);
    SettingsLink->setTextFormat(Qt::RichText);
    SettingsLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    SettingsLink->setGeometry(8, 84, 314, 20);
    SettingsLink->hide();
    connect(SettingsLink, &QLabel::linkActivated, this, [this] {
        CountdownTimer->stop();
        SetModalResult(ReconnectSettings);
    });

    const struct
    {
        TTeSpeedButtonX** button;
        const char* name;
        const char* caption;
        int result;
        int x;
    } buttons[] = {{&RetryBtn, "RetryBtn", "Retry", ReconnectRetry, 8},
                   {&CancelBtn, "CancelBtn", "Cancel", ReconnectCancel, 118},
                   {&SilentButton, "SilentButton", "Silent", ReconnectSilent, 228}};
    for (const auto& b : buttons) {
        auto* button = new TTeSpeedButtonX(this);
        button->setObjectName(QLatin1String(b.name));
        button->SetCaption(QLatin1String(b.caption));
        button->SetFlat(false);
        button->setGeometry(b.x, 90, 94, 31);
        const int result = b.result;
        button->OnClick = [this, result] {
            CountdownTimer->stop();
            SetModalResult(result);
        };
        *b.button = button;
    }

    CountdownTimer = new QTimer(this);
    CountdownTimer->setInterval(1000);
    connect(CountdownTimer, &QTimer::timeout, this, &TReconnectForm::CountdownTimerTimer);
    DoCreate();
    Countdown = CountdownTicks;
    // AllowAutomatic is not given yet: the plain caption.
    CountdownTimerTimer();
    if (ReconnectOn())
        CountdownTimer->start();
}

void TReconnectForm::CountdownTimerTimer()
{
    if (!ReconnectOn() || !AllowAutomatic) {
        RetryBtn->SetCaption(Msg("reconnect_Retry"));
        return;
    }
    if (Countdown > 0)
        --Countdown;
    if (Countdown > 0) {
        RetryBtn->SetCaption(WideFormat(Msg("reconnect_Retry___d_"), {Countdown}));
        return;
    }
    CountdownTimer->stop();
    SetModalResult(ReconnectRetry);
}

void TReconnectForm::OfferSettings()
{
    SettingsLink->setText(QStringLiteral("<a href=\"settings\">") + Msg("reconnect_Account_settings").toHtmlEscaped()
                          + QStringLiteral("</a>"));
    SettingsLink->show();
    // Room for the reason and a line on what to check.
    MessageLabel->resize(MessageLabel->width(), 100);
    SettingsLink->move(SettingsLink->x(), 112);
    for (TTeSpeedButtonX* button : {RetryBtn, CancelBtn, SilentButton})
        button->move(button->x(), 138);
    resize(width(), 178);
}

void TReconnectForm::Release()
{
    CountdownTimer->stop();
    Released = true;
    SetModalResult(mrCancel);
}

int ShowReconnectDialog(const QByteArray& text, bool silentAllowed, bool offerSettings)
{
    auto form = std::make_unique<TReconnectForm>();
    form->AllowAutomatic = silentAllowed;
    form->MessageLabel->setText(QString::fromLocal8Bit(text));
    form->SilentButton->setEnabled(silentAllowed);
    if (offerSettings)
        form->OfferSettings();
    g_openForm = form.get();
    const int result = form->ShowModal();
    g_openForm = nullptr;
    return form->Released ? ReconnectReleased : result;
}

TReconnectForm* OpenReconnectForm()
{
    return g_openForm.data();
}
