#include "hopwick/hopwick.h"

#include "core/xmpplink.h"
#include "platform/handoff.h"

namespace hopwick {

QString LinkText(const QString& link)
{
    QString text = link;
    if (text.startsWith(QLatin1String("xmpp:"), Qt::CaseInsensitive))
        text.remove(0, 5);
    if (text.startsWith(QLatin1String("//")))
        text.remove(0, 2);
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    // The client reads no more of a link than this: a longer one is not sent.
    if (text.size() > MaxXmppLinkLength)
        return {};
    return text;
}

int Run(int argc, char** argv)
{
    if (argc < 2 || !argv[1])
        return 0;
    const QString text = LinkText(QString::fromLocal8Bit(argv[1]));
    if (!text.isEmpty())
        zirk::platform::BroadcastHandOffText(text);
    return 0;
}

} // namespace hopwick
