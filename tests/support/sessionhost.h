#pragma once
// The host side of a bare session for a plug-in under test: its stanzas go
// out through the session, its own JID, request ids and local address come
// from it; everything else answers as a host with no window would. Tests
// override what their plug-in needs beyond that.

#include "core/zirs.h"
#include "support/barehost.h"

#include <QString>

namespace zirk::test {

class TBareSessionHost : public TBareHost
{
public:
    explicit TBareSessionHost(TZIRS& session) : S(session) {}

    ZWideString GetOwnJid() override { return Wide(S.GetMyJid()); }
    void SendXml(const ZWideString& xml) override { S.SendText(Text(xml)); }
    ZWideString NewRequestId() override { return Wide(S.NewRequestId()); }
    ZWideString GetLocalAddress() override { return Wide(QString::fromLatin1(S.GetLocalAddress())); }

    TZIRS& S;
};

} // namespace zirk::test
