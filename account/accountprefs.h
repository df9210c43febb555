#pragma once
// The account's preferences as windows keep them: its lists, the smiley
// set, saving, and the one notice that new preferences are in force.
#include <QStringList>

class IAccountPrefs
{
public:
    // "ID:status:text:hot key"
    virtual QStringList& CustomPresences() = 0;
    virtual QStringList& VisibleList() = 0;
    // Sorted, without duplicates.
    virtual QStringList& NotesList() = 0;
    virtual QStringList& AutoJoinRooms() = 0;
    // "bare JID=dictionary"
    virtual QStringList& ContactDictionaries() = 0;
    virtual bool HasSmileys() = 0;
    // An empty path clears the set.
    virtual void LoadSmileySet(const QString& path) = 0;
    virtual void SavePreferences() = 0;
    // New preferences were written: hot keys, fonts, the contact list and
    // every open window follow them.
    virtual void PreferencesApplied() = 0;

    // ---- service windows
    // The global hot keys follow the custom presences.
    virtual void RegisterHotKeys() = 0;
    // The main window no longer stays on top.
    virtual void DropOnTop() = 0;

protected:
    ~IAccountPrefs() = default;
};
