#include "core/armour.h"

QByteArray ArmorBody(const QByteArray& armoured, const QByteArray& blockName)
{
    QByteArray body;
    bool inside = false;
    qsizetype from = 0;
    for (;;) {
        const qsizetype lf = armoured.indexOf('\n', from);
        if (lf < 0)
            break; // a last line without a line feed is not looked at
        const QByteArray line = armoured.mid(from, lf - from);
        from = lf + 1;
        if (!inside) {
            if (line.startsWith("-----BEGIN") && line.contains(blockName))
                inside = true;
            continue;
        }
        if (line.startsWith("-----END"))
            break;
        if (line.startsWith("-----BEGIN") || line.startsWith("Hash:")
            || line.startsWith("Version") || line.startsWith("Comment"))
            continue;
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        body += trimmed;
        body += "\r\n";
    }
    return body.trimmed();
}

QByteArray WrapPgpMessage(const QByteArray& body)
{
    return "-----BEGIN PGP MESSAGE-----\r\n\r\n" + body + "\r\n-----END PGP MESSAGE-----\r\n";
}

QByteArray WrapPgpSignature(const QByteArray& body)
{
    return "-----BEGIN PGP SIGNATURE-----\r\n\r\n" + body + "\r\n-----END PGP SIGNATURE-----\r\n";
}

QByteArray WrapPgpSigned(const QByteArray& text, const QByteArray& signature)
{
    return "-----BEGIN PGP SIGNED MESSAGE-----\r\nHash: SHA1\r\n\r\n" + text
        + "\r\n-----BEGIN PGP SIGNATURE-----\r\n" + signature + "\r\n-----END PGP SIGNATURE-----";
}
