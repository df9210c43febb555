/*
 * Turns the text of an outgoing message into OpenPGP armour and places it in the message.
 * ProtectOutgoingText chooses the keys, runs the OpenPGP service and hands back the bare armour
 * body; ApplyPgpArmour then writes that into the message and has to get the same mode. Key choice
 * starts from what is stored, an account option for signing and the roster item for encryption,
 * and falls back to a modal picker. An empty key or key list means no choice was made and ends the
 * run as Cancelled.
 */
#include "conversations/chatpgp.h"

#include "account/account.h"
#include "conversations/pgpkeyform.h"
#include "conversations/pgpkeysform.h"
#include "core/armour.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/pgpservice.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "core/ziutil.h"
#include "gui/guiutils.h"

using zirk::platform::PgpKey;
using zirk::platform::PgpKeyFilter;
using zirk::platform::PgpResult;

namespace {

// Gives an empty array when there are no account options, so callers test for emptiness only.
QByteArray Option(const char* path)
{
    return AccountOptions() ? AccountOptions()->ReadValue(path, 0, QString()).trimmed().toLatin1() : QByteArray();
}

TZIRosterItem* RosterItemOf(const QString& jid)
{
    TAccount& account = Account();
    TZIRoster* roster = account.Roster();
    // A room occupant's bare JID is the room itself, so a lookup by it could not tell one occupant
    // from another; occupants count as having no roster item.
    if (!roster || account.IsRoomOccupant(jid))
        return nullptr;
    return roster->Find(BareJid(jid));
}

QString DisplayNameOf(const QString& jid)
{
    // Without an account: the bare JID.
    return Account().Present() ? Account().DisplayName(jid, false) : BareJid(jid);
}

// The own default key joins the list when the user asked for it.
void AddOwnDefaultKey(QList<QByteArray>& keys)
{
    const QByteArray own = Option("pgp/defkey");
    // An empty list stands for a cancelled choice. Adding the own key to it would turn the cancel
    // into a message that only the user can read.
    if (!keys.isEmpty() && AccountOption("pgp/encout", false) && !own.isEmpty())
        keys.append(own);
}

QString ArmourBody(const QByteArray& armoured, const QByteArray& kind)
{
    return QString::fromLatin1(ArmorBody(armoured, kind));
}

// Failures other than a cancel are shown; true when the run succeeded.
bool Report(const PgpResult& result)
{
    if (result.Ok)
        return true;
    // A cancel stays silent here; callers read Cancelled themselves to choose between the two
    // outcomes.
    if (!result.Cancelled)
        ThemedMessageBox(result.ErrorText, TMsgDlgType::mtError, mbOK);
    return false;
}

}  // namespace

int ContactPgpDefault(const QString& jid)
{
    const TZIRosterItem* item = RosterItemOf(jid);
    if (!item)
        return PgpPlain;
    const QString def = item->GetProperty(QStringLiteral("pgpdef")).trimmed();
    // Only these exact texts count: " 2 " is trimmed and gives 2, while "0", "12" or a missing
    // property gives plain.
    if (def == u"1" || def == u"2" || def == u"3")
        return def.toInt();
    return PgpPlain;
}

bool ConfirmPlainSend(const QString& jid)
{
    const QString text = WideFormat(Msg("chatpgp_Cannot_encrypt__s"), {DisplayNameOf(jid)});
    return ThemedMessageBox(text, TMsgDlgType::mtWarning, mbYes | mbNo) == mrYes;
}

QByteArray PickPgpKey(const QString& caption, bool signingKeys, const QString& keyOwner)
{
    TPGPKeyForm picker;
    picker.SetCaption(caption);
    picker.PGPGetKeyProps.Filter = signingKeys ? PgpKeyFilter::CanSign : PgpKeyFilter::CanEncrypt;
    picker.KeyOwner = keyOwner;
    if (picker.ShowModal() != mrOk || !picker.ChosenKey())
        return QByteArray();
    return picker.ChosenKey()->KeyId;
}

QByteArray ChooseSignKey()
{
    // 1.-3.
    const QByteArray stored = Option("pgp/signkey");
    PgpKey key;
    // The lookup only tests that the stored key can sign; what is returned is the stored id, not
    // the one in key.
    if (PgpService().FindKey(PgpKeyFilter::CanSign, stored, &key))
        return stored;
    // 4.
    return PickPgpKey(Msg("createmessage_Select_key_for_sign"), true, Account().OwnBareJid());
}

