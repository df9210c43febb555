// The host object of the plug-ins and the records of the registries.
#include "mainwindow/pluginhost.h"
#include "conversations/createmessage.h"

#include "core/historykey.h"
#include "core/language.h"
#include "core/xpcallbacks.h"
#include "core/zipresence.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/guiutils.h"
#include "gui/resmodule.h"
#include "mainwindow/contactlist.h"
#include "mainwindow/contacttreeview.h"
#include "mainwindow/mainform.h"
#include "platform/crypto.h"
#include "platform/instancelock.h"
#include "platform/storefile.h"

#include <QFile>
#include <QImage>

#include <dlfcn.h>
#include <stdexcept>

// Gives plug-ins their way into the main window and keeps the code that looks up and destroys the
// records of what they registered. A typical host method turns the plug-in's wide strings into
// QString, hands the work to Form or its session, and turns the answer back. Such work mostly runs
// inside Guarded, whose first argument is the answer for a failed call, such as an empty string,
// false or -1. Form is the shared state behind the host methods; those that need the session look
// at Exiting first, then at the session pointer, which can be null.
bool AppendTextToFile(const QString& fileName, const QByteArray& text)
{
    return zirk::platform::AppendPrivateFile(fileName, text);
}

QByteArray VariantToBytes(const ZVariant& value)
{
    if (value.Type == ZVariant::Null)
        return {};
    // A negative count, or a null pointer with a count above zero, falls through to the throw. The
    // QByteArray constructor copies the bytes, so the result does not depend on how long the
    // variant lives.
    if (value.Type == ZVariant::ByteArray && value.Count >= 0 && (value.Bytes || value.Count == 0))
        return QByteArray(reinterpret_cast<const char*>(value.Bytes), value.Count);
    throw std::runtime_error("Bad variant type");
}

// --- records ------------------------------------------------------------------------

TZIRKPlugin::~TZIRKPlugin()
{
    // The interface's code lives in the library, so it has to be released before dlclose. Left to
    // the member's own destructor, the release would run after this body and call into unmapped
    // code.
    Plugin.Reset();
    if (Module)
        dlclose(Module);
}

// Goes through the list from the start, because an id is not a position: Delete moves later
// records down. With ids 0, 1 and 2, deleting index 0 leaves id 2 at index 1.
int TZIRKPluginsCallbacks::IndexOfId(int id) const
{
    for (int i = 0; i < Count(); ++i) {
        if (Item(i)->Id == id)
            return i;
    }
    return -1;
}

// The same search for drop handlers. The index found holds until the next Delete, so look it up
// again instead of keeping it.
int TZIRKPluginsDragDrops::IndexOfId(int id) const
{
    for (int i = 0; i < Count(); ++i) {
        if (Item(i)->Id == id)
            return i;
    }
    return -1;
}

// --- the host: nothing it throws goes back into a plug-in ---------------------------------

ZWideString TZIRKHost::GetClientVersion()
{
    return Guarded(ZWideString(), [&] {
        return Form->Connection().Exiting ? ZWideString() : ToWide(Form->Connection().ClientVersionDated);
    });
}

ZWideString TZIRKHost::GetOwnJid()
{
    return Guarded(ZWideString(), [&] {
        return Form->Connection().Exiting || !Form->Session ? ZWideString() : ToWide(Form->Session->GetMyJid());
    });
}

void TZIRKHost::SendXml(const ZWideString& xml)
{
    // Without a session, or while the program is exiting, the text is dropped and the plug-in is
    // not told.
    Guarded([&] {
        if (!Form->Connection().Exiting && Form->Session)
            Form->Session->SendText(FromWide(xml));
    });
}

ZWideString TZIRKHost::GetContactProperty(const ZWideString& jid, const ZWideString& name)
{
    return Guarded(ZWideString(), [&] {
        // The order matters: Roster is reached through Session, so Session has to be tested first.
        if (Form->Connection().Exiting || !Form->Session || !Form->Session->Roster)
            return ZWideString();
        const TZIRosterItem* item = Form->Session->Roster->Find(FromWide(jid));
        // A contact that is not in the roster gives an empty string, not an error.
        return item ? ToWide(item->GetProperty(FromWide(name))) : ZWideString();
    });
}

