// Mail from the composer, relayed the way the quarantine service relays a
// sendmsg request, arriving at a real SMTP server (aiosmtpd) and read back
// with Python's email package.
#include "integration/peers.h"
#include "plugins/antispam/imhttpthread.h"
#include "plugins/antispam/mailform.h"
#include "plugins/antispam/xmlunit.h"
#include "support/waituntil.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>

using namespace antispam;
using zirk::test::Peer;
using zirk::test::ReadExtraPeer;
using zirk::test::WaitUntil;

namespace {

const QString Python = QStringLiteral("/usr/bin/python3");

// Stands in for the quarantine window: a request is kept in Sent instead of going out, so a test
// can look at it and hand it to the relay itself. The local address is the loopback one, where the
// relay runs too.
struct RecordingHost : IMailFormHost
{
    void SendRequest(const QByteArray& stanza) override { Sent << stanza; }
    QByteArray CurrentMailbox() const override { return "1"; }
    QByteArray UserName() const override { return "me@example.test"; }
    TAntiSpamStore& Store() override { return S; }
    QByteArray LocalAddress() const override { return "127.0.0.1"; }

    QList<QByteArray> Sent;
    TAntiSpamStore S;
};

// What Python's email package reads from a stored mail.
const char* const Reader = R"PY(
import base64, email, json, sys
from email import policy
m = email.message_from_bytes(open(sys.argv[1], "rb").read(), policy=policy.default)
parts = []
for p in m.walk():
    if p.is_multipart():
        continue
    parts.append({"type": p.get_content_type(), "charset": p.get_content_charset(),
                  "encoding": p.get("Content-Transfer-Encoding"),
                  "filename": p.get_filename(),
                  "data": base64.b64encode(p.get_payload(decode=True)).decode()})
print(json.dumps({"subject": str(m["subject"]), "to": str(m["to"]), "from": str(m["from"]),
                  "defects": len(m.defects), "parts": parts}))
)PY";

// Takes a mail through the whole chain. The form leaves a stanza in the host, Relay feeds it to
// the Python relay, which sends it to the SMTP sink, and Deliver waits for the stored file and
// remembers its path. Read then has Python parse that file, so it needs a Deliver before it.
class ComposerMail : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FPeer = ReadExtraPeer(QStringLiteral("smtpsink"), "MAIL_DIR");
        ASSERT_TRUE(FPeer.Available()) << FPeer.Error.toStdString();
    }
    // Attachments are offered by servers inside this process; one that was never fetched would
    // otherwise outlive its test.
    void TearDown() override { StopFileServers(); }

    QStringList Mails() const
    {
        // Only the mails are counted, as the sink puts a .json file with the envelope beside each
        // of them.
        return QDir(QString::fromLocal8Bit(FPeer.Value("MAIL_DIR")))
            .entryList({QStringLiteral("*.eml")}, QDir::Files);
    }

    // Hands the request to the relay; its exit status.
    int Relay(const QByteArray& stanza)
    {
        QProcess relay;
        relay.start(Python, {QStringLiteral(ZIRK_SOURCE_DIR "/tests/peers/smtprelay.py"),
                             QStringLiteral("--smtp"),
                             QStringLiteral("127.0.0.1:%1").arg(FPeer.Port()),
                             QStringLiteral("--from"), QStringLiteral("me@example.test"),
                             QStringLiteral("--client-host"), QStringLiteral("127.0.0.1")});
        // The negative results mark a relay that did not start (-1) or did not finish within a
        // minute (-2), apart from its own exit statuses.
        if (!relay.waitForStarted(10000))
            return -1;
        relay.write(stanza);
        // Closing the channel tells the relay that the request is complete; without it a reader
        // waiting for the end of input would wait on.
        relay.closeWriteChannel();
        if (!relay.waitForFinished(60000))
            return -2;
        return relay.exitCode();
    }

    // Sends, relays and returns the stored mail's raw bytes.
    QByteArray Deliver(const QByteArray& stanza)
    {
        // Counted before relaying, since the folder may still hold mails of earlier tests.
        const int before = int(Mails().size());
        EXPECT_EQ(Relay(stanza), 0);
        QString path;
        EXPECT_TRUE(WaitUntil([&] {
            const QStringList now = Mails();
            if (now.size() <= before)
                return false;
            // The newest is the highest number.
            int best = 0;
            // The names are compared as numbers, because in name order 10.eml comes before 9.eml.
            for (const QString& n : now)
                best = qMax(best, n.section(u'.', 0, 0).toInt());
            path = QString::fromLocal8Bit(FPeer.Value("MAIL_DIR")) + QStringLiteral("/%1.eml").arg(best);
            return true;
        }, 20000));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        // Kept for Read and for finding the envelope file, which has the same name but for its
        // ending.
        FPath = path;
        return file.readAll();
    }

    QJsonObject Read()
    {
        QProcess p;
        p.start(Python, {QStringLiteral("-c"), QLatin1String(Reader), FPath});
        EXPECT_TRUE(p.waitForFinished(30000));
        // The output must be taken from standard output alone, as it is parsed as JSON; error text
        // is shown only when the script fails.
        const QByteArray out = p.readAllStandardOutput();
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QJsonDocument::fromJson(out).object();
    }

    // Checks both directions: a line feed needs a carriage return before it, and a carriage return
    // a line feed after it. So "a\r\nb" passes, while a text starting with a line feed or ending
    // in a carriage return fails. An empty text passes.
    static bool OnlyCrLf(const QByteArray& text)
    {
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i) == '\n' && (i == 0 || text.at(i - 1) != '\r'))
                return false;
            if (text.at(i) == '\r' && (i + 1 >= text.size() || text.at(i + 1) != '\n'))
                return false;
        }
        return true;
    }

    Peer FPeer;
    QString FPath;
};

