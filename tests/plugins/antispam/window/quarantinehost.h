/*
 * Plays the client that loads the plug-in, over one session: it records what the plug-in registers
 * and passes traffic both ways. Outgoing XML goes to the session at once, or into a queue while
 * Hold is set, until SendHeld empties that queue. Incoming tags that match a registered path go
 * back to the handler as XML text.
 */
#pragma once
// The host side of a bare session for the spam filter's plug-in: stanzas
// out through the session, the plug-in's paths in its callback list.
#include "core/xmltag.h"
#include "core/zirs.h"
#include "support/sessionhost.h"

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <utility>

// While Hold is set, what the plug-in sends is kept back.
class TSessionHost final : public zirk::test::TBareSessionHost
{
public:
    using TBareSessionHost::TBareSessionHost;
    void SendXml(const ZWideString& xml) override
    {
        if (Hold)
            Held << zirk::test::Text(xml);
        else
            S.SendText(zirk::test::Text(xml));
    }
    std::int32_t RegisterCallback(const ZWideString& xpath, IZIRKCallbackPlugin* handler) override
    {
        // Ids start at 1, and the lambda below keeps its own copy, so the handler learns which of
        // its paths matched.
        const std::int32_t id = ++NextId;
        Paths << zirk::test::Text(xpath);
        S.Callbacks.Add(zirk::test::Text(xpath), false, [handler, id](TXMLTag& tag, int) {
            return handler->Callback(id, zirk::test::Wide(tag.ToXml()));
        });
        return id;
    }
    std::int32_t ContactKind(const ZWideString&) override { return 0; }
    std::int32_t AddToolButton(std::int32_t flags, std::int32_t image, const ZWideString& caption,
                               IZIRKToolButtonPlugin* handler) override
    {
        ButtonFlags = flags;
        ButtonImage = image;
        ButtonCaption = zirk::test::Text(caption);
        Button = handler;
        return 1;
    }
    std::int32_t AddImage(const ZVariant& image) override
    {
        ImageBytes = QByteArray(reinterpret_cast<const char*>(image.Bytes), image.Count);
        return 170;
    }

    void SendHeld()
    {
        // Hold is cleared first, and the queue is swapped for an empty one, so calling this twice
        // sends nothing twice.
        Hold = false;
        for (const QString& s : std::exchange(Held, {}))
            S.SendText(s);
    }

    bool Hold = false;
    QStringList Held;
    QStringList Paths;
    std::int32_t NextId = 0;
    std::int32_t ButtonFlags = 0;
    std::int32_t ButtonImage = -1;
    QString ButtonCaption;
    IZIRKToolButtonPlugin* Button = nullptr;
    QByteArray ImageBytes;
};