bool TZIRKHost::SetContactProperty(const ZWideString& jid, const ZWideString& name, const ZWideString& value)
{
    return Guarded(false, [&] {
        // Writing also asks for Online, which reading does not, because the change is followed by
        // SendUpdate.
        if (Form->Connection().Exiting || !Form->Online || !Form->Session || !Form->Session->Roster)
            return false;
        TZIRosterItem* item = Form->Session->Roster->Find(FromWide(jid));
        if (!item)
            return false;
        // The property is set before SendUpdate so that the update can carry the new value. The
        // true below says that both calls were made; it does not report any answer to them.
        item->SetProperty(FromWide(name), FromWide(value));
        item->SendUpdate();
        return true;
    });
}

std::int32_t TZIRKHost::AddMenuItem(std::int32_t flags, std::int32_t imageIndex, const ZWideString& caption,
                                    IZIRKMenuItemPlugin* handler)
{
    // The result comes from the main window's registry; -1 stands for a failed call here, as in
    // the other methods that add or register something.
    return Guarded(-1, [&] { return Form->PluginAddMenuItem(flags, imageIndex, FromWide(caption), handler); });
}

std::int32_t TZIRKHost::RegisterCallback(const ZWideString& xpath, IZIRKCallbackPlugin* handler)
{
    return Guarded(-1, [&] { return Form->PluginRegisterCallback(FromWide(xpath), handler); });
}

void TZIRKHost::UnregisterCallback(std::int32_t id)
{
    Guarded([&] { Form->PluginUnregisterCallback(id); });
}

std::int32_t TZIRKHost::AddNotifier(const ZWideString& caption, std::int32_t imageIndex,
                                    IZIRKNotifierClickPlugin* handler)
{
    return Guarded(-1, [&] { return Form->PluginAddNotifier(FromWide(caption), imageIndex, handler); });
}

void TZIRKHost::PostNotification(std::int32_t index, const ZWideString& text, bool isHtml)
{
    Guarded([&] { Form->PluginPostNotification(index, FromWide(text), isHtml); });
}

ZWideString TZIRKHost::GetPluginsFolder()
{
    return Guarded(ZWideString(), [&] {
        if (Form->Connection().Exiting)
            return ZWideString();
        // The folder is made sure of on each call, before its path is handed out.
        const QString folder = HomeDir + QStringLiteral("/Plugins");
        ::EnsureFolder(folder, HomeDir);
        return ToWide(folder);
    });
}

ZWideString TZIRKHost::DisplayName(const ZWideString& jid, bool withResource)
{
    return Guarded(ZWideString(), [&] { return ToWide(Form->DisplayName(FromWide(jid), withResource)); });
}

ZWideString TZIRKHost::NewRequestId()
{
    // The leading :: picks the free function. Without it the name would mean this method, which
    // would then call itself without end.
    return Guarded(ZWideString(), [&] { return ToWide(::NewRequestId()); });
}

std::int32_t TZIRKHost::GetStatus()
{
    // Invisible is reported to plug-ins as 6; any other status goes out with the program's own
    // number.
    return Form->Status().OwnStatus == StatusInvisible ? 6 : Form->Status().OwnStatus;
}

ZWideString TZIRKHost::GetStatusMessage()
{
    return Guarded(ZWideString(), [&] { return ToWide(Form->Status().OwnStatusMessage); });
}

ZWideString TZIRKHost::GetLocalAddress()
{
    return Guarded(ZWideString(), [&] {
        if (Form->Connection().Exiting || !Form->Online || !Form->Session)
            return ZWideString();
        return ToWide(QString::fromLatin1(Form->Session->GetLocalAddress()));
    });
}

ZWideString TZIRKHost::GetProxyHost()
{
    return Guarded(ZWideString(), [&] {
        return Form->Connection().Exiting || !Form->Session ? ZWideString() : ToWide(Form->Session->ProxyHost);
    });
}

ZWideString TZIRKHost::GetProxyPort()
{
    return Guarded(ZWideString(), [&] {
        return Form->Connection().Exiting || !Form->Session ? ZWideString() : ToWide(Form->Session->ProxyPort);
    });
}

ZWideString TZIRKHost::GetProxyUser()
{
    return Guarded(ZWideString(), [&] {
        return Form->Connection().Exiting || !Form->Session ? ZWideString() : ToWide(Form->Session->ProxyUser);
    });
}

ZWideString TZIRKHost::GetProxyPassword()
{
    return Guarded(ZWideString(), [&] {
        return Form->Connection().Exiting || !Form->Session ? ZWideString() : ToWide(Form->Session->ProxyPassword);
    });
}

