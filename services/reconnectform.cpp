/*
 * Asks what to do after a lost connection and turns the click, the link or the elapsed countdown
 * into one result number. ShowReconnectDialog builds the form, sets its text and permissions, runs
 * it modally and translates an outside release into its own answer. While the form is modal,
 * g_openForm lets other code reach it through OpenReconnectForm. A one-second timer drives
 * CountdownTimerTimer, and each way of answering stops that timer before it sets the result.
 */
#include "services/reconnectform.h"

#include "core/language.h"
#include "core/settings.h"
#include "core/zirkoptions.h"
#include "core/ziutil.h"
#include "gui/builtinpictures.h"
#include "gui/guiutils.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "plugins/zirki/frameplacement.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>

namespace {

// One more than the highest number shown, because a tick subtracts before it writes the caption:
// the first tick shows 30, the 30th shows 1 and the 31st answers.
constexpr int CountdownTicks = 31;

// Pictures of the window and its buttons.
constexpr int FormIcon = 60;
constexpr int RetryPicture = 93;
constexpr int SilentPicture = 21;
constexpr int CancelPicture = 61;

// The product picture on the left, the message and the buttons beside it.
constexpr int Column = 8 + 111 + 8;
constexpr int MessageWidth = 337;
constexpr int ButtonWidth = 105;
// The three buttons fill the message width exactly: (337 - 3 * 105) / 2 = 11, which puts them at x
// 127, 243 and 359, the last one ending at 464 like the message.
constexpr int ButtonGap = (MessageWidth - 3 * ButtonWidth) / 2;

QPointer<TReconnectForm> g_openForm;

// Without loaded options this is false, so no countdown runs.
bool ReconnectOn()
{
    return ZIRKOptions && ZIRKOptions->Options && ZIRKOptions->Options->ReadBool("misc/reconnect", true);
}

}  // namespace

TReconnectForm::TReconnectForm(QWidget* parent) : TXForm(parent)
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    SetCaption(QStringLiteral("Reconnect...."));
    resize(Column + MessageWidth + 8, 142);
    // Whatever window was open before, the question opens in the middle of
    // the screen.
    zirki::OpenCentred(this);

    ProductImage = new QLabel(this);
    ProductImage->setObjectName(QStringLiteral("ProductImage"));
    ProductImage->setGeometry(8, 8, 111, 111);
    ProductImage->setAlignment(Qt::AlignCenter);
    ProductImage->setPixmap(QPixmap::fromImage(ProgramLogo(111, 111)));
    MessageLabel = new QLabel(this);
    MessageLabel->setObjectName(QStringLiteral("MessageLabel"));
    MessageLabel->setWordWrap(true);
    MessageLabel->setAlignment(Qt::AlignCenter);
    // The error text is shown literally, even if it contains something like markup.
    MessageLabel->setTextFormat(Qt::PlainText);
    MessageLabel->setGeometry(Column, 8, MessageWidth, 86);
    SettingsLink = new QLabel(this);
    SettingsLink->setObjectName(QStringLiteral("SettingsLink"));
    SettingsLink->setAlignment(Qt::AlignCenter);
    SettingsLink->setTextFormat(Qt::RichText);
    SettingsLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    SettingsLink->setGeometry(Column, 84, MessageWidth, 20);
    SettingsLink->hide();
    connect(SettingsLink, &QLabel::linkActivated, this, [this] {
        CountdownTimer->stop();
        SetModalResult(ReconnectSettings);
    });

    // Each entry holds the address of the member that receives the button, so the loop can fill
    // the public fields.
    const struct
    {
        TTeSpeedButtonX** button;
        const char* name;
        const char* caption;
        int result;
        int picture;
        int x;
    } buttons[] = {{&RetryBtn, "RetryBtn", "Retry", ReconnectRetry, RetryPicture, Column},
                   {&CancelBtn, "CancelBtn", "Cancel", ReconnectCancel, CancelPicture, Column + ButtonWidth + ButtonGap},
                   {&SilentButton, "SilentButton", "Silent", ReconnectSilent, SilentPicture,
                    Column + 2 * (ButtonWidth + ButtonGap)}};
    for (const auto& b : buttons) {
        auto* button = MakeButton(this, b.name, QLatin1String(b.caption), b.picture);
        button->setGeometry(b.x, 102, ButtonWidth, 31);
        // Copied because the handler outlives both the loop and the local table.
        const int result = b.result;
        button->OnClick = [this, result] {
            CountdownTimer->stop();
            SetModalResult(result);
        };
        *b.button = button;
    }

    // Retry is the default answer, in bold; Cancel answers Escape.
    RetryBtn->SetDefault(true);
    QFont bold = RetryBtn->font();
    bold.setBold(true);
    RetryBtn->setFont(bold);
    CancelBtn->SetCancel(true);

    CountdownTimer = new QTimer(this);
    CountdownTimer->setInterval(1000);
    connect(CountdownTimer, &QTimer::timeout, this, &TReconnectForm::CountdownTimerTimer);
    DoCreate();
    SetIconIndex(FormIcon);
    // Must be set before the timer starts: at its initial 0 the first permitted tick would answer
    // Retry at once.
    Countdown = CountdownTicks;
    // AllowAutomatic is not given yet: the plain caption.
    CountdownTimerTimer();
    if (ReconnectOn())
        CountdownTimer->start();
}

// Setting and permission are read again at each tick. If the setting goes off during the
// countdown, the caption turns plain and Countdown keeps its value; when it is on again, the count
// goes on from there.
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

// Makes the window 36 pixels taller: the message now ends at 108, the link takes 112 to 132 and
// the buttons start at 138 instead of 102.
void TReconnectForm::OfferSettings()
{
    // The translated text is escaped because the label reads it as rich text.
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

// mrCancel only ends the modal loop; Released tells ShowReconnectDialog that the user did not
// choose Cancel.
void TReconnectForm::Release()
{
    CountdownTimer->stop();
    Released = true;
    SetModalResult(mrCancel);
}

int ShowReconnectDialog(const QByteArray& text, bool silentAllowed, bool offerSettings)
{
    auto form = std::make_unique<TReconnectForm>();
    // Set after the constructor but before the modal loop, so the first timer tick already sees
    // it.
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
