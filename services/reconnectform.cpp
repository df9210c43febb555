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

constexpr int CountdownSeconds = 30;

QPointer<TReconnectForm> g_openForm;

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
    MessageLabel->setGeometry(8, 8, 314, 72);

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
}

void TReconnectForm::StartCountdown()
{
    Countdown = CountdownSeconds;
    ShowRetryCaption();
    CountdownTimer->start();
}

void TReconnectForm::CountdownTimerTimer()
{
    if (Countdown <= 0)
        return;
    --Countdown;
    if (Countdown <= 0) {
        CountdownTimer->stop();
        SetModalResult(ReconnectRetry);
        return;
    }
    ShowRetryCaption();
}

void TReconnectForm::ShowRetryCaption()
{
    RetryBtn->SetCaption(WideFormat(Msg("reconnect_Retry___d_"), {Countdown}));
}

void TReconnectForm::Release()
{
    CountdownTimer->stop();
    Released = true;
    SetModalResult(mrCancel);
}

int ShowReconnectDialog(const QByteArray& text, bool silentAllowed)
{
    auto form = std::make_unique<TReconnectForm>();
    form->MessageLabel->setText(QString::fromLocal8Bit(text));
    form->SilentButton->setEnabled(silentAllowed);
    const bool countdown = silentAllowed && ZIRKOptions && ZIRKOptions->Options
                           && ZIRKOptions->Options->ReadBool("misc/reconnect", true);
    if (countdown)
        form->StartCountdown();
    g_openForm = form.get();
    const int result = form->ShowModal();
    g_openForm = nullptr;
    return form->Released ? ReconnectReleased : result;
}

TReconnectForm* OpenReconnectForm()
{
    return g_openForm.data();
}
