#pragma once
// A main window of the account romeo@example.org, offline, that receives
// messages as the session hands them over: its history root, unread spool
// and sounds (recorded instead of played) are in the temporary folder.
#include "core/history.h"
#include "core/historykey.h"
#include "core/storewriter.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zipresence.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "mainwindow/mainworld.h"
#include "platform/sound.h"
#include "support/messagedays.h"

#include <QDir>
#include <QFileInfo>

class TRecordedSounds : public zirk::platform::SoundOutput
{
public:
    explicit TRecordedSounds(QStringList* played) : m_played(played) {}
    bool HasDevice() override { return true; }
    // Records the event: the sound files are named after their events.
    void Start(const QString& file) override { m_played->append(QFileInfo(file).completeBaseName()); }
    void Stop() override {}

private:
    QStringList* m_played;
};

class MessageWorld : public MainWorld, public TMessageDays
{
protected:
    static constexpr const char* SoundEvents[] = {"message", "sysmsg", "chatmsg", "typing", "erasing"};

    void SetUp() override
    {
        MainWorld::SetUp();
        StartAccount();
        SetAccountOf(QStringLiteral("romeo"), QStringLiteral("example.org"), QStringLiteral("pw"));
        SetOption("showmainwin", QStringLiteral("0"));
        for (const char* event : SoundEvents) {
            const QString file = m_root + QStringLiteral("/sounds/") + QLatin1String(event) + QStringLiteral(".wav");
            QDir().mkpath(QFileInfo(file).absolutePath());
            QFile f(file);
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16) + QByteArray(28, '\0'));
            SetOption("sounds/" + QByteArray(event), file);
            SetOption("sounds/" + QByteArray(event) + "/enabled", QStringLiteral("1"));
        }
        zirk::platform::SetSoundOutput(std::make_unique<TRecordedSounds>(&Sounds));
        MakeMain();
        // Queued messages wait in their queues: no reader opens by itself.
        for (const char* popup : {"popup/normal", "popup/error", "popup/sysmsg"})
            SetPref(popup, QStringLiteral("0"));
        Today = QDate::currentDate();
    }

    void TearDown() override
    {
        zirk::platform::SetSoundOutput(nullptr);
        ClearHistoryKey();
        MainWorld::TearDown();
        SetHistoryRoot(QString());
    }

    // The session hands a message stanza to the main window.
    void Receive(const QString& xml)
    {
        std::unique_ptr<TXMLTag> tag = Stanza(xml);
        ASSERT_TRUE(tag) << xml.toStdString();
        Main->HandleMessage(Main->Session, TZIMessage::CreateFromTag(*tag, true), *tag);
    }
    void ReceiveChat(const QString& from, const QString& body)
    {
        Receive(QStringLiteral("<message from='%1' to='romeo@example.org/Test' type='chat'><body>%2</body></message>")
                    .arg(from, body.toHtmlEscaped()));
    }

    void AddContact(const QString& jid, const QString& name = QString())
    {
        auto item = std::make_unique<TZIRosterItem>();
        item->Jid = jid;
        item->Name = name;
        Main->Session->Roster->AddItem(std::move(item));
    }
    void SetPresence(const QString& fullJid)
    {
        Main->Connection().Presences->ParsePresence(*Stanza(QStringLiteral("<presence from='%1'/>").arg(fullJid)));
    }

    QString AccountFolder() const { return HomeDir + QStringLiteral("/Spool/romeo@example.org"); }
    QStringList SpoolFiles() const
    {
        // As the program's own readers: once the store writer has written
        // what it was given.
        TStoreWriter::Wait();
        return QDir(AccountFolder() + QStringLiteral("/Unreaded")).entryList({QStringLiteral("*.msg")}, QDir::Files,
                                                                             QDir::Name);
    }

    TZIMessages* UnreadQueue(const QString& jid) { return Main->UnreadQueue(jid); }
    QString OfflineQueueFile() const { return Main->OfflineQueueFile(); }
    // Every window but the main window goes.
    void DeleteWindows()
    {
        for (TXForm* f : TXForm::Forms()) {
            if (f != Main)
                delete f;
        }
    }
    // The main window applied the message styles of the options when it
    // was made.
    void ApplyOptionStyles() {}

    int QueueCount(const QString& jid)
    {
        TZIMessages* q = Main->UnreadQueue(jid);
        return q ? q->Count() : -1;
    }

    QStringList Sounds;
};
