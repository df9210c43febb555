#include "hopwick/hopwick.h"

#include "core/xmpplink.h"
#include "platform/handoff.h"

#include <QFile>

#include <cstdio>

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
    if (text.isEmpty())
        return 0;
    const QString folder = zirk::platform::HandOffFolder();
    // No client listens in a folder it refused: the link would be lost
    // without a word.
    if (zirk::platform::SenderFolderState(folder) == zirk::platform::HandOffFolderState::Unusable) {
        std::fprintf(stderr, "hopwick: the link cannot reach ZIRK: its hand-off folder %s is not usable.\n",
                     QFile::encodeName(folder).constData());
        return 1;
    }
    zirk::platform::BroadcastHandOffText(text, folder);
    return 0;
}

} // namespace hopwick
