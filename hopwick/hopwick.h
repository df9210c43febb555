#pragma once
// Hopwick: hands an xmpp: link to the running client.
#include <QString>

namespace hopwick {

// The text handed over for a link: a leading "xmpp:" (any letter case), then
// a leading "//", then one trailing "/" removed. Empty means send nothing,
// also for a text longer than the client reads of a link.
QString LinkText(const QString& link);

// The whole program: broadcasts the text of the first argument, if any.
// Returns 0, or 1 with a line on stderr when the hand-off folder is there
// but not usable, so that no client can be listening.
int Run(int argc, char** argv);

} // namespace hopwick