std::int32_t TZIRKHost::GetProxyType()
{
    // 0 stands both for no usable session and for a kind that matches none of the names below. A
    // stored "4a" becomes "4A" and gives 3.
    if (Form->Connection().Exiting || !Form->Session)
        return 0;
    // The kinds are stored as "4A", "HTTPS" and so on; letters in any case.
    const QString kind = Form->Session->ProxyKind.toUpper();
    if (kind == u"HTTPS")
        return 1;
    if (kind == u"4")
        return 2;
    if (kind == u"4A")
        return 3;
    if (kind == u"5")
        return 4;
    return 0;
}

bool TZIRKHost::IsRoomOccupant(const ZWideString& jid)
{
    return Guarded(false, [&] { return Form->IsRoomOccupant(FromWide(jid)); });
}

bool TZIRKHost::IsRoom(const ZWideString& jid)
{
    return Guarded(false, [&] { return Form->IsRoom(FromWide(jid)); });
}

std::int32_t TZIRKHost::ContactKind(const ZWideString& jid)
{
    return Guarded(0, [&] { return Form->ContactKind(FromWide(jid)); });
}

std::int32_t TZIRKHost::GetRootNodeCount()
{
    return Form->Connection().Exiting ? 0 : Form->Components().Roster->topLevelItemCount();
}

void TZIRKHost::GetRootNode(std::int32_t index, ZWideString& name, ZWideString& text)
{
    // Cleared before any check, so an early return leaves both strings empty.
    name.Clear();
    text.Clear();
    Guarded([&] {
        if (Form->Connection().Exiting || index < 0 || index >= Form->Components().Roster->topLevelItemCount())
            return;
        const TRosterNode* node = Form->Components().Roster->topLevelItem(index);
        // The name is filled just for nodes that TContactList::Node recognises; the text is taken
        // from any top-level node.
        if (const TRosterNode* roster = TContactList::Node(node))
            name = ToWide(roster->Data.GroupKey);
        text = ToWide(node->text(0));
    });
}

std::int32_t TZIRKHost::GetChildNodeCount(std::int32_t index)
{
    if (Form->Connection().Exiting)
        return 0;
    // A bad index gives -1, which a plug-in can tell from the 0 of a group without children.
    if (index < 0 || index >= Form->Components().Roster->topLevelItemCount())
        return -1;
    return Form->Components().Roster->topLevelItem(index)->childCount();
}

void TZIRKHost::GetChildNode(std::int32_t index, std::int32_t childIndex, ZWideString& jid, ZWideString& text,
                             std::int32_t& status)
{
    jid.Clear();
    text.Clear();
    Guarded([&] {
        if (Form->Connection().Exiting || index < 0 || index >= Form->Components().Roster->topLevelItemCount())
            return;
        const TRosterNode* group = Form->Components().Roster->topLevelItem(index);
        // The child index is checked against this group's own count, after the group index has
        // been found valid.
        if (childIndex < 0 || childIndex >= group->childCount())
            return;
        const TRosterNode* node = group->child(childIndex);
        const QString nodeJid = TZIRKMainForm::NodeJid(node);
        jid = ToWide(nodeJid);
        text = ToWide(node->text(0));
        // The starting value for a node with no known presence; it stays unless a resource is
        // found below.
        status = ShowUnavailable;
        if (!Form->Connection().Presences)
            return;
        // The JID as it stands is looked up first. If that finds no resource, the first one in the
        // contact's presence speaks for the contact, provided the list is not empty.
        const TZIResource* resource = Form->Connection().Presences->FindResource(nodeJid);
        if (!resource) {
            const TZIPresence* presence = Form->Connection().Presences->Find(nodeJid);
            if (presence && !presence->Resources.empty())
                resource = presence->Resources.front().get();
        }
        if (resource)
            status = resource->Show;
    });
}

void TZIRKHost::SuppressPopups()
{
    // A plain flag, not a counter: a single AllowPopups ends the silence however many times this
    // was called.
    Form->Messages().PopupsSuppressed = true;
}

void TZIRKHost::AllowPopups()
{
    Form->Messages().PopupsSuppressed = false;
}

std::int32_t TZIRKHost::AddToolButton(std::int32_t flags, std::int32_t imageIndex, const ZWideString& caption,
                                      IZIRKToolButtonPlugin* handler)
{
    return Guarded(-1, [&] { return Form->PluginAddToolButton(flags, imageIndex, FromWide(caption), handler); });
}

void TZIRKHost::SetMenuItemEnabled(std::int32_t id, bool enabled)
{
    Form->PluginSetMenuItemEnabled(id, enabled);
}

void TZIRKHost::SetToolButtonEnabled(std::int32_t id, bool enabled)
{
    Form->PluginSetToolButtonEnabled(id, enabled);
}

