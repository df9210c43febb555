#pragma once
// Shared pieces of the model tests: a session that records what is sent and
// dispatches stanzas to its callbacks by path, stanza fixtures parsed from
// text, and a settings scope with its own home folder and account store.

#include "core/language.h"
#include "core/settings.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/dispatchmark.h"
#include "core/xplite.h"
#include "core/zirkoptions.h"
#include "core/zisession.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class TFakeSession : public IZISession
{
public:
    struct TEntry
    {
        int Handle;
        std::unique_ptr<TXPLite> Path;
        bool OneShot;
        TStanzaCallback Callback;
        int Data;
    };

    void SendText(const QString& text, const QString&) override { Sent.append(text); }
    void SendTag(std::unique_ptr<TXMLTag> tag) override
    {
        if (tag->Name() == "iq" && tag->GetAttribute("id").isEmpty())
            tag->SetAttribute("id", NewRequestId());
        Sent.append(tag->ToXml());
    }
    QString NewRequestId() override { return QStringLiteral("j") + QString::number(++Counter); }
    int AddCallback(const QString& path, bool oneShot, TStanzaCallback callback,
                    int data) override
    {
        Entries.push_back({NextHandle, std::make_unique<TXPLite>(path), oneShot,
                           std::move(callback), data});
        return NextHandle++;
    }
    bool RemoveCallback(int handle) override
    {
        for (auto it = Entries.begin(); it != Entries.end(); ++it) {
            if (it->Handle == handle) {
                Entries.erase(it);
                return true;
            }
        }
        return false;
    }
    void IgnoreId(const QString& id) override { Ignored.append(id); }
    QString OwnJid() const override { return Own; }

    // Offers a stanza to the callbacks as the session's list does; true
    // when one consumed it.
    bool Dispatch(TXMLTag& tag)
    {
        const TStanzaDispatchMark handling;
        const QString id = tag.GetAttribute("id");
        if (!id.isEmpty() && Ignored.removeOne(id))
            return true;
        for (size_t i = 0; i < Entries.size(); ++i) {
            if (!Entries[i].Path->Matches(&tag))
                continue;
            const int handle = Entries[i].Handle;
            const bool oneShot = Entries[i].OneShot;
            TStanzaCallback callback = Entries[i].Callback;
            if (callback(tag, Entries[i].Data)) {
                if (oneShot)
                    RemoveCallback(handle);
                return true;
            }
        }
        return false;
    }
    bool Dispatch(const char* xml);

    QString Last() const { return Sent.isEmpty() ? QString() : Sent.last(); }

    QStringList Sent;
    std::vector<TEntry> Entries;
    QStringList Ignored;
    QString Own = QStringLiteral("me@example.com/home");
    int Counter = 0;
    int NextHandle = 0;
};

// A stanza fixture.
inline std::unique_ptr<TXMLTag> Xml(const char* text)
{
    auto tag = ParseXmlString(QByteArray(text));
    EXPECT_TRUE(tag) << text;
    return tag;
}

inline bool TFakeSession::Dispatch(const char* xml)
{
    auto tag = Xml(xml);
    return tag && Dispatch(*tag);
}

// A home folder and account store of their own, and an empty language, for
// the duration of a test.
class TSettingsScope
{
public:
    TSettingsScope()
    {
        m_oldHome = HomeDir;
        HomeDir = m_dir.path();
        ZIRKOptions = std::make_unique<TZIRKOptions>();
        ZIRKOptions->Options =
            std::make_unique<TZIOptions>(std::make_shared<TMyIniFile>(m_dir.filePath("accounts.ini")));
        ZIRKOptions->Preferences = std::make_unique<TZIPreferences>(ZIRKOptions->Options.get());
        LoadLanguageFrom(m_dir.path(), QStringLiteral("none"));
    }
    ~TSettingsScope()
    {
        ZIRKOptions.reset();
        HomeDir = m_oldHome;
    }
    QString Path() const { return m_dir.path(); }
    QString File(const QString& name) const { return m_dir.filePath(name); }
    // Loads a language of these "[messages]" lines.
    void Language(const QByteArray& messages)
    {
        QFile file(m_dir.filePath("test.lng"));
        file.open(QIODevice::WriteOnly);
        file.write("[general]\ncodepage=-1\n[messages]\n" + messages);
        file.close();
        LoadLanguageFrom(m_dir.path(), QStringLiteral("test"));
    }

private:
    QTemporaryDir m_dir;
    QString m_oldHome;
};

inline QByteArray ReadAll(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}