// The literal is split before the "e" because a hexadecimal escape takes in every hexadecimal
// digit that follows, and "e" is one. The text mixes several scripts and is long, so its header
// has to be both encoded and folded.
const QString Subject = QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE2\x80\x94 "
                                          "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE2\x82\xAC 100, "
                                          "a subject long enough to be folded over several words");
// The second line starts with a dot, which SMTP doubles on the way and the receiver must undo
// again.
const QString Text = QString::fromUtf8("Zeile eins\n.punkt am Anfang\n\xC3\x84nderung \xE2\x82\xAC\n");

} // namespace

TEST_F(ComposerMail, NonAsciiSubjectArrivesIntact)
{
    RecordingHost host;
    auto* form = new TMailForm(host);
    form->setWindowTitle(QLatin1String(ComposeCaption));
    form->show();
    // The quotes only delimit the display name in the input field; the name expected below comes
    // back without them.
    form->ToEdit->setEditText(QString::fromUtf8("\"J\xC3\xB6rg M\xC3\xBCller\" <joerg@example.test>"));
    form->CcEdit->setEditText(QStringLiteral("cc@example.test"));
    form->SubjectEdit->setText(Subject);
    form->MessageEdit->setPlainText(Text);
    ASSERT_TRUE(form->SendMailButtonClick());
    ASSERT_EQ(host.Sent.size(), 1);

    // The request itself carries CR LF line ends (the relay would mend
    // them; the composer must not need it).
    QByteArray inlineBody;
    ASSERT_TRUE(XMLGetElement(host.Sent.first(), "body", false, true, inlineBody));
    EXPECT_TRUE(OnlyCrLf(inlineBody));

    const QByteArray raw = Deliver(host.Sent.first());
    EXPECT_TRUE(OnlyCrLf(raw));
    const QJsonObject mail = Read();
    EXPECT_EQ(mail.value(QStringLiteral("subject")).toString(), Subject);
    // Read back as plain text, so the encoding of the umlauts in the name has been undone and the
    // address itself left alone.
    EXPECT_EQ(mail.value(QStringLiteral("to")).toString(),
              QString::fromUtf8("J\xC3\xB6rg M\xC3\xBCller <joerg@example.test>"));
    EXPECT_EQ(mail.value(QStringLiteral("from")).toString(), QStringLiteral("me@example.test"));
    EXPECT_EQ(mail.value(QStringLiteral("defects")).toInt(), 0);
    const QJsonArray parts = mail.value(QStringLiteral("parts")).toArray();
    ASSERT_EQ(parts.size(), 1);
    const QJsonObject body = parts.at(0).toObject();
    EXPECT_EQ(body.value(QStringLiteral("type")).toString(), QStringLiteral("text/plain"));
    EXPECT_EQ(body.value(QStringLiteral("charset")).toString(), QStringLiteral("utf-8"));
    // The script passes the content as base64, so line ends and bytes beyond ASCII come through
    // the JSON unchanged.
    const QByteArray text = QByteArray::fromBase64(body.value(QStringLiteral("data")).toString().toLatin1());
    // The dot on the line start is the writer's own again.
    EXPECT_EQ(QString::fromUtf8(text), QString(Text).replace(QStringLiteral("\n"), QStringLiteral("\r\n"))
                                           + QStringLiteral("\r\n"));

    // Both recipients reached the envelope.
    QFile envelope(QString(FPath).replace(QStringLiteral(".eml"), QStringLiteral(".json")));
    ASSERT_TRUE(envelope.open(QIODevice::ReadOnly));
    const QJsonObject env = QJsonDocument::fromJson(envelope.readAll()).object();
    // The envelope holds bare addresses without display names, first those of To and then those of
    // Cc.
    EXPECT_EQ(env.value(QStringLiteral("to")).toArray(),
              QJsonArray({QStringLiteral("joerg@example.test"), QStringLiteral("cc@example.test")}));
}