std::int32_t TZIRKHost::AddImage(const ZVariant& image)
{
    // The failure value is itself an image index, so a plug-in can pass the result on as an
    // imageIndex without a check. Exiting gives 0 instead.
    constexpr int failed = Pic::Plugin;
    return Guarded(failed, [&] {
        if (Form->Connection().Exiting)
            return 0;
        if (!ResModule || !ResModule->Images)
            return failed;
        // A variant of the wrong type throws here, and Guarded turns that into the failure index.
        const QByteArray bytes = VariantToBytes(image);
        QImage picture;
        // The format is fixed, so a picture in any other format, PNG for example, is refused.
        if (!picture.loadFromData(bytes, "BMP"))
            return failed;
        // The count before the addition is the index of the new picture: with 120 images in the
        // list, it is 120.
        const int index = ResModule->Images->Count();
        ResModule->Images->AddMasked(picture);
        return index;
    });
}

std::intptr_t TZIRKHost::GetAppHandle()
{
    return std::intptr_t(Form->winId());
}

ZWideString TZIRKHost::Sha1Hex(const ZWideString& text)
{
    // The digest is taken over the bytes SystemBytes makes of the text, not over its wide
    // characters. Hex digits are plain ASCII, so fromLatin1 loses nothing.
    return Guarded(ZWideString(), [&] { return ToWide(QString::fromLatin1(::Sha1Hex(SystemBytes(text)))); });
}

ZWideString TZIRKHost::Base64Encode(const ZWideString& text)
{
    return Guarded(ZWideString(),
                [&] { return ToWide(QString::fromLatin1(zirk::platform::Base64Encode(SystemBytes(text)))); });
}

ZWideString TZIRKHost::Base64Decode(const ZWideString& text)
{
    return Guarded(ZWideString(), [&] {
        QByteArray bytes;
        // Empty input and input that cannot be decoded both give an empty string.
        if (text.IsEmpty() || !zirk::platform::Base64Decode(SystemBytes(text), bytes))
            return ZWideString();
        // The bytes are read as UTF-8, and invalid sequences become replacement characters, so
        // this suits text and not binary data.
        return ToWide(QString::fromUtf8(bytes));
    });
}

void TZIRKHost::ShowAddContact(const ZWideString& jid, const ZWideString& nick, const ZWideString& group,
                               bool noAutoAuth)
{
    Guarded([&] { Form->ShowAddContact(FromWide(jid), FromWide(nick), FromWide(group), noAutoAuth); });
}

void TZIRKHost::OpenMessageTo(const ZWideString& jid)
{
    Guarded([&] { OpenComposer(FromWide(jid)); });
}

std::int32_t TZIRKHost::RegisterDropHandler(IZIRKDragDropPlugin* handler, std::int32_t flags)
{
    return Guarded(-1, [&] { return Form->PluginRegisterDropHandler(handler, flags); });
}

void TZIRKHost::UnregisterDropHandler(std::int32_t id)
{
    Form->PluginUnregisterDropHandler(id);
}

bool TZIRKHost::SendSms(const ZWideString& phone, const ZWideString& text, bool unicode, bool showErrors)
{
    // Asks the plug-ins in list order, and the first gate that accepts the number settles the
    // matter: its result is returned even when it is false, and no later gate is tried.
    return Guarded(false, [&] {
        if (Form->Plugins().Plugins) {
            for (int i = 0; i < Form->Plugins().Plugins->Count(); ++i) {
                // Held in a local reference, so the interface stays held here while it is being
                // asked and used.
                const ZRef<IZIRKPlugin> plugin = Form->Plugins().Plugins->Item(i)->Plugin;
                ZRef<IZIRKSmsGatePlugin> gate;
                bool accepts = false;
                // Has its own try block so that a plug-in that throws while being asked is passed
                // over and the search goes on; Guarded alone would end the whole call.
                try {
                    gate = ZQuery<IZIRKSmsGatePlugin>(plugin.Get());
                    accepts = gate && gate->AcceptsNumber(phone);
                } catch (...) {
                    accepts = false;
                }
                if (!accepts)
                    continue;
                // A throw during sending counts as a failed send. The message box below is not
                // reached, since a matching gate did exist.
                try {
                    return gate->SendSms(phone, text, unicode, showErrors);
                } catch (...) {
                    return false;
                }
            }
        }
        // Reached when no loaded plug-in accepted the number, or when there is no plug-in list.
        if (showErrors)
            ThemedMessageBox(Msg("preferences_There_is_no_SMS_gates_matching_your_phone_number"),
                             TMsgDlgType::mtError, mbOK);
        return false;
    });
}
