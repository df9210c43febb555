// The mail reader on mails written by Python's email package: each file's
// Subject, From, Received "for" address and plain text as Python reads them
// (manifest.json beside the mails).
#include "plugins/antispam/mimeutil.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace antispam;

namespace {

QByteArray Unix(QByteArray text)
{
    text.replace("\r\n", "\n");
    while (text.endsWith('\n'))
        text.chop(1);
    return text;
}

QJsonArray Manifest()
{
    QFile f(QStringLiteral(ANTISPAM_MAILS_DIR "/manifest.json"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).array();
}

} // namespace

TEST(AntispamMails, ReadBackAsPythonWroteThem)
{
    const QJsonArray manifest = Manifest();
    ASSERT_GE(manifest.size(), 8) << "run through ctest: the fixture antispam_mails writes the corpus";
    for (const QJsonValue& v : manifest) {
        const QJsonObject m = v.toObject();
        const QByteArray file = QByteArray(ANTISPAM_MAILS_DIR "/") + m["file"].toString().toLocal8Bit();
        SCOPED_TRACE(file.constData());

        QByteArray subject;
        ReadHeaderField(file, "Subject:", subject);
        EXPECT_EQ(DecodeHeaderWords(subject, false),
                  QByteArray::fromHex(m["subject"].toString().toLatin1()));

        QByteArray from;
        ReadHeaderField(file, "From:", from);
        EXPECT_EQ(from, m["from"].toString().toUtf8());
        EXPECT_EQ(NormalizeAddress(from, true, true), "sender@example.org");

        QByteArray receivedFor;
        FindHeaderField(file, "Received:", 2, receivedFor);
        EXPECT_EQ(receivedFor, m["received_for"].toString().toUtf8());

        QByteArray text;
        int skip = 0;
        EXPECT_FALSE(ExtractBodyText(file, text, 0, {}, skip));
        EXPECT_EQ(Unix(text), Unix(QByteArray::fromHex(m["body"].toString().toLatin1())));
        EXPECT_GT(skip, 0);

        // Taken again in two halves, the text is the same.
        QByteArray halves;
        int taken = 0;
        const bool stopped = ExtractBodyText(file, halves, int(text.size() / 2), {}, taken);
        if (stopped)
            ExtractBodyText(file, halves, 0, {}, taken);
        EXPECT_EQ(halves, text);
    }
}

TEST(AntispamMails, AttachmentsAreEncodedAsPythonDecodesThem)
{
    // A file of every byte value, encoded here, decoded by the same rules
    // Python's base64 follows (RFC 2045 lines).
    const QByteArray file = QByteArray(ANTISPAM_MAILS_DIR "/mixed.eml");
    QByteArray encoded;
    ASSERT_TRUE(Base64EncodeFile(nullptr, file, &encoded));
    QFile f(QString::fromLocal8Bit(file));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QByteArray::fromBase64(encoded), f.readAll());
    for (const QByteArray& line : encoded.split('\n'))
        EXPECT_LE(line.size(), 73);
}
