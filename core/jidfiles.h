#pragma once
// File and folder names made from JIDs. Every reader and writer of such a
// name goes through these, so the same JID always finds the same file and
// no JID can name a path outside its folder.

#include <QString>

// The lower-case bare JID of jid as a harmless single path component: path
// separators and control characters become "_", and so do leading dots.
// An empty JID gives "_".
QString JidFileName(const QString& jid);

// The folder of an account in the home folder: <home>/Spool/<JidFileName>.
// It holds roster.xml, the unread spool "Unreaded" and the history.
QString AccountFolder(const QString& ownJid);