QList<QByteArray> ChooseEncryptionKeys(const QString& jid)
{
    // 1.
    TZIRosterItem* item = RosterItemOf(jid);
    const QByteArray associated = item ? item->GetPgpKey().trimmed().toLatin1() : QByteArray();
    // 2.-3.
    PgpKey found;
    bool have = PgpService().FindKey(PgpKeyFilter::CanEncrypt, associated, &found);
    // Without this option the associated key is used unasked.
    if (have && AccountOption("pgp/association", false)) {
        const QString text =
            WideFormat(Msg("createmessage_Message_for___s__will_be_encrypted_with___s__key__are_you_agree_"),
                       {DisplayNameOf(jid), found.UserId + u' ' + QString::fromLatin1(found.KeyId)});
        const int answer = ThemedMessageBox(text, TMsgDlgType::mtConfirmation, mbYes | mbNo | mbCancel);
        // Cancel ends the send: nothing is encrypted to a key the user did
        // not confirm.
        if (answer != mrYes && answer != mrNo)
            return {};
        // No rejects just the associated key and leads on to the picker below.
        have = answer == mrYes;
    }
    QList<QByteArray> keys;
    if (have) {
        keys.append(associated);
    } else {
        // 4.
        TPGPKeyForm picker;
        picker.SetCaption(Msg("createmessage_Select_key_s__for_encrypt"));
        picker.PGPGetKeyProps.Filter = PgpKeyFilter::CanEncrypt;
        picker.KeyOwner = BareJid(jid);
        if (picker.ShowModal() != mrOk || !picker.ChosenKey())
            return {};
        const PgpKey chosen = *picker.ChosenKey();
        keys.append(chosen.KeyId);
        // The association is kept in the roster item and sent with SendUpdate, hence the need for
        // an item and a connection. Whatever the answer, the chosen key is used for this message.
        if (item && Account().Online()) {
            const QString question = WideFormat(Msg("createmessage_Do_you_want_associate___s__with___s__key_"),
                                                {DisplayNameOf(jid), chosen.UserId});
            if (ThemedMessageBox(question, TMsgDlgType::mtConfirmation, mbYes | mbNo) == mrYes) {
                item->SetPgpKey(QString::fromLatin1(chosen.KeyId));
                item->SendUpdate();
            }
        }
    }
    // 5.
    AddOwnDefaultKey(keys);
    return keys;
}

QList<QByteArray> ChooseEncryptionKeysFor(const QStringList& recipients)
{
    // A single recipient gets the association dialogs; otherwise one list serves all, with the
    // associated keys ticked beforehand and the user's final ticks deciding.
    if (recipients.size() == 1)
        return ChooseEncryptionKeys(recipients.first());
    TPGPKeysForm picker;
    picker.SetCaption(Msg("createmessage_Select_key_s__for_encrypt"));
    picker.PGPGetKeyProps.Filter = PgpKeyFilter::CanEncrypt;
    for (const QString& jid : recipients)
        picker.KeyOwners << BareJid(jid);
    picker.ListKeys();
    for (const QString& jid : recipients) {
        if (TZIRosterItem* item = RosterItemOf(jid); item && !item->GetPgpKey().trimmed().isEmpty())
            picker.CheckKey(item->GetPgpKey().trimmed().toLatin1());
    }
    if (picker.ShowModal() != mrOk)
        return {};
    QList<QByteArray> keys;
    for (const PgpKey& k : picker.CheckedKeys())
        keys.append(k.KeyId);
    AddOwnDefaultKey(keys);
    return keys;
}

TPgpOutcome ProtectOutgoingText(int mode, const QString& text, const QStringList& recipients, TPgpArmour& armour)
{
    // Cleared first, so that a failed or cancelled run leaves no armour from an earlier message.
    armour = TPgpArmour();
    // This failure shows no message box, unlike one reported by the service.
    if (mode < PgpEncrypt || mode > PgpEncryptSign || !PgpAvailable())
        return TPgpOutcome::Failed;
    const QByteArray data = text.toUtf8();
    QByteArray signKey;
    // With plain encryption signKey stays empty and is passed to Encrypt that way.
    if (mode == PgpSign || mode == PgpEncryptSign) {
        signKey = ChooseSignKey();
        if (signKey.isEmpty())
            return TPgpOutcome::Cancelled;
    }
    // The signature is detached: it covers the UTF-8 bytes of text, which itself travels readable
    // in the body.
    if (mode == PgpSign) {
        const PgpResult r = PgpService().SignDetached(data, signKey);
        if (!Report(r))
            return r.Cancelled ? TPgpOutcome::Cancelled : TPgpOutcome::Failed;
        armour.Signed = ArmourBody(r.Output, "SIGNATURE");
        return TPgpOutcome::Done;
    }
    const QList<QByteArray> keys = ChooseEncryptionKeysFor(recipients);
    if (keys.isEmpty())
        return TPgpOutcome::Cancelled;
    const PgpResult r = PgpService().Encrypt(data, keys, signKey);
    if (!Report(r))
        return r.Cancelled ? TPgpOutcome::Cancelled : TPgpOutcome::Failed;
    armour.Encrypted = ArmourBody(r.Output, "MESSAGE");
    return TPgpOutcome::Done;
}

// Meant for a Done outcome, as encryption overwrites the body; a caller that still needs the text
// must keep its own copy. Other modes leave the message as it is.
void ApplyPgpArmour(TZIMessage& message, int mode, const TPgpArmour& armour)
{
    if (mode == PgpEncrypt || mode == PgpEncryptSign) {
        message.Body = Msg("createmessage_This_message_is_encrypted");
        message.Encrypted = armour.Encrypted;
        message.Signed.clear();
        // A rich-text copy would carry the text in the clear.
        message.Html.clear();
    } else if (mode == PgpSign) {
        // The body stays untouched, since changing it would break the signature made over it.
        message.Signed = armour.Signed;
    }
}