TEST_F(ComposerMail, AttachmentTravelsThroughTheOneShotServer)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.path() + QString::fromUtf8("/Bericht \xC3\xBC.bin");
    QByteArray content;
    // As 7 and 256 share no factor, the values run through all 256 bytes before they repeat. Zero
    // bytes, carriage returns and line feeds are thus among them, which a transfer treating the
    // file as text would damage.
    for (int i = 0; i < 5000; ++i)
        content += char(i * 7 % 256);
    {
        // The inner block closes the file, so everything is written before the form attaches it.
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    RecordingHost host;
    auto* form = new TMailForm(host);
    form->show();
    form->ToEdit->setEditText(QStringLiteral("a@example.test"));
    form->SubjectEdit->setText(Subject);
    form->MessageEdit->setPlainText(QStringLiteral("See the file."));
    form->AddAttachment(name);
    // With this box unchecked the file does not travel inside the request; the request names a
    // place to fetch it from.
    ASSERT_FALSE(form->SendXML->isChecked());
    ASSERT_TRUE(form->SendMailButtonClick());
    ASSERT_EQ(host.Sent.size(), 1);
    ASSERT_TRUE(host.Sent.first().contains("<urlhostless>:"));

    const QByteArray raw = Deliver(host.Sent.first());
    EXPECT_TRUE(OnlyCrLf(raw));
    const QJsonObject mail = Read();
    EXPECT_EQ(mail.value(QStringLiteral("subject")).toString(), Subject);
    const QJsonArray parts = mail.value(QStringLiteral("parts")).toArray();
    // The message text comes first, the file second.
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts.at(0).toObject().value(QStringLiteral("charset")).toString(), QStringLiteral("utf-8"));
    const QJsonObject file = parts.at(1).toObject();
    EXPECT_EQ(file.value(QStringLiteral("filename")).toString(), QString::fromUtf8("Bericht \xC3\xBC.bin"));
    EXPECT_EQ(QByteArray::fromBase64(file.value(QStringLiteral("data")).toString().toLatin1()), content);

    // Served once: the relay cannot fetch it a second time.
    EXPECT_EQ(Relay(host.Sent.first()), 2);
}

TEST_F(ComposerMail, LongLinesArriveWhole)
{
    QString paragraph;
    // Each repeat is 17 characters but 20 bytes in UTF-8, so the paragraph is one line of 3000
    // bytes, far above the 998 that SMTP allows. The equals sign is the escape character of
    // quoted-printable and must itself be encoded.
    for (int i = 0; i < 150; ++i)
        paragraph += QString::fromUtf8("\xC3\x84rger = Freude \xE2\x82\xAC ");
    // The long line ends in a blank, which quoted-printable has to encode to keep it, and the last
    // line starts with a dot and has no line end.
    const QString text = QStringLiteral("Start\n") + paragraph + QStringLiteral("\n.End");
    RecordingHost host;
    auto* form = new TMailForm(host);
    form->show();
    form->ToEdit->setEditText(QStringLiteral("a@example.test"));
    form->SubjectEdit->setText(QStringLiteral("long"));
    form->MessageEdit->setPlainText(text);
    ASSERT_TRUE(form->SendMailButtonClick());

    const QByteArray raw = Deliver(host.Sent.first());
    EXPECT_TRUE(OnlyCrLf(raw));
    const QJsonArray parts = Read().value(QStringLiteral("parts")).toArray();
    ASSERT_EQ(parts.size(), 1);
    const QJsonObject body = parts.at(0).toObject();
    // Soft line breaks of this encoding keep the sent lines short and vanish on decoding, so the
    // paragraph comes back as a single line.
    EXPECT_EQ(body.value(QStringLiteral("encoding")).toString(), QStringLiteral("quoted-printable"));
    const QByteArray decoded = QByteArray::fromBase64(body.value(QStringLiteral("data")).toString().toLatin1());
    // The text part ends with its line end and an empty line.
    EXPECT_EQ(QString::fromUtf8(decoded), QString(text).replace(QStringLiteral("\n"), QStringLiteral("\r\n"))
                                              + QStringLiteral("\r\n\r\n"));
}
