#pragma once
// File and folder names made from JIDs. Every reader and writer of such a
// name goes through JidFileName, so the same JID always finds the same file.

#include <QString>

// The lower-case bare JID of jid as a harmless single path component: path
// separators and control characters become "_", and so do leading dots.
// An empty JID gives "_".
QString JidFileName(const QString& jid);
