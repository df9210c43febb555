#pragma once
// The conferencing plug-in: the contact-menu entry "NetMeeting call" sends
// the contact a call offer and starts the local call program; an offer from
// a contact of the roster is confirmed by the user and its callto: URL
// handed to the call program. The call program is the command the user set
// (ConfabraCommandKey, value ConfabraCommandValue, in the form of a desktop
// entry's Exec line with %u for the URL), else the desktop's handler of
// callto: links. It is started with an argument list, never through a
// shell. GUI thread only.
#include "plugins/zirki/zirkobject.h"
#include "plugins/zirki/zirkqt.h"

#include <QList>
#include <QObject>
#include <QString>


inline constexpr auto ConfabraCommandKey = "\\Software\\Quorvel Software\\ZIRK\\Confabra";
inline constexpr auto ConfabraCommandValue = "Command";

class TConfabraPlugin final : public ZObject<IZIRKPlugin, IZIRKMenuItemPlugin, IZIRKCallbackPlugin>
{
public:
    TConfabraPlugin();
    ~TConfabraPlugin();
    TConfabraPlugin(const TConfabraPlugin&) = delete;
    TConfabraPlugin& operator=(const TConfabraPlugin&) = delete;

    // IZIRKPlugin
    ZWideString GetName() override;
    ZWideString GetVersion() override;
    ZWideString GetAuthor() override;
    bool Init(IZIRK* host) override;
    void AccountChanged() override {}
    void StatusChanged() override {}

    // IZIRKMenuItemPlugin: a call to jid.
    void MenuItemClick(IZUnknown* sender, const ZWideString& jid, std::int32_t itemId) override;
    // IZIRKCallbackPlugin: true for every callto: offer.
    bool Callback(std::int32_t id, const ZWideString& xml) override;

    // The menu picture: a 16 x 16 bitmap file on fuchsia.
    static QByteArray MenuPicture();

private:
    // Starts the call program with url (nothing: the program alone).
    bool StartCallProgram(const QString& url);
    bool IsRosterContact(const QString& jid);
    // The box asking whether to answer; it opens after the stanza's
    // dispatch and never blocks.
    void ConfirmCall(const QString& from, const QString& url, const QString& id);
    // Ends the caller's offer id: taken (a result) or refused (an error).
    void Answer(const QString& to, const QString& id, bool taken);
    void WarnLater(const QString& text);
    // An error answer to one of the user's offers: told in the call's box;
    // true when it was one.
    bool TakeRefusal(const QString& xml);
    // What the user learns about the call with the offer id: in one box.
    void TellAboutCall(const QString& id, const QString& text);
    QWidget* OwnerWindow();

    IZIRK* FHost = nullptr;
    std::int32_t FCallbackId = -1;
    // The user's offers (id, callee), oldest first.
    QList<std::pair<QString, QString>> FOffers;
    // Owns the open boxes: they go with the plug-in.
    QObject FLater;
};
